// The qelbox archive manager over real archives made by the packer.

#include "content/ArchiveException.h"
#include "content/QelboxArchiveManager.h"
#include "qelbox/Packer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

// The archive is packed once in initTestCase and only read afterwards. Each test makes its own
// manager, and the damage test works on a copy, so the tests do not depend on their order.
class TestQelboxManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_archive;
    // Entry path to content, used both to make the archive and as the expected result. Looking up
    // a missing path gives an empty array, which matches what readAll gives for a missing entry.
    QMap<QString, QByteArray> m_entries;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QByteArray script;
        for (int i = 0; i < 500; ++i)
            script += "console.log(" + QByteArray::number(i) + ");\n";
        // Media is incompressible, so it is stored.
        QByteArray media(70000, Qt::Uninitialized);
        // The fixed seed gives the same bytes in every run.
        QRandomGenerator random(14);
        for (char& c : media)
            c = char(random.bounded(256));
        m_entries = {{"wrapper/wrapper/index.html", "<!doctype html><script src=app.js></script>"},
                     {"wrapper/wrapper/app.js", script},
                     {"wrapper/wrapper/empty.css", QByteArray()},
                     {"wrapper/wrapper/media/intro.mp4", media}};
        // The files go below src, the folder handed to the packer, so the entry paths are relative
        // to it and have no leading slash.
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            QVERIFY(writeFile(m_dir.filePath("src/" + it.key()), it.value()));
        m_archive = m_dir.filePath("data.bin");
        QString error;
        QVERIFY2(qelbox::pack(m_archive, m_dir.filePath("src"), &error), qPrintable(error));
    }

    void entries_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("held");
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.key() << true;
        QTest::newRow("missing") << "wrapper/wrapper/missing.js" << false;
        // Paths are matched exactly: a leading slash, another letter case or a folder's path finds
        // nothing.
        QTest::newRow("leading slash") << "/wrapper/wrapper/index.html" << false;
        QTest::newRow("other case") << "wrapper/wrapper/INDEX.HTML" << false;
        QTest::newRow("folder") << "wrapper/wrapper" << false;
    }

    void entries()
    {
        QFETCH(QString, path);
        QFETCH(bool, held);
        QelboxArchiveManager manager(m_archive);
        QCOMPARE(manager.exists(path), held);
        std::unique_ptr<QIODevice> device(manager.open(path));
        // open gives null for a missing entry. The empty style sheet does get a device, so exists
        // and open can tell an empty entry from a missing one, while readAll cannot.
        QCOMPARE(bool(device), held);
        // A missing entry reads as empty and throws nothing.
        QCOMPARE(manager.readAll(path), m_entries.value(path));
        if (device) {
            QVERIFY(device->isReadable());
            QCOMPARE(device->readAll(), m_entries.value(path));
        }
    }

    void devicesAreIndependent()
    {
        QelboxArchiveManager manager(m_archive);
        std::unique_ptr<QIODevice> one(manager.open("wrapper/wrapper/app.js"));
        std::unique_ptr<QIODevice> two(manager.open("wrapper/wrapper/app.js"));
        const QByteArray expected = m_entries.value("wrapper/wrapper/app.js");
        QCOMPARE(one->read(100), expected.left(100));
        QCOMPARE(two->readAll(), expected);
        // The first device goes on at byte 100 although the second has read to the end in between,
        // so each keeps its own position.
        QCOMPARE(one->readAll(), expected.mid(100));
    }

    void unloadableArchives_data()
    {
        QTest::addColumn<QString>("file");      // below the test folder; written when content is set
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "absent/data.bin" << QByteArray() << "cannot open";
        QTest::newRow("zip archive") << "zip.bin" << QByteArray("PK\x03\x04 not a qelbox archive at all, long enough")
                                     << "not a qelbox archive";
        QTest::newRow("folder") << "src" << QByteArray() << "not a regular file";
        QTest::newRow("cut short") << "short.bin" << QByteArray("QELBOX\r\n\x01") << "too short";
        // Nothing writes to it: an open that waited would wait for ever.
        QTest::newRow("FIFO") << "fifo.bin" << QByteArray() << "not a regular file";
    }

    void unloadableArchives()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        // Rows without content must not be written: "absent" has to stay missing, "src" is already
        // a folder, and the FIFO is made below.
        if (!content.isEmpty())
            QVERIFY(writeFile(m_dir.filePath(file), content));
        if (QTest::currentDataTag() == QLatin1String("FIFO"))
            QCOMPARE(::mkfifo(QFile::encodeName(m_dir.filePath(file)).constData(), 0600), 0);
        try {
            // The constructor itself reports the failure, so a manager that exists has loaded its
            // archive.
            QelboxArchiveManager manager(m_dir.filePath(file));
            QFAIL("the manager was made");
        } catch (const ArchiveException& e) {
            QCOMPARE(e.code(), ArchiveCodes::ArchiveNotLoadable);
            QVERIFY2(e.message().startsWith("cannot load qelbox archive " + m_dir.filePath(file) + ": "),
                     qPrintable(e.message()));
            // Only the part of the reason that tells the cases apart is compared; the start of the
            // message, with the path, is fixed and checked above.
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
    }

    // An entry whose data was changed after packing: readAll gives nothing
    // rather than damaged bytes, and says so in the log.
    void damagedEntry()
    {
        QFile archive(m_archive);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QByteArray bytes = archive.readAll();
        // The search works because media is stored as it is. Were the entry compressed, its first
        // 64 bytes would not be found and the next check would stop the test.
        const int at = bytes.indexOf(m_entries.value("wrapper/wrapper/media/intro.mp4").left(64));
        QVERIFY(at > 0);
        // Flips the lowest bit of the entry's byte 10, which leaves all sizes and offsets as they
        // were, so only the checksum can reveal it.
        bytes[at + 10] = char(bytes.at(at + 10) ^ 1);
        const QString damaged = m_dir.filePath("damaged.bin");
        QVERIFY(writeFile(damaged, bytes));

        // Loading succeeds and the entry is still listed: the damage is noticed when the entry is
        // read, and the other entries stay readable.
        QelboxArchiveManager manager(damaged);
        QVERIFY(manager.exists("wrapper/wrapper/media/intro.mp4"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("intro.mp4 cannot be read: entry checksum mismatch"));
        QCOMPARE(manager.readAll("wrapper/wrapper/media/intro.mp4"), QByteArray());
        QCOMPARE(manager.readAll("wrapper/wrapper/index.html"), m_entries.value("wrapper/wrapper/index.html"));
    }

    // The routing interceptor asks on the web engine's thread while others
    // open and read entries.
    void concurrentUse()
    {
        QelboxArchiveManager manager(m_archive);
        // The threads count their failures here because a QtTest check would only return from the
        // lambda, not end the test.
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // t is captured by value, since the loop changes it while the threads already run.
            // Everything else is shared by reference and outlives them thanks to the joins below.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 300; ++i) {
                    // Threads start at different entries, so with four entries, thread 1 begins at
                    // the second one and thread 2 at the third. The map is only read, which needs
                    // no lock.
                    const auto it = std::next(m_entries.cbegin(), (i + t) % m_entries.size());
                    if (!manager.exists(it.key()) || manager.exists(it.key() + "x"))
                        ++failures;
                    // Threads with an odd number, four of the eight, also open and read, so
                    // lookups and reads overlap on one manager.
                    if (t % 2) {
                        std::unique_ptr<QIODevice> device(manager.open(it.key()));
                        if (!device || device->readAll() != it.value())
                            ++failures;
                    }
                }
            });
        }
        // Each thread has to be joined before the count is final and before the manager they use
        // is destroyed.
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(failures.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestQelboxManager)
#include "tst_qelboxmanager.moc"
