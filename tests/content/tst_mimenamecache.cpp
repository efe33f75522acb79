// The scheme handler's MIME names, remembered per suffix, against the MIME
// database's own answers for the same names.

#include "content/MimeNameCache.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QtTest>

namespace {

QString databaseName(const QString& path)
{
    return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
}

// A file name that `pattern` matches: wildcards replaced by plain text.
QString nameFor(const QString& pattern)
{
    QString name;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            name += QStringLiteral("name");
        } else if (c == QLatin1Char('?')) {
            name += QLatin1Char('x');
        } else if (c == QLatin1Char('[')) {
            const int end = pattern.indexOf(QLatin1Char(']'), i + 1);
            name += end > i + 1 ? pattern.at(i + 1) : QLatin1Char('x');
            i = end < 0 ? pattern.size() : end;
        } else {
            name += c;
        }
    }
    return name;
}

} // namespace

class TestMimeNameCache : public QObject
{
    Q_OBJECT

private slots:
    // Names whose answer does not follow from the last suffix alone, in the
    // order in which a cache keyed too loosely would give a wrong answer.
    void sameAsTheDatabase_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("double suffix before single")
            << QStringList{"w/a.tar.gz", "w/b.gz", "w/c.tar.gz", "w/d.GZ"};
        QTest::newRow("single suffix before double")
            << QStringList{"w/b.gz", "w/a.tar.gz"};
        QTest::newRow("letter case of the suffix")
            << QStringList{"w/a.c", "w/b.C", "w/c.c", "w/d.H", "w/e.h", "w/INDEX.HTML", "w/index.html"};
        QTest::newRow("whole names") << QStringList{"w/Makefile", "w/makefile", "w/x.mk", "w/README", "w/README.js",
                                                    "w/app.js", "w/CMakeLists.txt", "w/notes.txt"};
        QTest::newRow("a suffix that is the whole name")
            << QStringList{"w/x.gz", "w/.gz", "w/b.H", "w/.H", "w/..H"};
        QTest::newRow("no suffix and empty suffix")
            << QStringList{"w/LICENSE-data", "w/trailing.", "w/.hidden", "w/plain"};
        QTest::newRow("folders and odd paths")
            << QStringList{"w/folder/", "", "w/a.b/c", "w/x.js/", "w/ünïcode.css", "w/sp ace.json"};
        QTest::newRow("web types") << QStringList{"w/a.mjs", "w/a.wasm", "w/a.woff2", "w/a.svg", "w/a.mp4",
                                                  "w/a.MP4", "w/a.webm", "w/a.wav", "w/a.min.js", "w/a.map"};
    }

    void sameAsTheDatabase()
    {
        QFETCH(QStringList, paths);
        const MimeNameCache cache;
        // Before the patterns are read (the database answers) and after.
        for (const QString& path : paths)
            QCOMPARE(cache.mimeNameFor(path), databaseName(path));
        cache.waitUntilReady();
        for (int pass = 0; pass < 2; ++pass) {
            for (const QString& path : paths)
                QCOMPARE(cache.mimeNameFor(path), databaseName(path));
        }
    }

    // Every pattern the database knows, made into a file name, in capitals
    // and in small letters, asked twice: the remembered answers never differ
    // from the database's.
    void everyPatternOfTheDatabase()
    {
        const MimeNameCache cache;
        cache.waitUntilReady();
        QStringList paths;
        for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
            for (const QString& pattern : type.globPatterns()) {
                const QString name = nameFor(pattern);
                paths << QStringLiteral("dir/") + name << QStringLiteral("dir/") + name.toUpper()
                      << QStringLiteral("dir/") + name.toLower() << QStringLiteral("dir/other-") + name;
            }
        }
        QVERIFY(paths.size() > 1000);
        for (int pass = 0; pass < 2; ++pass) {
            for (const QString& path : qAsConst(paths)) {
                const QString expected = databaseName(path);
                if (cache.mimeNameFor(path) != expected)
                    QFAIL(qPrintable(QStringLiteral("%1: %2, the database says %3")
                                         .arg(path, cache.mimeNameFor(path), expected)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestMimeNameCache)
#include "tst_mimenamecache.moc"
