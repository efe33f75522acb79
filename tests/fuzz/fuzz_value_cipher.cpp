// Fuzz target: reading stored values with the value cipher.
//
// What the cipher promises, checked on every input:
// - its own Base64 decoding reads a stored text as QByteArray::fromBase64 does
//   (the text entry point and the byte entry point give the same value);
// - the QString and the byte-string forms of a stored text read alike;
// - nothing is read out of a value that its bytes cannot hold: a value reads
//   back at most as deflate's largest expansion of it;
// - whatever is written reads back unchanged, as bytes and as text: any
//   text, its UTF-16 code units as they are (unpaired surrogates, U+FFFE and
//   a leading byte-order mark included), and the stored bytes of a text read
//   as that text.

#include "StorageSettings.h"
#include "bridge/plugins/SimpleCrypt.h"
#include "bridge/plugins/StoredValue.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "value cipher: %s\n", what);
        abort();
    }
}

const SimpleCrypt& cipher()
{
    static const SimpleCrypt crypt((quint64(StorageSettings::valueCipherKeyHigh) << 32)
                                   | StorageSettings::valueCipherKeyLow);
    return crypt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    Q_UNUSED(silenced);
    const SimpleCrypt& crypt = cipher();
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));

    // The input as stored bytes.
    const QByteArray value = crypt.decryptToByteArray(input);
    check(value.size() <= qMax<qint64>(input.size(), qint64(input.size()) * 1032), "a value reads back larger than its bytes can hold");

    // The input as a stored text: own Base64 decoder against Qt's, and the
    // text entry points against the byte entry point.
    const QByteArray bytes = crypt.decryptToByteArray(QByteArray::fromBase64(input));
    const QString expected = StoredValue::textFromBytes(bytes);
    const QString fromBytes = crypt.decryptBase64ToString(input);
    check(fromBytes == expected, "the own Base64 decoding differs from Qt's");
    check(!fromBytes.isNull(), "a failure reads as the null text");
    check(crypt.decryptToString(QString::fromLatin1(input.constData(), input.size())) == expected, "the text and byte entry points differ");

    // What is written reads back.
    check(crypt.decryptToByteArray(crypt.encryptToByteArray(input)) == input, "written bytes do not read back");
    const QString text = QString::fromUtf8(input);
    const QString stored = crypt.encryptToString(text);
    check(crypt.decryptToString(stored) == text, "a written text does not read back");
    check(crypt.encryptToString(text) == stored, "the same text gives another stored text");

    // The input's bytes as UTF-16 code units, whatever they are.
    const QString units(reinterpret_cast<const QChar*>(input.constData()), input.size() / 2);
    check(StoredValue::textFromBytes(StoredValue::textBytes(units)) == units, "a text's stored bytes read back otherwise");
    check(crypt.decryptToString(crypt.encryptToString(units)) == units, "a written text of any code units does not read back");
    return 0;
}
