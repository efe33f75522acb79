/*
 * Classifies a page value by its QVariant type and converts texts to stored bytes and back.
 * refusal and itemText both go by the answer of kindOf, so a new type needs its case there first.
 * textBytes and textFromBytes must change together, since the reader has to accept the three-byte
 * surrogate forms that the writer makes. The functions share no state.
 */
#include "bridge/plugins/StoredValue.h"

#include <limits>

namespace StoredValue {

Kind kindOf(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return Kind::Null;
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
        return Kind::Integer;
    case QMetaType::ULongLong:
        // SQLite integers are signed 64-bit: 9223372036854775807 is still an Integer,
        // 9223372036854775808 becomes a Real.
        return value.toULongLong() <= quint64(std::numeric_limits<qint64>::max()) ? Kind::Integer : Kind::Real;
    case QMetaType::Float:
    case QMetaType::Double:
        return Kind::Real;
    // A null text or byte array is SQL NULL, as Qt's own binding has it.
    case QMetaType::QString:
        return value.isNull() ? Kind::Null : Kind::Text;
    case QMetaType::QByteArray:
        return value.isNull() ? Kind::Null : Kind::Bytes;
    // A type not listed above is refused rather than converted to some text.
    default:
        return Kind::Refused;
    }
}

QString refusal(const QVariant& value)
{
    if (kindOf(value) != Kind::Refused)
        return QString();
    // Names only the type, so the page's data stays out of the message.
    return QStringLiteral("a value of %1 cannot be stored").arg(QString::fromLatin1(value.typeName()));
}

QString itemText(const QVariant& value)
{
    switch (kindOf(value)) {
    // The result is empty here as it is for null, so only kindOf or refusal tells the two apart.
    case Kind::Refused:
        return QString();
    case Kind::Bytes:
        return textFromBytes(value.toByteArray());
    default:
        return value.toString();
    }
}

QByteArray textBytes(const QString& text)
{
    const int size = text.size();
    const ushort* const units = text.utf16();
    bool surrogates = false;
    for (int i = 0; i < size && !surrogates; ++i)
        surrogates = QChar::isSurrogate(units[i]);
    // Without surrogates Qt's conversion gives the same bytes, faster.
    if (!surrogates)
        return text.toUtf8();

    QByteArray bytes;
    bytes.reserve(size * 3);
    for (int i = 0; i < size; ++i) {
        uint code = units[i];
        // A high surrogate at the end of the text or before another unit stays single and takes
        // the three-byte branch below: U+D800 becomes ED A0 80.
        if (QChar::isHighSurrogate(code) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            code = QChar::surrogateToUcs4(ushort(code), units[i + 1]);
            ++i;
        }
        if (code < 0x80) {
            bytes.append(char(code));
        } else if (code < 0x800) {
            bytes.append(char(0xC0 | (code >> 6)));
            bytes.append(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            bytes.append(char(0xE0 | (code >> 12)));
            bytes.append(char(0x80 | ((code >> 6) & 0x3F)));
            bytes.append(char(0x80 | (code & 0x3F)));
        } else {
            // A pair gives four bytes: D83D DE00 joins to U+1F600 and becomes F0 9F 98 80.
            bytes.append(char(0xF0 | (code >> 18)));
            bytes.append(char(0x80 | ((code >> 12) & 0x3F)));
            bytes.append(char(0x80 | ((code >> 6) & 0x3F)));
            bytes.append(char(0x80 | (code & 0x3F)));
        }
    }
    return bytes;
}

QString textFromBytes(const char* bytes, qint64 size)
{
    // A null text would count as SQL NULL in kindOf if it were stored again.
    if (size <= 0)
        return QString::fromLatin1("", 0);
    // Never more code units than bytes.
    QString text(int(size), Qt::Uninitialized);
    QChar* out = text.data();
    const auto* const in = reinterpret_cast<const uchar*>(bytes);
    for (qint64 i = 0; i < size;) {
        const uint lead = in[i];
        if (lead < 0x80) {
            *out++ = QChar(ushort(lead));
            ++i;
            continue;
        }
        int length = 0;
        uint code = 0;
        uint minimum = 0;
        // Lead bytes 80 to C1 and F5 to FF match no branch and keep length 0, which marks them
        // malformed.
        if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        }
        // The length is checked first, so the loop never reads past the last byte.
        bool wellFormed = length > 0 && i + length <= size;
        for (int k = 1; wellFormed && k < length; ++k) {
            const uint next = in[i + k];
            wellFormed = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // The minimum rejects overlong forms such as E0 80 80, while surrogate codes pass on
        // purpose. Only one byte is skipped, so E2 82 41 reads as two U+FFFD and then "A".
        if (!wellFormed || code < minimum || code > 0x10FFFF) {
            *out++ = QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            *out++ = QChar(QChar::highSurrogate(code));
            *out++ = QChar(QChar::lowSurrogate(code));
        } else {
            *out++ = QChar(ushort(code));
        }
        i += length;
    }
    // Multi-byte sequences leave unused room: three bytes give one unit, four give two.
    text.truncate(int(out - text.constData()));
    return text;
}

} // namespace StoredValue
