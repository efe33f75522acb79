// The zip archive manager over real archives made with the zip tool.

#include "ContentFixture.h"
#include "support/TestFiles.h"

#include "content/ArchiveException.h"
#include "content/ZipArchiveAccessManager.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace ContentFixture;

// Most tests open a manager of their own on one archive built in initTestCase(), and compare what
// they read with the maps it was built from. Tests that need a damaged, changed or specially named
// archive build it in a temporary folder, so the shared one stays as it was.
class TestZipManager : public QObject
{
    Q_OBJECT

private:
    // Besides the shared archive, it takes the broken files that constructorThrows() makes.
    QTemporaryDir m_dir;
    QString m_archive;
    // Both the source of the archive and the expected result: a name maps to the bytes that
    // reading must give back.
    Entries m_encrypted;
    Entries m_plain;

    static QByteArray readEntry(ZipArchiveAccessManager& manager, const QString& path)
    {
        std::unique_ptr<QIODevice> device(manager.open(path));
        return device->readAll();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QByteArray big;
        // Numbers with a space after each: 188890 digits and 40000 spaces make 228890 bytes, far
        // more than one read of the tests below takes.
        for (int i = 0; i < 40000; ++i)
            big += QByteArray::number(i) + ' ';
        m_encrypted = {
            {QStringLiteral("wrapper/wrapper/index.html"), "<html><body>index</body></html>\n"},
            {QStringLiteral("wrapper/wrapper/app.js"), "console.log('app');\n"},
            {QStringLiteral("wrapper/wrapper/data/big.txt"), big},
            {QStringLiteral("wrapper/wrapper/empty.txt"), QByteArray()},
            {QStringLiteral("wrapper/wrapper/caf\u00e9 menu.html"), "unicode name\n"},
        };
        m_plain = {{QStringLiteral("wrapper/wrapper/plain.css"), "body { color: red; }\n"}};
        m_archive = m_dir.filePath(QStringLiteral("data.bin"));
        // The two calls add to the same file, first with the password and then without, so a
        // single archive holds encrypted and plain entries and one manager has to read both.
        addToZip(m_dir.filePath(QStringLiteral("src")), m_archive, m_encrypted, TestArchives::contentPassword());
        addToZip(m_dir.filePath(QStringLiteral("src")), m_archive, m_plain);
    }

    // Only the whole name, as stored in the archive, counts as held. Shortened names, another
    // letter case and a bare folder name do not.
    void exists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("held");
        QTest::newRow("held entry") << "wrapper/wrapper/index.html" << true;
        QTest::newRow("held plain entry") << "wrapper/wrapper/plain.css" << true;
        QTest::newRow("entry in a sub-folder") << "wrapper/wrapper/data/big.txt" << true;
        QTest::newRow("non-ASCII name") << QStringLiteral("wrapper/wrapper/caf\u00e9 menu.html") << true;
        // Names in the archive have no leading slash and exists() does not strip one; whoever
        // starts from a URL path has to do so first.
        QTest::newRow("leading slash") << "/wrapper/wrapper/index.html" << false;
        QTest::newRow("other letter case") << "wrapper/wrapper/INDEX.HTML" << false;
        QTest::newRow("missing entry") << "wrapper/wrapper/missing.js" << false;
        QTest::newRow("prefix of a name") << "wrapper/wrapper/index.htm" << false;
        QTest::newRow("folder without slash") << "wrapper/wrapper" << false;
        QTest::newRow("empty path") << "" << false;
    }

    void exists()
    {
        QFETCH(QString, path);
        QFETCH(bool, held);
        ZipArchiveAccessManager manager(m_archive);
        QCOMPARE(manager.exists(path), held);
    }

    void openReadsEveryEntry()
    {
        ZipArchiveAccessManager manager(m_archive);
        Entries all = m_encrypted;
        for (auto it = m_plain.cbegin(); it != m_plain.cend(); ++it)
            all.insert(it.key(), it.value());
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            std::unique_ptr<QIODevice> device(manager.open(it.key()));
            QVERIFY2(device && device->isReadable(), qPrintable(it.key()));
            // The size is that of the unpacked entry and must be right before anything has been
            // read.
            QCOMPARE(device->size(), qint64(it.value().size()));
            QCOMPARE(device->readAll(), it.value());
            QVERIFY(device->atEnd());
            // Read while the device on the same entry is still open: the two ways of reading must
            // not disturb each other.
            QCOMPARE(manager.readAll(it.key()), it.value());
        }
    }

    void storedEntriesAroundBlockSizes()
    {
        // Entries stored without compression are read straight off the file,
        // in small and large reads alike.
        QTemporaryDir dir;
        // A fixed seed repeats the same bytes and the same read sizes in each run, so a failure
        // can be reproduced.
        QRandomGenerator random(3);
        Entries entries;
        // One byte, then one below, exactly at and one above 4096, and finally a size of many
        // blocks, where mistakes at a block's edge would show.
        for (int size : {1, 4095, 4096, 4097, 100000}) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (char& c : bytes)
                c = static_cast<char>(random.bounded(256));
            entries.insert(QStringLiteral("wrapper/wrapper/stored-%1.bin").arg(size), bytes);
        }
        // The last argument asks for storing without compression; the entries are encrypted all
        // the same.
        const QString archive = addToZip(dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("stored.zip")),
                                         entries, TestArchives::contentPassword(), true);
        ZipArchiveAccessManager manager(archive);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            std::unique_ptr<QIODevice> device(manager.open(it.key()));
            QByteArray read;
            while (!device->atEnd()) {
                // bounded(9000) gives 0 to 8999, so a request is for 1 to 9000 bytes and never for
                // none, which would look like the end.
                const QByteArray chunk = device->read(1 + random.bounded(9000));
                // As long as atEnd() is false a read has to give something. Without this check a
                // device that stalls would keep the loop running for ever.
                QVERIFY(!chunk.isEmpty());
                read += chunk;
            }
            QCOMPARE(read, it.value());
        }
    }

    void manyDevicesAtOnce()
    {
        // More devices than the manager keeps idle handles for, all open at
        // once, then all given back, then again.
        ZipArchiveAccessManager manager(m_archive);
        const QString path = QStringLiteral("wrapper/wrapper/index.html");
        for (int round = 0; round < 2; ++round) {
            // Lives for one round only: at its end all 24 devices are given back together, and the
            // second round has to work with whatever the manager kept of them.
            std::vector<std::unique_ptr<QIODevice>> devices;
            // All devices are opened before the first one is read, so that they really exist at
            // the same time.
            for (int i = 0; i < 24; ++i)
                devices.emplace_back(manager.open(path));
            for (auto& device : devices)
                QCOMPARE(device->readAll(), m_encrypted.value(path));
        }
    }

    void openMissingThrows()
    {
        ZipArchiveAccessManager manager(m_archive);
        const QString path = QStringLiteral("wrapper/wrapper/missing.js");
        try {
            // If open() did return a device, the caller would own it, hence the delete.
            delete manager.open(path);
            QFAIL("open of a missing entry did not throw");
        } catch (const ArchiveException& e) {
            // open() and readAll() use different words for a missing entry: this one says it
            // cannot open the file, the other that the file was not found.
            QCOMPARE(e.message(), QStringLiteral("cannot open file: ") + path);
        }
    }

    void readAllMissingThrows()
    {
        ZipArchiveAccessManager manager(m_archive);
        const QString path = QStringLiteral("wrapper/wrapper/missing.js");
        // Makes sure that the exception below is about an entry the manager itself reports as
        // missing.
        QVERIFY(!manager.exists(path));
        try {
            manager.readAll(path);
            QFAIL("readAll of a missing entry did not throw");
        } catch (const ArchiveException& e) {
            QCOMPARE(e.message(), QStringLiteral("file not found: ") + path);
        }
    }

    void wrongPasswordThrows()
    {
        // The traditional zip cipher checks one byte of a random header, so a
        // wrong password slips through about once in 256 archives; then the
        // data must fail its check instead. Fresh archives until one is caught.
        const QString path = QStringLiteral("wrapper/wrapper/app.js");
        bool caught = false;
        // With a chance of about 1 in 256 that one archive slips through, eight in a row are
        // practically ruled out. The loop ends with the first refusal.
        for (int attempt = 0; attempt < 8 && !caught; ++attempt) {
            QTemporaryDir dir;
            const QString archive = addToZip(dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("other.zip")),
                                             {{path, "console.log('app');\n"}}, "OtherPassword1");
            ZipArchiveAccessManager manager(archive);
            // The names in the archive's directory are readable without the password, so the entry
            // is found and only opening it can fail.
            QVERIFY(manager.exists(path));
            try {
                std::unique_ptr<QIODevice> device(manager.open(path));
                QByteArray data;
                char buffer[256];
                qint64 read = 0;
                while ((read = device->read(buffer, sizeof buffer)) > 0)
                    data.append(buffer, int(read));
                // Reached when the wrong password slipped through at open. The loop ends with 0 at
                // a normal end and with a negative value on an error; only the error is accepted
                // here.
                QVERIFY2(read < 0, "an entry under another password was read without error");
                QVERIFY(data != "console.log('app');\n");
            } catch (const ArchiveException& e) {
                QCOMPARE(e.message(), QStringLiteral("cannot open file: ") + path);
                // The code must carry a reason; zero would read as no error.
                QVERIFY(e.code() != 0);
                caught = true;
            }
        }
        QVERIFY(caught);
    }

    // The chunk sizes differ, so the two devices drift apart at once. At 1000 bytes a read the
    // first needs 229 reads for the 228890 bytes, the second at 1777 only 129; a shared position
    // or cipher state would mix up their data.
    void twoDevicesReadIndependently()
    {
        ZipArchiveAccessManager manager(m_archive);
        const QString path = QStringLiteral("wrapper/wrapper/data/big.txt");
        const QByteArray expected = m_encrypted.value(path);
        std::unique_ptr<QIODevice> a(manager.open(path));
        std::unique_ptr<QIODevice> b(manager.open(path));
        QByteArray readA, readB;
        for (;;) {
            const QByteArray chunkA = a->read(1000);
            const QByteArray chunkB = b->read(1777);
            readA += chunkA;
            readB += chunkB;
            // Ends only when both are empty: the faster device keeps returning nothing while the
            // slower one catches up.
            if (chunkA.isEmpty() && chunkB.isEmpty())
                break;
        }
        QCOMPARE(readA, expected);
        QCOMPARE(readB, expected);
    }

    void deviceOutlivesManager()
    {
        // Declared outside the block so that it survives the manager. The read below then works
        // only if the device itself keeps alive what it needs.
        std::unique_ptr<QIODevice> device;
        {
            ZipArchiveAccessManager manager(m_archive);
            device.reset(manager.open(QStringLiteral("wrapper/wrapper/index.html")));
        }
        QCOMPARE(device->readAll(), m_encrypted.value(QStringLiteral("wrapper/wrapper/index.html")));
    }

    // The archive's file is replaced after its directory was read: the
    // positions in that directory are never used on the other file.
    void changedArchiveIsNotReadByTheOldDirectory_data()
    {
        // A rename puts a different file under the same name, while writing in place keeps the
        // file and changes its bytes. A check that looks only at the file's identity would miss
        // the second.
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("another file renamed over it") << false;
        QTest::newRow("rewritten in place") << true;
    }

    void changedArchiveIsNotReadByTheOldDirectory()
    {
        QFETCH(bool, inPlace);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Stored entries of one size, a.bin then b.bin; the update holds them
        // the other way round, with other contents.
        const QByteArray oldA(5000, 'a'), oldB(5000, 'b'), newA(5000, 'A'), newB(5000, 'B');
        const QString installed = dir.filePath(QStringLiteral("data.bin"));
        const QString update = dir.filePath(QStringLiteral("update.bin"));
        using ContentFixture::addToZip;
        addToZip(dir.filePath("old"), installed, {{"a.bin", oldA}, {"b.bin", oldB}}, QByteArray(), true);
        // Added in two calls to fix the order, b.bin before a.bin.
        addToZip(dir.filePath("new"), update, {{"b.bin", newB}}, QByteArray(), true);
        addToZip(dir.filePath("new"), update, {{"a.bin", newA}}, QByteArray(), true);

        // Reads the directory of the old archive now; everything after this happens to the file
        // behind its back.
        ZipArchiveAccessManager manager(installed);
        // Stays open across the change. Its content is checked only after the rename, because
        // writing in place alters the very bytes it would read.
        std::unique_ptr<QIODevice> before(manager.open(QStringLiteral("a.bin")));
        std::unique_ptr<QIODevice> read(manager.open(QStringLiteral("a.bin")));
        QCOMPARE(read->readAll(), oldA);
        read.reset();   // its handle waits in the pool for the next entry

        if (inPlace) {
            QFile source(update);
            QFile target(installed);
            QVERIFY(source.open(QIODevice::ReadOnly) && target.open(QIODevice::ReadWrite));
            // Read completely before the target is written. The resize afterwards cuts off what
            // would remain of the old archive if that was longer.
            const QByteArray bytes = source.readAll();
            QCOMPARE(target.write(bytes), qint64(bytes.size()));
            QVERIFY(target.resize(bytes.size()));
        } else {
            // rename() replaces the name in one step, while handles that are already open keep the
            // old file.
            QCOMPARE(std::rename(QFile::encodeName(update).constData(), QFile::encodeName(installed).constData()), 0);
        }
        // Both entries must be refused, the one read before as well as the one not touched yet,
        // and the second attempt as well as the first.
        for (const char* entry : {"a.bin", "b.bin"}) {
            try {
                std::unique_ptr<QIODevice> after(manager.open(QString::fromLatin1(entry)));
                // Reached only if open() did not throw; the first three bytes show whose data it
                // would have given.
                QFAIL(qPrintable(QStringLiteral("%1 opened: %2").arg(entry, QString::fromLatin1(after->readAll().left(3)))));
            } catch (const ArchiveException& e) {
                QCOMPARE(e.code(), ArchiveCodes::ArchiveChanged);
                // The message has to name the archive, not only the entry, since it is the archive
                // that changed.
                QVERIFY2(e.message().contains(installed), qPrintable(e.message()));
            }
        }
        // A device opened before the rename reads the file it opened.
        if (!inPlace)
            QCOMPARE(before->readAll(), oldA);
    }

    void constructorThrows_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kind"); // "file", "fifo" (nothing writes to it) or "none"
        QTest::addColumn<QString>("detail"); // after the archive's path in the message
        // The truncated rows are cut from the intact shared archive, so apart from the missing
        // tail they are valid.
        const QByteArray archive = TestFiles::readFile(m_archive);
        const QString damaged = QStringLiteral(" (its directory is damaged after 0 entries)");
        QTest::newRow("missing archive") << QByteArray() << "none" << QString();
        QTest::newRow("not a zip file") << QByteArray("this is not a zip archive at all, just text\n") << "file"
                                        << QString();
        QTest::newRow("empty file") << QByteArray() << "file" << QString();
        // Opening a FIFO for reading normally waits until somebody writes to it, so a constructor
        // that simply opened the path would hang here instead of throwing.
        QTest::newRow("FIFO") << QByteArray() << "fifo" << QString();
        // Of an end record of 22 bytes, 12 remain: the signature and the entry counts are there,
        // but the directory's size and position are lost. Cutting 16 bytes leaves 6, so the counts
        // are gone as well.
        QTest::newRow("last 10 bytes cut off") << archive.chopped(10) << "file" << damaged;
        // Read by the zip library as the end record of an archive without entries.
        QTest::newRow("end record cut in half") << archive.chopped(16) << "file"
                                                << QStringLiteral(" (its end record is cut short)");
    }

    void constructorThrows()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        QFETCH(QString, detail);
        // The row's name is part of the file name, so rows do not find each other's files, and for
        // the missing archive nothing lies at the path.
        const QString path = m_dir.filePath(QStringLiteral("bad-%1.bin").arg(QTest::currentDataTag()));
        if (kind == "file") {
            // Closed at the end of this block, so the content is written out before the manager
            // opens the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        // Declared outside the try block to show that nothing was assigned: when the constructor
        // throws, make_unique() frees the memory and the pointer stays null.
        std::unique_ptr<ZipArchiveAccessManager> manager;
        try {
            manager = std::make_unique<ZipArchiveAccessManager>(path);
            QFAIL("the constructor did not throw");
        } catch (const ArchiveException& e) {
            // The message names the archive: the fatal line that reports it
            // is all a user sees on the terminal.
            QCOMPARE(e.message(), QStringLiteral("cannot open archive: ") + path + detail);
        }
        QVERIFY(!manager);
    }

    void concurrentExistsAndOpen()
    {
        ZipArchiveAccessManager manager(m_archive);
        // Six names, five encrypted and one plain, so the threads also switch between the two
        // kinds.
        const QStringList held = m_encrypted.keys() + m_plain.keys();
        // The workers count failures instead of using the test macros, which would only return
        // from the lambda. The total is judged on the test's own thread.
        std::atomic<int> failures{0};
        // Only reads the shared maps and the list, so the manager is the only thing under test for
        // use by several threads. The seed shifts the start: with 0 and 3 the workers begin half
        // of the six names apart.
        auto work = [&](int seed) {
            for (int i = 0; i < 300; ++i) {
                const QString& path = held.at((i + seed) % held.size());
                // Asks for a held name and for one that is not held, so an answer mixed up between
                // two threads shows in either direction.
                if (!manager.exists(path) || manager.exists(path + QLatin1Char('x')))
                    ++failures;
                try {
                    std::unique_ptr<QIODevice> device(manager.open(path));
                    const QByteArray expected = m_encrypted.contains(path) ? m_encrypted.value(path) : m_plain.value(path);
                    if (device->readAll() != expected)
                        ++failures;
                } catch (const ArchiveException&) {
                    ++failures;
                }
            }
        };
        QFuture<void> first = QtConcurrent::run(work, 0);
        QFuture<void> second = QtConcurrent::run(work, 3);
        // The calling thread asks too, as the I/O thread would.
        for (int i = 0; i < 2000; ++i) {
            if (!manager.exists(held.at(i % held.size())))
                ++failures;
        }
        // Both workers refer to the locals of this function, so they have to be done before it
        // returns, and before the count is final.
        first.waitForFinished();
        second.waitForFinished();
        QCOMPARE(failures.load(), 0);
    }

    void damagedEntryFailsToRead_data()
    {
        QTest::addColumn<bool>("store");
        QTest::addColumn<int>("damage");
        // The kind of damage travels as an int and is turned back into the enumeration by the
        // test, which spares it a metatype declaration.
        QTest::newRow("deflated, cut short") << false << int(Damage::CutShort);
        QTest::newRow("stored, cut short") << true << int(Damage::CutShort);
        QTest::newRow("deflated, byte changed") << false << int(Damage::ByteChanged);
        QTest::newRow("stored, byte changed") << true << int(Damage::ByteChanged);
    }

    void damagedEntryFailsToRead()
    {
        // A damaged entry never reads as a whole one: neither by readAll, nor
        // for a reader that stops where atEnd() says, nor for one that reads
        // on until a read gives nothing.
        QFETCH(bool, store);
        QFETCH(int, damage);
        QTemporaryDir dir;
        const QString path = QStringLiteral("wrapper/wrapper/media/damaged.bin");
        const QString archive = addToZip(dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("d.zip")),
                                         {{path, textLikeBytes(200000)}}, QByteArray(), store);
        // Damaged before the manager opens the archive, so this is not the case of an archive
        // changed behind its back.
        QVERIFY(damageFirstEntry(archive, Damage(damage)));
        ZipArchiveAccessManager manager(archive);
        // The directory still lists the entry, so the damage comes to light only when the data is
        // read.
        QVERIFY(manager.exists(path));

        QVERIFY_EXCEPTION_THROWN(manager.readAll(path), ArchiveException);

        for (const bool stopAtEnd : {true, false}) {
            std::unique_ptr<QIODevice> device;
            try {
                device.reset(manager.open(path));
            } catch (const ArchiveException&) {
                continue;   // refused at open: fine too
            }
            qint64 total = 0;
            qint64 read = 0;
            char buffer[4096];
            // The first reader asks atEnd() before each read, the second goes on until a read
            // gives nothing or fails.
            while (!(stopAtEnd && device->atEnd())) {
                read = device->read(buffer, sizeof buffer);
                if (read <= 0)
                    break;
                total += read;
            }
            // If atEnd() became true without an error, read would still hold the positive size of
            // the last chunk and fail this check, as would a plain 0 at the end.
            QVERIFY2(read < 0, qPrintable(QStringLiteral("no read failed; %1 of %2 bytes read").arg(total).arg(device->size())));
            // The failure must come before the last bytes are handed out: with full buffers of
            // 4096, at most 48 reads or 196608 bytes can succeed.
            QVERIFY(total < 200000);
            // The error is lasting: reading again must not go on behind the damaged place or
            // report a normal end.
            QCOMPARE(device->read(buffer, sizeof buffer), qint64(-1));
        }
    }

    void longNamesAreFound()
    {
        // Deep folders of a web application's dependencies give entry names
        // longer than 255 bytes; they are held under their whole name.
        QTemporaryDir dir;
        QString path = QStringLiteral("wrapper/wrapper/node_modules");
        // Starts at 28 characters and adds 37 each time: ten rounds give 398, so an eleventh
        // follows and makes 435. With /index.js the name is 444 long.
        while (path.size() < 400)
            path += QStringLiteral("/some-dependency-package/node_modules");
        path += QStringLiteral("/index.js");
        const QString shortPath = QStringLiteral("wrapper/wrapper/short.js");
        const QString archive = addToZip(dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("long.zip")),
                                         {{path, "module.exports = 1;\n"}, {shortPath, "short"}}, TestArchives::contentPassword());
        ZipArchiveAccessManager manager(archive);
        QVERIFY(manager.exists(path));
        // A name cut off at the edge of a 256-byte buffer would be held under one of these two
        // shortened forms.
        QVERIFY(!manager.exists(path.left(256)));
        QVERIFY(!manager.exists(path.left(255)));
        // The long name must not upset the reading of the directory entry next to it.
        QVERIFY(manager.exists(shortPath));
        std::unique_ptr<QIODevice> device(manager.open(path));
        QCOMPARE(device->readAll(), QByteArray("module.exports = 1;\n"));
        QCOMPARE(manager.readAll(path), QByteArray("module.exports = 1;\n"));
    }

    void passwordIsNotStoredInTheClear()
    {
        const QByteArray password = TestArchives::contentPassword();
        // Pins the length, so that the search below is for the whole password and not for a short
        // piece that could turn up by chance.
        QCOMPARE(password.size(), 14);
        // The header generated by the build, and this test program itself, which obtains the
        // password at run time and must not contain it as a literal.
        const QStringList files{
            QStringLiteral(QUORIN_BINARY_DIR "/generated/ContentSettings.h"),
            QCoreApplication::applicationFilePath(),
        };
        for (const QString& path : files) {
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            // Finds the password only as an unbroken run of its bytes; a failure names the file
            // that holds it.
            QVERIFY2(!file.readAll().contains(password), qPrintable(path));
        }
    }
};

// The main function made here creates the application object, which applicationFilePath() needs to
// give the program's path.
QTEST_MAIN(TestZipManager)
#include "tst_zipmanager.moc"
