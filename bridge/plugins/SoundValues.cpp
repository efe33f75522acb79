/*
 * Converts loosely typed page values into checked C++ values. The readers choose by the type
 * stored in the variant, trim texts before parsing them, and write the output only on success, so
 * a caller's preset value survives a refusal. Locations are resolved against the contents path
 * that PathsManager gives at the time of the call.
 */
#include "bridge/plugins/SoundValues.h"

#include <QDebug>
#include <QtGlobal>
#include <cmath>
#include <limits>

#include "shell/PathsManager.h"
#include "shell/Singleton.h"

namespace SoundValues {

QUrl resolveLocation(const QString& location)
{
    const QString contentsPath =
        Singleton<PathsManager>::instance().get(QStringLiteral("contentsPath"), QString());
    return QUrl::fromUserInput(location, contentsPath, QUrl::AssumeLocalFile);
}

namespace {

// Booleans are left out, so readInteger and readReal refuse true and false.
bool isNumber(const QVariant& value)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool isText(const QVariant& value)
{
    return value.userType() == QMetaType::QString;
}

} // namespace

bool readInteger(const QVariant& value, qint64& out)
{
    bool ok = false;
    // These two types bypass the double used below, which would round integers beyond 2^53.
    if (value.userType() == QMetaType::LongLong || value.userType() == QMetaType::Int) {
        out = value.toLongLong();
        return true;
    }
    if (isText(value)) {
        // Parsed as an integer, so the text "2.0" is refused although the number 2.0 is accepted.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            out = number;
        return ok;
    }
    if (!isNumber(value))
        return false;
    // Unsigned 64-bit values come this way too, so those above 2^53 are refused.
    const double number = value.toDouble(&ok);
    // Whole numbers only, within the range that a double holds exactly.
    if (!ok || !std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return false;
    out = static_cast<qint64>(number);
    return true;
}

bool readInteger(const QVariant& value, int& out)
{
    qint64 number = 0;
    // Passing a qint64 selects the other overload, so this does not call itself; 3000000000 is
    // read there and refused here.
    if (!readInteger(value, number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(number);
    return true;
}

bool readReal(const QVariant& value, double& out)
{
    bool ok = false;
    double number = 0;
    if (isText(value))
        number = value.toString().trimmed().toDouble(&ok);
    else if (isNumber(value))
        number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    out = number;
    return true;
}

bool readBool(const QVariant& value, bool& out)
{
    if (value.userType() == QMetaType::Bool) {
        out = value.toBool();
        return true;
    }
    if (isNumber(value)) {
        out = value.toDouble() != 0;
        return true;
    }
    // Only the two words count: the text "1" is refused, while the number 1 gives true.
    if (isText(value)) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            out = true;
            return true;
        }
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            out = false;
            return true;
        }
    }
    return false;
}

bool sameReal(double a, double b)
{
    // The tolerance is relative, about one part in 10^12, so zero equals only zero.
    return qFuzzyCompare(a, b);
}

QMultimedia::EncodingQuality encodingQuality(const QString& name)
{
    static const struct {
        const char* name;
        QMultimedia::EncodingQuality quality;
    } names[] = {
        {"verylow", QMultimedia::VeryLowQuality},
        {"low", QMultimedia::LowQuality},
        {"normal", QMultimedia::NormalQuality},
        {"high", QMultimedia::HighQuality},
        {"veryhigh", QMultimedia::VeryHighQuality},
    };
    for (const auto& entry : names) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.quality;
    }
    qWarning().noquote() << "Unhandled encoding quality:" << name;
    return QMultimedia::HighQuality;
}

} // namespace SoundValues
