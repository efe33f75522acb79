/*
 * Checks how a program is registered as the handler of a URL scheme on a freedesktop system. Each
 * test calls Platform::registerUrlScheme and then inspects what it left behind: the desktop entry,
 * mimeapps.list and, in some tests, what xdg-mime, desktop-file-validate or gio make of them. The
 * tests share those two files on disk, so init() removes both before every test function and data
 * row. The data and config folders come from the environment, which therefore decides whose files
 * are removed and rewritten.
 */
#include <QProcess>
#include <QtTest>

#include "platform/Platform.h"

namespace {

// Serves both as the entry's file name and as the id xdg-mime must answer with, so the two checks
// cannot drift apart.
const QString desktopId = QStringLiteral("quorin-tesvial-quorin-handler.desktop");

QString dataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }
QString configHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation); }
QString entryPath() { return dataHome() + "/applications/" + desktopId; }
QString mimeAppsPath() { return configHome() + "/mimeapps.list"; }

// A missing or unreadable file reads as empty, so a comparison with expected text fails instead of
// needing its own check.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Comparing the written count with the size catches short writes as well as errors, for which
// write() returns -1. The destructor closes the file, so the contents are on disk before a caller
// goes on.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// The freedesktop tools, without a desktop environment's own tools in the way.
QProcessEnvironment genericEnvironment()
{
    // This is a copy: the removals below affect only processes that are given it, not the test
    // itself.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP", "BROWSER"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Asks an independent reader of the files. The answer is empty when no default is set.
QString defaultHandler()
{
    QProcess xdgMime;
    xdgMime.setProcessEnvironment(genericEnvironment());
    xdgMime.start(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/quorin"});
    // Also false when xdg-mime cannot be started. The text returned then can never equal a desktop
    // id, so the caller's comparison fails and shows the reason.
    if (!xdgMime.waitForFinished(30000))
        return QStringLiteral("<xdg-mime did not finish>");
    return QString::fromUtf8(xdgMime.readAllStandardOutput()).trimmed();
}

} // namespace

class tst_UrlScheme : public QObject
{
    Q_OBJECT
private slots:
    // QFile::remove does not remove a folder, so a test that puts one at either path has to clear
    // it away itself.
    void init()
    {
        QFile::remove(entryPath());
        QFile::remove(mimeAppsPath());
    }

    void desktopEntryRunsTheProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << "/opt/quorin/quorin-tesvial"
                               << QByteArray("Exec=\"/opt/quorin/quorin-tesvial\" --open-uri=%u");
        QTest::newRow("blank") << "/opt/My Apps/quorin" << QByteArray("Exec=\"/opt/My Apps/quorin\" --open-uri=%u");
        // Inside quotes " ` $ \ take a backslash, then the string escape doubles
        // every backslash; a literal percent sign is doubled.
        QTest::newRow("quote, dollar, backquote")
            << "/opt/a\"b$c`d" << QByteArray("Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\" --open-uri=%u");
        QTest::newRow("blank and percent") << "/opt/My 100%/q"
                                           << QByteArray("Exec=\"/opt/My 100%%/q\" --open-uri=%u");
        // One backslash becomes two by the quoting rule and four by the string escape; the C++
        // literal needs eight to spell those four.
        QTest::newRow("backslash") << "/opt/a\\b" << QByteArray("Exec=\"/opt/a\\\\\\\\b\" --open-uri=%u");
        // Undoubled, the %u in the path would read as a second placeholder for the link.
        QTest::newRow("percent") << "/opt/100%u/q" << QByteArray("Exec=\"/opt/100%%u/q\" --open-uri=%u");
        QTest::newRow("non-ASCII") << QString::fromUtf8("/opt/ünï/q")
                                   << QByteArray("Exec=\"/opt/\xC3\xBCn\xC3\xAF/q\" --open-uri=%u");
    }

    void desktopEntryRunsTheProgram()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, exec);
        Platform::registerUrlScheme(QStringLiteral("quorin"), program);
        const QList<QByteArray> lines = readFile(entryPath()).split('\n');
        QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("MimeType=x-scheme-handler/quorin;"));
        // Matches a whole line, so extra text before or after the command fails too; the message
        // shows the entry as written.
        QVERIFY2(lines.contains(exec), readFile(entryPath()).constData());
        QCOMPARE(defaultHandler(), desktopId);
    }

    void mimeAppsKeepsOtherLines_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray handler = "x-scheme-handler/quorin=" + desktopId.toUtf8() + ";\n";

        // An empty "before" means that no file exists at all, not that an empty one does.
        QTest::newRow("no file") << QByteArray() << "[Default Applications]\n" + handler;
        QTest::newRow("other sections only")
            << QByteArray("# mine\n[Added Associations]\ntext/plain=vim.desktop;\n")
            << "# mine\n[Added Associations]\ntext/plain=vim.desktop;\n\n[Default Applications]\n" + handler;
        // The new line goes after the section's last entry and before the blank line that
        // separates the sections.
        QTest::newRow("section without the key")
            << QByteArray("[Default Applications]\ntext/html=firefox.desktop;\n\n[Removed Associations]\na/b=c;\n")
            << "[Default Applications]\ntext/html=firefox.desktop;\n" + handler + "\n[Removed Associations]\na/b=c;\n";
        QTest::newRow("earlier registration replaced in place")
            << QByteArray("[Default Applications]\nx-scheme-handler/quorin=old.desktop;\ntext/html=f.desktop;\n")
            << "[Default Applications]\n" + handler + "text/html=f.desktop;\n";
        // The first key has blanks around its equals sign and must still be recognised.
        QTest::newRow("duplicate keys collapse to one")
            << QByteArray("[Default Applications]\nx-scheme-handler/quorin = a.desktop\nx-scheme-handler/quorin=b;\n")
            << "[Default Applications]\n" + handler;
        QTest::newRow("same key in another section kept")
            << QByteArray("[Added Associations]\nx-scheme-handler/quorin=other.desktop;\n")
            << "[Added Associations]\nx-scheme-handler/quorin=other.desktop;\n\n[Default Applications]\n" + handler;
        QTest::newRow("no final line feed")
            << QByteArray("[Default Applications]\ntext/html=f.desktop;")
            << "[Default Applications]\ntext/html=f.desktop;\n" + handler;
        // The section header must be recognised despite its carriage return. Old line ends stay as
        // they are, while the added line ends in a plain line feed.
        QTest::newRow("bytes that are not UTF-8 kept")
            << QByteArray("# caf\xE9 \xFF\xFE\n[Default Applications]\r\ntext/html=f.desktop;\r\n")
            << "# caf\xE9 \xFF\xFE\n[Default Applications]\r\ntext/html=f.desktop;\r\n" + handler;
        // With two such sections the last one receives the line, and the blank line at its end
        // stays behind it.
        QTest::newRow("two sections of defaults")
            << QByteArray("[Default Applications]\na/b=c;\n[Added Associations]\n[Default Applications]\nd/e=f;\n\n")
            << "[Default Applications]\na/b=c;\n[Added Associations]\n[Default Applications]\nd/e=f;\n" + handler + "\n";
        // The key has to be compared whole: a prefix match would overwrite the quorinx line.
        QTest::newRow("similar scheme untouched")
            << QByteArray("[Default Applications]\nx-scheme-handler/quorinx=q.desktop;\n")
            << "[Default Applications]\nx-scheme-handler/quorinx=q.desktop;\n" + handler;
    }

    void mimeAppsKeepsOtherLines()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        if (!before.isEmpty())
            QVERIFY(writeFile(mimeAppsPath(), before));
        Platform::registerUrlScheme(QStringLiteral("quorin"), QStringLiteral("/opt/q/quorin-tesvial"));
        QCOMPARE(readFile(mimeAppsPath()), after);
        QCOMPARE(defaultHandler(), desktopId);

        // Registering again at the next start changes nothing.
        Platform::registerUrlScheme(QStringLiteral("quorin"), QStringLiteral("/opt/q/quorin-tesvial"));
        QCOMPARE(readFile(mimeAppsPath()), after);
    }

    void lastStartWins()
    {
        Platform::registerUrlScheme(QStringLiteral("quorin"), QStringLiteral("/first/quorin-tesvial"));
        Platform::registerUrlScheme(QStringLiteral("quorin"), QStringLiteral("/second/quorin-tesvial"));
        const QByteArray entry = readFile(entryPath());
        QVERIFY(entry.contains("Exec=\"/second/quorin-tesvial\" --open-uri=%u\n"));
        QVERIFY(!entry.contains("/first/"));
        // Counts every visible file, so a leftover beside the entry fails; the folder must hold
        // nothing else beforehand.
        QCOMPARE(QDir(dataHome() + "/applications").entryList(QDir::Files).size(), 1);
    }

    void invalidSchemeWritesNothing_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("empty") << "";
        QTest::newRow("path") << "../evil";
        QTest::newRow("blank") << "quo rin";
        // Put into the MimeType line, this would end that line early and start an Exec line of its
        // own.
        QTest::newRow("line feed") << "quorin\nExec=x";
    }

    void invalidSchemeWritesNothing()
    {
        QFETCH(QString, scheme);
        Platform::registerUrlScheme(scheme, QStringLiteral("/opt/q/quorin-tesvial"));
        // Looks for any file, whatever its name; a folder that does not exist also lists as empty.
        QVERIFY(QDir(dataHome() + "/applications").entryList(QDir::Files).isEmpty());
        QVERIFY(!QFile::exists(mimeAppsPath()));
    }

    void unwritableConfigIsIgnored()
    {
        // mimeapps.list is a folder: the registration fails quietly and leaves it alone.
        QVERIFY(QDir().mkpath(mimeAppsPath()));
        Platform::registerUrlScheme(QStringLiteral("quorin"), QStringLiteral("/opt/q/quorin-tesvial"));
        QVERIFY(QFileInfo(mimeAppsPath()).isDir());
        // rmdir succeeds only on an empty folder, so this also shows that nothing was put inside.
        // It must come last, since init() cannot remove the folder.
        QVERIFY(QDir().rmdir(mimeAppsPath()));
    }

    void entryIsValid()
    {
        Platform::registerUrlScheme(QStringLiteral("quorin"), QStringLiteral("/opt/My \"Apps\"/$q\\x%y"));
        QProcess validate;
        // Without merging, readAll() would return only standard output and miss messages on the
        // error stream.
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {entryPath()});
        QVERIFY(validate.waitForFinished(30000));
        const QByteArray output = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && !output.contains("error"), output.constData());
    }

    void openingALinkStartsTheProgram_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("link");
        QTest::newRow("plain") << "bin" << "quorin://item/7?from=link";
        QTest::newRow("blank, quote and dollar in the path") << "my \"app\" $HOME"
                                                             << "quorin:open?a=b&c=%20d#frag";
        QTest::newRow("backslash in the path") << "a\\b c" << "quorin://x";
        // Not a row: a percent sign in the path. It is written doubled, as the
        // desktop entry rules ask, but GLib looks the program up before it
        // undoes the doubling and so does not find it.
    }

    void openingALinkStartsTheProgram()
    {
        QFETCH(QString, folder);
        QFETCH(QString, link);
        // A program that records its arguments, started by GLib's launcher.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(folder + "/record-args");
        const QString record = dir.filePath(QStringLiteral("args.txt"));
        // Single quotes make the shell take the path literally. The record lies directly in the
        // temporary folder, so the row's odd folder name never enters the script.
        const QByteArray quotedRecord = "'" + record.toUtf8() + "'";
        // The script writes to a .part file and renames it when done, so args.txt never exists
        // half written.
        QVERIFY(writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + quotedRecord +
                                       ".part && mv " + quotedRecord + ".part " + quotedRecord + "\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Platform::registerUrlScheme(QStringLiteral("quorin"), program);

        QProcess gio;
        gio.setProcessEnvironment(genericEnvironment());
        gio.setProcessChannelMode(QProcess::MergedChannels);
        gio.start(QStringLiteral("gio"), {QStringLiteral("open"), link});
        QVERIFY(gio.waitForFinished(30000));
        QVERIFY2(gio.exitCode() == 0, gio.readAll().constData());
        // gio may return before the started program has run, so its exit alone does not prove that
        // the record is there.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
        QCOMPARE(readFile(record), "--open-uri=" + link.toUtf8() + "\n");
    }
};

// Creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_UrlScheme)
#include "tst_urlscheme.moc"
