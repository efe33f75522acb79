#pragma once

#include <QMultimedia>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <type_traits>

// Reading the values that the page hands to the media player and the audio
// recorder, and naming their media.
namespace SoundValues {

// The URL of a page's media or recording location: a path is a local file, a
// relative one below the contents folder; a text with a scheme is that URL.
QUrl resolveLocation(const QString& location);

// A whole number from the page: a number without a fraction, or a text that
// is one. False (and `out` untouched) for anything else.
bool readInteger(const QVariant& value, qint64& out);

// The same, limited to the range of int.
bool readInteger(const QVariant& value, int& out);

// A real number from the page: a number, or a text that is one.
bool readReal(const QVariant& value, double& out);

// A truth value from the page: a boolean, a number (not 0 is true) or the
// text "true" or "false" in any letter case.
bool readBool(const QVariant& value, bool& out);

// Equal within Qt's fuzzy comparison of doubles.
bool sameReal(double a, double b);

// Applies the value of `key` in `values`, if there is one: reads it with
// `read`, hands it to `set` and checks that `get` gives it back (reals within
// sameReal). True when the key is absent or its value holds; false when the
// value cannot be read or does not hold.
template <typename T, typename Set, typename Get>
bool applyValue(const QVariantMap& values, const QString& key, bool (*read)(const QVariant&, T&), Set set, Get get)
{
    const auto found = values.constFind(key);
    if (found == values.constEnd())
        return true;
    T value{};
    if (!read(found.value(), value))
        return false;
    set(value);
    if constexpr (std::is_floating_point_v<T>)
        return sameReal(get(), value);
    else
        return get() == value;
}

// The encoding quality of a name ("verylow", "low", "normal", "high",
// "veryhigh", in any letter case). Any other name is logged as a warning and
// gives high quality.
QMultimedia::EncodingQuality encodingQuality(const QString& name);

} // namespace SoundValues
