// Registration of a URL scheme handler for the current user, the freedesktop
// way: a desktop entry in $XDG_DATA_HOME/applications that runs the program
// with "--open-uri=%u", and the default handler for x-scheme-handler/<scheme>
// in $XDG_CONFIG_HOME/mimeapps.list.

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString defaultApplications = QStringLiteral("[Default Applications]");

// A scheme name as URLs allow it; anything else never reaches a file name.
bool isValidScheme(const QString& scheme)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    return pattern.match(scheme).hasMatch();
}

// Escapes a value of type string: backslash and control characters.
QString escapeStringValue(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

// The program path as the first, quoted argument of an Exec key, before the
// string escape: inside quotes " ` $ \ take a backslash; literal percent
// signs are doubled. The field code stays outside the quotes.
QString execProgramArgument(const QString& path)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    return out + QLatin1Char('"');
}

bool writeAtomically(const QString& path, const QByteArray& contents)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(contents);
    return file.commit();
}

// Leaves a file that already holds `contents` as it is: the registration runs
// at every start of every process, and an unchanged entry needs no new copy.
bool writeIfChanged(const QString& path, const QByteArray& contents)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == contents)
        return true;
    return writeAtomically(path, contents);
}

QString desktopFileName(const QString& scheme)
{
    return QStringLiteral("quorin-tesvial-%1-handler.desktop").arg(scheme.toLower());
}

QByteArray desktopEntry(const QString& scheme, const QString& programPath)
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QFileInfo(programPath).fileName();
    const QString exec = execProgramArgument(programPath) + QStringLiteral(" --open-uri=%u");
    QString text;
    text += QLatin1String("[Desktop Entry]\n");
    text += QLatin1String("Type=Application\n");
    text += QLatin1String("Name=") + escapeStringValue(name) + QLatin1Char('\n');
    text += QLatin1String("Exec=") + escapeStringValue(exec) + QLatin1Char('\n');
    text += QLatin1String("MimeType=x-scheme-handler/") + scheme.toLower() + QLatin1String(";\n");
    text += QLatin1String("NoDisplay=true\n");
    text += QLatin1String("Terminal=false\n");
    return text.toUtf8();
}

// mimeapps.list with the default handler of `mimeType` set to `desktopId`.
// Works on bytes, so every other line stays exactly as it was, whatever its
// encoding.
QByteArray updatedMimeApps(const QByteArray& original, const QByteArray& mimeType, const QByteArray& desktopId)
{
    QList<QByteArray> lines = original.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QByteArray entry = mimeType + '=' + desktopId + ';';
    const QByteArray section = defaultApplications.toLatin1();

    const auto isGroupHeader = [](const QByteArray& line) { return line.trimmed().startsWith('['); };
    const auto isKey = [&mimeType](const QByteArray& line) {
        const int eq = line.indexOf('=');
        return eq > 0 && line.left(eq).trimmed() == mimeType;
    };

    bool inSection = false;
    bool sectionSeen = false;
    bool written = false;
    int sectionEnd = -1; // where the last [Default Applications] section ends in `out`
    QList<QByteArray> out;
    for (const QByteArray& line : qAsConst(lines)) {
        if (isGroupHeader(line)) {
            if (inSection)
                sectionEnd = out.size();
            inSection = line.trimmed() == section;
            sectionSeen = sectionSeen || inSection;
            out << line;
            continue;
        }
        if (inSection && isKey(line)) {
            if (!written)
                out << entry;
            written = true; // later duplicates of the key would contradict it
            continue;
        }
        out << line;
    }
    if (inSection)
        sectionEnd = out.size();

    if (!written) {
        if (sectionSeen) {
            // After the section's last line that is not blank.
            int at = sectionEnd;
            while (at > 0 && out.at(at - 1).trimmed().isEmpty())
                --at;
            out.insert(at, entry);
        } else {
            if (!out.isEmpty() && !out.last().trimmed().isEmpty())
                out << QByteArray();
            out << section << entry;
        }
    }
    QByteArray result;
    for (const QByteArray& line : qAsConst(out))
        result += line + '\n';
    return result;
}

} // namespace

namespace Platform {

void registerUrlScheme(const QString& scheme, const QString& programPath)
{
    if (!isValidScheme(scheme) || programPath.isEmpty())
        return;

    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dataHome.isEmpty() || configHome.isEmpty())
        return;

    const QString desktopId = desktopFileName(scheme);
    if (!writeIfChanged(dataHome + QStringLiteral("/applications/") + desktopId, desktopEntry(scheme, programPath)))
        return;

    const QString mimeAppsPath = configHome + QStringLiteral("/mimeapps.list");
    QByteArray original;
    QFile existing(mimeAppsPath);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return; // never replace a file we could not read
        original = existing.readAll();
        existing.close();
    }
    const QByteArray updated =
        updatedMimeApps(original, "x-scheme-handler/" + scheme.toLower().toLatin1(), desktopId.toLatin1());
    if (updated != original)
        writeAtomically(mimeAppsPath, updated);
}

} // namespace Platform
