/*
 * Carries the extra switches to the web engine by two routes: the argument vector built for the
 * application object, and the engine's flags variable when that is set. Both routes leave out a
 * switch that is already there, judged by the same comparison.
 */
#include "shell/Arguments.h"

#include <QString>
#include <QStringList>

#include <cstring>
#include <vector>

const QList<const char*>& extraArguments()
{
    static const QList<const char*> arguments{"--disable-web-security"};
    return arguments;
}

namespace {

// Compares whole arguments, so "--disable-web-security=1" does not count as
// "--disable-web-security".
bool containsArgument(const QStringList& arguments, const char* wanted)
{
    const QString text = QString::fromUtf8(wanted);
    for (const QString& argument : arguments) {
        if (argument.compare(text, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

ArgumentVector buildArguments(int argc, char** argv, const QList<const char*>& extra)
{
    std::vector<char*> pointers;
    QStringList texts;
    for (int i = 0; i < argc; ++i) {
        pointers.push_back(argv[i]);
        texts.append(QString::fromUtf8(argv[i]));
    }
    for (const char* entry : extra) {
        if (!containsArgument(texts, entry)) {
            // The application object never writes through its argv; the cast
            // only matches QCoreApplication's signature.
            pointers.push_back(const_cast<char*>(entry));
            // Recorded as well, so an entry listed twice in `extra` is appended only once.
            texts.append(QString::fromUtf8(entry));
        }
    }

    ArgumentVector vector;
    vector.count = int(pointers.size());
    vector.array.reset(new char*[pointers.size()]);
    std::memcpy(vector.array.get(), pointers.data(), pointers.size() * sizeof(char*));
    return vector;
}

QByteArray chromiumFlagsWith(const QByteArray& flags, const QList<const char*>& extra)
{
    QByteArray result = flags;
    const QStringList present = QString::fromUtf8(flags).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const char* entry : extra) {
        if (containsArgument(present, entry))
            continue;
        // A blank goes in only where one is needed: "--a" becomes "--a --disable-web-security",
        // while empty flags or flags ending in a blank get the switch directly.
        if (!result.isEmpty() && !result.endsWith(' '))
            result.append(' ');
        result.append(entry);
    }
    return result;
}

void passExtraArgumentsToEngineFlags(const QList<const char*>& extra)
{
    // Set at all, even empty, the variable replaces the command line's switches.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        return;
    // This changes the process's own environment, so it has to happen before the engine reads the
    // variable.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            chromiumFlagsWith(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), extra));
}
