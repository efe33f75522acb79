// The zip archive manager with the setting wrapper/encrypted = false: entries
// are opened without the password, so encrypted ones cannot be read.

#include "ContentFixture.h"

#include "content/ArchiveException.h"
#include "content/ZipArchiveAccessManager.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"

#include <QtTest>

#include <memory>

using namespace ContentFixture;

class TestZipManagerUnencrypted : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_archive;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString config = m_dir.filePath(QStringLiteral("qelshell.config"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[wrapper]\nencrypted=false\n");
        file.close();
        Singleton<PathsManager>::instance().set(QStringLiteral("configPath"), config);

        m_archive = m_dir.filePath(QStringLiteral("data.bin"));
        addToZip(m_dir.filePath(QStringLiteral("src")), m_archive,
                 {{QStringLiteral("wrapper/wrapper/secret.js"), "encrypted\n"}}, TestArchives::contentPassword());
        addToZip(m_dir.filePath(QStringLiteral("src")), m_archive,
                 {{QStringLiteral("wrapper/wrapper/plain.js"), "plain\n"}});
    }

    void encryptedEntryCannotBeOpened()
    {
        ZipArchiveAccessManager manager(m_archive);
        const QString path = QStringLiteral("wrapper/wrapper/secret.js");
        QVERIFY(manager.exists(path));
        try {
            delete manager.open(path);
            QFAIL("an encrypted entry was opened without the password");
        } catch (const ArchiveException& e) {
            QCOMPARE(e.message(), QStringLiteral("cannot open file: ") + path);
        }
    }

    void plainEntryReads()
    {
        ZipArchiveAccessManager manager(m_archive);
        std::unique_ptr<QIODevice> device(manager.open(QStringLiteral("wrapper/wrapper/plain.js")));
        QCOMPARE(device->readAll(), QByteArray("plain\n"));
    }
};

QTEST_MAIN(TestZipManagerUnencrypted)
#include "tst_zipmanagerunencrypted.moc"
