/*
 * Checks the table of named paths that a PathsManager holds from its construction on, read by text
 * key or by enumerator. Expected values are put together from HOME, XDG_DATA_HOME and the
 * application's folder, so the organisation and application names are set before the first table
 * is made. Tests that write use an instance of their own, except the last, which writes to the one
 * shared through Singleton.
 */
#include <QtTest>

#include "shell/PathsManager.h"
#include "shell/Singleton.h"

class tst_PathsManager : public QObject
{
    Q_OBJECT
private:
    // Gives an empty string for an unset variable, which initTestCase() uses to notice a run
    // outside the isolating script.
    static QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

private slots:
    void initTestCase()
    {
        // Both names become folders below the data folder: appData in table_data() ends in
        // "/Morthune/Quorin Tesvial".
        QCoreApplication::setOrganizationName(QStringLiteral("Morthune"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorin Tesvial"));
        // Without the variable the expected appData would shrink to "/Morthune/Quorin Tesvial" at
        // the file system root.
        QVERIFY2(!env("XDG_DATA_HOME").isEmpty(), "run through tests/run-isolated.sh");
    }

    void table_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QString appDir = QCoreApplication::applicationDirPath();
        const QString appData = env("XDG_DATA_HOME") + "/Morthune/Quorin Tesvial";
        QTest::newRow("homePath") << "homePath" << env("HOME");
        QTest::newRow("downloadPath") << "downloadPath" << env("HOME") + "/Downloads";
        QTest::newRow("documentsPath") << "documentsPath" << env("HOME") + "/Documents";
        // Root and access path end in a slash, so the index path is the root with "index.html" put
        // straight behind it.
        QTest::newRow("wrapperRootPath") << "wrapperRootPath" << "/wrapper/wrapper/";
        QTest::newRow("wrapperAccessPath") << "wrapperAccessPath" << "/wrapper/wrapper/";
        QTest::newRow("wrapperIndexPath") << "wrapperIndexPath" << "/wrapper/wrapper/index.html";
        // The start address is the index path as a file URL, with the platform given in the query.
        QTest::newRow("wrapperStartupPath") << "wrapperStartupPath"
                                            << "file:///wrapper/wrapper/index.html?backend=desktop&platform=win";
        QTest::newRow("wrapperArchivePath") << "wrapperArchivePath" << appDir + "/data.bin";
        QTest::newRow("configPath") << "configPath" << appDir + "/qelshell.config";
        QTest::newRow("contentsPath") << "contentsPath" << appData + "/contents";
        QTest::newRow("localStorageRootPath") << "localStorageRootPath" << appData;
        QTest::newRow("logsPath") << "logsPath" << appData + "/appLogs.txt";
    }

    void table()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const PathsManager paths;
        QCOMPARE(paths.get(key), expected);
        // A default must lose against a value that the table holds.
        QCOMPARE(paths.get(key, QStringLiteral("unused default")), expected);
    }

    void keysFollowTheEnumeration()
    {
        const QMetaEnum keys = QMetaEnum::fromType<Constants::PathManager>();
        // Pins the count and both ends of the enumeration: homePath is 0 and documentsPath 12.
        // Adding or moving a key means changing these numbers too.
        QCOMPARE(keys.keyCount(), 13);
        QCOMPARE(keys.value(0), 0);
        QCOMPARE(QString(keys.key(0)), QStringLiteral("homePath"));
        QCOMPARE(keys.value(12), 12);
        QCOMPARE(QString(keys.key(12)), QStringLiteral("documentsPath"));
        QCOMPARE(Constants::pathKey(Constants::PathManager::localStoragePath), QStringLiteral("localStoragePath"));

        // Every key but "localStoragePath", which the engine set-up adds, is filled in.
        const PathsManager paths;
        for (int i = 0; i < keys.keyCount(); ++i) {
            const QString key = QString::fromLatin1(keys.key(i));
            // The marker tells a key that is not in the table from one whose value is empty.
            const QString value = paths.get(key, QStringLiteral("<absent>"));
            if (key == QLatin1String("localStoragePath"))
                QCOMPARE(value, QStringLiteral("<absent>"));
            else
                QVERIFY2(value != QLatin1String("<absent>") && !value.isEmpty(), qPrintable(key));
        }
    }

    void unknownKey()
    {
        const PathsManager paths;
        QCOMPARE(paths.get(QStringLiteral("noSuchKey")), QString());
        // A null and an empty QString compare equal, so the line above alone would also accept an
        // empty one.
        QVERIFY(paths.get(QStringLiteral("noSuchKey")).isNull());
        QCOMPARE(paths.get(QStringLiteral("noSuchKey"), QStringLiteral("fallback")), QStringLiteral("fallback"));
    }

    void setAddsAndReplaces()
    {
        PathsManager paths;
        paths.set(QStringLiteral("localStoragePath"), QStringLiteral("/tmp/x/storage"));
        // Written by text and read by enumerator: both ways must reach the same entry.
        QCOMPARE(paths.get(Constants::PathManager::localStoragePath), QStringLiteral("/tmp/x/storage"));
        paths.set(QStringLiteral("homePath"), QStringLiteral("/elsewhere"));
        QCOMPARE(paths.get(QStringLiteral("homePath")), QStringLiteral("/elsewhere"));
    }

    void invokableFromQml()
    {
        PathsManager paths;
        QString value;
        // Calls by name through the meta-object, as QML does, and without a default, so the form
        // with one parameter must exist there too.
        QVERIFY(QMetaObject::invokeMethod(&paths, "get", Q_RETURN_ARG(QString, value),
                                          Q_ARG(QString, QStringLiteral("wrapperRootPath"))));
        QCOMPARE(value, QStringLiteral("/wrapper/wrapper/"));
        QVERIFY(QMetaObject::invokeMethod(&paths, "set", Q_ARG(QString, QStringLiteral("k")),
                                          Q_ARG(QString, QStringLiteral("v"))));
        QCOMPARE(paths.get(QStringLiteral("k")), QStringLiteral("v"));
    }

    void singletonIsOneTable()
    {
        // The value is written and read through two separate instance() calls, so a fresh object
        // per call would fail here.
        Singleton<PathsManager>::instance().set(QStringLiteral("probe"), QStringLiteral("1"));
        QCOMPARE(Singleton<PathsManager>::instance().get(QStringLiteral("probe")), QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(tst_PathsManager)
#include "tst_pathsmanager.moc"
