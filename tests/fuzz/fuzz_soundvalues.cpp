// Fuzz target for the reading of the page's sound values (setMediaStatus,
// setAudioRecordStatus, setAudioRecordSettings): a value is either read as
// what it says or refused, never guessed.
//
// Input: the bytes as UTF-8 text, and their first 8 bytes as a double.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "bridge/plugins/SoundValues.h"

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool promise)
{
    if (!promise)
        __builtin_trap();
}

// Derives each expected result from Qt's own parsing of the trimmed text, then requires the reader
// to accept and refuse exactly the same texts.
void checkText(const QString& text)
{
    const QVariant value(text);
    const QString trimmed = text.trimmed();

    bool parsed = false;
    // Parsing fails for empty text, fractions such as "12.5" and values beyond 64 bits, so the
    // reader must refuse these rather than round or clamp.
    const qint64 expected = trimmed.toLongLong(&parsed);
    qint64 wide = -1;
    check(SoundValues::readInteger(value, wide) == parsed);
    if (parsed)
        check(wide == expected);

    int narrow = -1;
    // "2147483648" parses as a qint64 but is one above the int maximum, so the int overload must
    // refuse it instead of wrapping.
    const bool fits = parsed && expected >= std::numeric_limits<int>::min()
                      && expected <= std::numeric_limits<int>::max();
    check(SoundValues::readInteger(value, narrow) == fits);
    if (fits)
        check(narrow == expected);

    double real = 0;
    // Which texts count as real numbers is left open here; an accepted one must not give infinity
    // or NaN.
    if (SoundValues::readReal(value, real))
        check(std::isfinite(real));

    bool truth = false;
    const bool isTrue = trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    const bool isFalse = trimmed.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
    check(SoundValues::readBool(value, truth) == (isTrue || isFalse));
    if (isTrue || isFalse)
        check(truth == isTrue);

    // Gets the untrimmed text, so " low" matches no name below and must give HighQuality.
    const int quality = SoundValues::encodingQuality(text);
    check(quality >= QMultimedia::VeryLowQuality && quality <= QMultimedia::VeryHighQuality);
    bool named = false;
    for (const char* name : {"verylow", "low", "normal", "high", "veryhigh"})
        named = named || text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    if (!named)
        check(quality == QMultimedia::HighQuality);
}

void checkNumber(double number)
{
    qint64 wide = -1;
    // The bound is 2^53, up to which a double holds every whole number exactly; 2.5, NaN and
    // infinities must be refused.
    const bool whole = std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0;
    check(SoundValues::readInteger(QVariant(number), wide) == whole);
    // Negative zero passes too: it reads as 0, and 0.0 == -0.0.
    if (whole)
        check(double(wide) == number);

    double real = 0;
    check(SoundValues::readReal(QVariant(number), real) == std::isfinite(number));
    if (std::isfinite(number))
        check(real == number);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;

    checkText(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    if (size >= sizeof(double)) {
        double number = 0;
        // Copied because the input bytes need not be aligned for a double.
        std::memcpy(&number, data, sizeof number);
        checkNumber(number);
    }
    return 0;
}
