/*
 * Checks how SettingsManager reads a configuration file of groups and keys: single values, whole
 * groups, defaults and the archive path. Most tests write a small file into m_dir, build a reader
 * on it and compare what comes back. A file that is missing, broken or not a regular file has to
 * act like one without entries. The shared instance takes its file from the configPath entry of
 * PathsManager, so that entry is replaced before the instance is first used.
 */
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "shell/PathsManager.h"
#include "shell/SettingsManager.h"
#include "shell/Singleton.h"
#include "shell/StateManager.h"

class tst_SettingsManager : public QObject
{
    Q_OBJECT
private:
    // One folder serves all tests and is removed with this object, so each test picks its own file
    // names.
    QTemporaryDir m_dir;

    // Returns the full path, or an empty string when the file cannot be opened. The QFile closes
    // on return, so the contents are on disk before a reader opens them.
    QString writeConfig(const QString& name, const QByteArray& contents)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(contents);
        return path;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Morthune"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorin Tesvial"));
        QVERIFY(m_dir.isValid());
    }

    // An invalid defValue, written QVariant(), stands for a call without a default. Values found
    // in the file come back as text whatever the type of the default, while a default comes back
    // with its own type.
    void values_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("defValue");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("text") << "wrapper" << "archiveManager" << QVariant("zip") << QVariant("qelbox");
        QTest::newRow("utf-8 text") << "visual" << "ProductName" << QVariant() << QVariant("Çarşı Ödül €");
        // The default is the number 1024, yet the result is the text "1280": the default does not
        // convert what was read, so callers have to.
        QTest::newRow("number as text") << "visual" << "StageX" << QVariant(1024) << QVariant("1280");
        QTest::newRow("boolean as text") << "wrapper" << "encrypted" << QVariant(true) << QVariant("false");
        QTest::newRow("absent key gives default") << "visual" << "StageY" << QVariant(768) << QVariant(768);
        QTest::newRow("absent group gives default") << "nothing" << "path" << QVariant("storage")
                                                    << QVariant("storage");
        QTest::newRow("absent without default") << "storage" << "none" << QVariant() << QVariant();
        // The slash in the key matches the backslash that the file uses between sub-group and key.
        QTest::newRow("key of sub-group") << "storage" << "sub/inner" << QVariant() << QVariant("deep");
        // An unquoted comma splits the value, and the blank after it is dropped: "a, b" becomes
        // the two items a and b.
        QTest::newRow("list value") << "storage" << "list" << QVariant()
                                    << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")});
    }

    void values()
    {
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(QVariant, defValue);
        QFETCH(QVariant, expected);
        // Some plain letters are written as escapes because a hex escape in C++ takes in every hex
        // digit that follows: \x87 followed by a bare "a" would become one oversized escape, so
        // the a is \x61. The d after \x96 is \x64 for the same reason.
        const QString path = writeConfig(QStringLiteral("values.config"),
                                         "[wrapper]\n"
                                         "archiveManager=qelbox\n"
                                         "encrypted=false\n"
                                         "[visual]\n"
                                         "ProductName=\xC3\x87\x61r\xC5\x9F\xC4\xB1 \xC3\x96\x64\xC3\xBCl \xE2\x82\xAC\n"
                                         "StageX=1280\n"
                                         "[storage]\n"
                                         "path=store\n"
                                         "sub\\inner=deep\n"
                                         "list=a, b\n");
        QVERIFY(!path.isEmpty());
        const SettingsManager settings(path);
        const QVariant value = defValue.isValid() ? settings.get(group, key, defValue) : settings.get(group, key);
        QCOMPARE(value, expected);
    }

    void group()
    {
        const QString path = writeConfig(QStringLiteral("group.config"),
                                         "[visual]\nProductName=Demo\nStageX=1280\nStageY=720\n"
                                         "[wrapper]\nencrypted=true\nnested\\x=1\n");
        const SettingsManager settings(path);
        const QVariantMap visual = settings.getGroup(QStringLiteral("visual"));
        QCOMPARE(visual.keys(), (QStringList{"ProductName", "StageX", "StageY"}));
        // Whole groups follow the same rule as single values: numbers stay text.
        QCOMPARE(visual.value("StageX").userType(), int(QMetaType::QString));
        QCOMPARE(visual.value("StageY"), QVariant(QStringLiteral("720")));

        const QVariantMap wrapper = settings.getGroup(QStringLiteral("wrapper"));
        QCOMPARE(wrapper.value("encrypted"), QVariant(QStringLiteral("true")));
        // Keys of a sub-group are part of the map, named relative to the group that was asked for:
        // nested\x in [wrapper] becomes "nested/x".
        QCOMPARE(wrapper.value("nested/x"), QVariant(QStringLiteral("1")));

        QVERIFY(settings.getGroup(QStringLiteral("absent")).isEmpty());
        // The group selection does not leak into the next read.
        QCOMPARE(settings.get(QStringLiteral("visual"), QStringLiteral("ProductName")), QVariant("Demo"));
    }

    void missingOrBrokenFileGivesDefaults_data()
    {
        QTest::addColumn<QByteArray>("contents");
        // A null array means that no file is written at all; the test asks isNull() to pick the
        // path.
        QTest::newRow("missing") << QByteArray();
        // The length is given because the data starts with a zero byte, at which a plain string
        // would end and leave nothing.
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe[[[=\n\x01\x02", 10);
        QTest::newRow("unclosed group") << QByteArray("[wrapper\narchiveManager");
    }

    void missingOrBrokenFileGivesDefaults()
    {
        QFETCH(QByteArray, contents);
        const QString path = contents.isNull() ? m_dir.filePath(QStringLiteral("absent.config"))
                                               : writeConfig(QStringLiteral("broken.config"), contents);
        const SettingsManager settings(path);
        QCOMPARE(settings.get("wrapper", "interceptor", "RequestInterceptor"), QVariant("RequestInterceptor"));
        QCOMPARE(settings.get("visual", "StageX", 1024), QVariant(1024));
        // The archive path has a fallback as well: data.bin next to the program.
        QCOMPARE(settings.archivePath(), QCoreApplication::applicationDirPath() + "/data.bin");
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("absent.config")))); // never written
    }

    void notARegularFileGivesDefaults_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO without a writer") << "fifo";
        QTest::newRow("folder") << "folder";
    }

    // Read as if it were missing, and without waiting: a reader that waited
    // on the FIFO would wait for ever. Should it wait, a writer opens the
    // FIFO after 10 s to let it go, and the test fails.
    void notARegularFileGivesDefaults()
    {
        QFETCH(QString, kind);
        const QString path = m_dir.filePath(QStringLiteral("special-") + kind + ".config");
        const QByteArray name = QFile::encodeName(path);
        if (kind == "fifo")
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(path));

        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::atomic<bool> released{false};
        // The thread uses the locals by reference and must be joined before they go. A failing
        // QVERIFY returns from the function, and destroying a thread that was not joined ends the
        // program, so no check stands between here and join(); the results are kept in stageX and
        // wrapper and checked afterwards.
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            // wait_for() gives the value of finished, so true means that the reader came back in
            // time. For a folder there is nothing to release after the 10 s either.
            if (done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }) || kind != "fifo")
                return;
            // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for
            // reading. A valid descriptor therefore shows that a reader was there, and opening and
            // closing it lets that reader go on to an end of file.
            const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                released = true;
                ::close(writer);
            }
        });
        QVariant stageX;
        QVariantMap wrapper;
        {
            const SettingsManager settings(path);
            stageX = settings.get("visual", "StageX", 1024);
            wrapper = settings.getGroup("wrapper");
        }
        {
            // The flag changes under the mutex, so the wake-up cannot fall between the watchdog's
            // test of it and its going to sleep.
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_one();
        watchdog.join();

        QVERIFY2(!released, "the reader waited on the FIFO");
        QCOMPARE(stageX, QVariant(1024));
        QCOMPARE(wrapper, QVariantMap());
    }

    void archivePath_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        const QString appDir = QCoreApplication::applicationDirPath();
        QTest::newRow("absent") << QByteArray() << appDir + "/data.bin";
        // An empty value counts as absent and gives data.bin, not the bare application folder.
        QTest::newRow("empty") << QByteArray("archivePath=") << appDir + "/data.bin";
        // Relative paths start at the application's folder, not at the configuration file's, which
        // lies in m_dir here.
        QTest::newRow("relative") << QByteArray("archivePath=content/app.zip") << appDir + "/content/app.zip";
        QTest::newRow("relative upwards") << QByteArray("archivePath=../x/./app.zip")
                                          << QDir::cleanPath(appDir + "/../x/app.zip");
        // Cleaning joins the double slash and lets "content/.." cancel out, which leaves
        // /srv/data/app.bin.
        QTest::newRow("absolute, cleaned") << QByteArray("archivePath=/srv//content/../data/app.bin")
                                           << "/srv/data/app.bin";
    }

    void archivePath()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        const QString path = writeConfig(QStringLiteral("archive.config"), "[wrapper]\n" + line + "\n");
        const SettingsManager settings(path);
        QCOMPARE(settings.archivePath(), expected);
    }

    void defaultConstructorReadsConfigPath()
    {
        const QString path = writeConfig(QStringLiteral("default.config"), "[storage]\npath=mine\n");
        QCOMPARE(Singleton<PathsManager>::instance().get("configPath"),
                 QCoreApplication::applicationDirPath() + "/qelshell.config");
        // Must come before the first use of the shared SettingsManager in this process; the tests
        // above build readers of their own and leave it alone. The new path stays in the shared
        // table for the tests after this one.
        Singleton<PathsManager>::instance().set(QStringLiteral("configPath"), path);
        QCOMPARE(Singleton<SettingsManager>::instance().get("storage", "path", "storage"), QVariant("mine"));
    }

    void readsFromManyThreads()
    {
        const QString path = writeConfig(QStringLiteral("threads.config"),
                                         "[a]\nk=1\nl=2\n[b]\nk=3\n[c]\nk=4\n");
        const SettingsManager settings(path);
        // Reports failure through its result, since it runs on pool threads, where QVERIFY could
        // only return from the lambda without a value.
        const auto check = [&settings](int i) {
            // Spreads the jobs over the three groups: job 4 gives 4 % 3 = 1, so group "b" with the
            // expected value "3".
            const QString group = QString(QChar('a' + i % 3));
            const QString expected = group == "a" ? "1" : group == "b" ? "3" : "4";
            for (int n = 0; n < 200; ++n) {
                if (settings.get(group, "k").toString() != expected)
                    return false;
                // Mixes both kinds of read on one reader. Were the selected group shared between
                // threads, a job on "a" could see the 3 of "b" instead of its 1.
                if (settings.getGroup(group).value("k").toString() != expected)
                    return false;
            }
            return true;
        };
        QList<QFuture<bool>> futures;
        // Eight jobs with 200 rounds of two reads make 3200 reads; how many jobs overlap depends
        // on the size of the thread pool.
        for (int i = 0; i < 8; ++i)
            futures << QtConcurrent::run(check, i);
        for (auto& f : futures)
            QVERIFY(f.result());
    }

    void stateManagerIsNotMobile()
    {
        StateManager state;
        QCOMPARE(state.isMobile(), false);
        // Starts as true, so a call that never wrote its result would be noticed.
        bool answer = true;
        QVERIFY(QMetaObject::invokeMethod(&state, "isMobile", Q_RETURN_ARG(bool, answer)));
        QCOMPARE(answer, false);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsManager)
#include "tst_settingsmanager.moc"
