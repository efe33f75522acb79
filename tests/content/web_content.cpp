// The content archive served to a real web page: the routing interceptor and
// the qelzip scheme handler installed on a web profile, as the bridge installs
// them, with the content file copy making the media copies.

#include "ContentFixture.h"

#include "content/ArchiveException.h"
#include "content/ContentFiles.h"
#include "content/RequestInterceptor.h"
#include "content/ZipArchiveAccessManager.h"
#include "content/ZipHandler.h"
#include "shell/Startup.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QtTest>

#include <memory>

#include <quazip.h>
#include <quazipfileinfo.h>

using namespace ContentFixture;

namespace {

const QByteArray indexPage =
    "<!DOCTYPE html><html><head><title>archived index</title></head><body>from the archive</body></html>\n";

// Sends an XHR from the page and gives back "status|content type|text".
const char* const xhrScript = R"(
    (function(url) {
        var r = new XMLHttpRequest();
        try {
            r.open('GET', url, false);
            r.send();
            return r.status + '|' + (r.getResponseHeader('Content-Type') || '') + '|' + r.responseText;
        } catch (e) {
            return 'error|' + e.name;
        }
    })('%1'))";

// Loads an entry as bytes and gives back "status|content type|length|FNV-1a
// of the bytes", or "error|<name>" when the request fails.
const char* const bytesScript = R"(
    (function(url) {
        var r = new XMLHttpRequest();
        try {
            r.open('GET', url, false);
            r.overrideMimeType('text/plain; charset=x-user-defined');
            r.send();
        } catch (e) {
            return 'error|' + e.name;
        }
        var t = r.responseText, h = 2166136261;
        for (var i = 0; i < t.length; ++i)
            h = Math.imul(h ^ (t.charCodeAt(i) & 0xff), 16777619) >>> 0;
        return r.status + '|' + (r.getResponseHeader('Content-Type') || '') + '|' + t.length + '|' + h;
    })('%1'))";

quint32 fnv1a(const QByteArray& bytes)
{
    quint32 hash = 2166136261u;
    for (const char c : bytes)
        hash = (hash ^ static_cast<quint8>(c)) * 16777619u;
    return hash;
}

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

// Entries of every size class the handler treats alike or apart, deflated or
// stored, plain or encrypted; each is served byte for byte.
const Entries& servedEntries(const QString& group)
{
    static const QHash<QString, Entries> groups{
        {QStringLiteral("encrypted"),
         {{QStringLiteral("wrapper/wrapper/sizes/empty.txt"), QByteArray()},
          {QStringLiteral("wrapper/wrapper/sizes/one.js"), "1"},
          {QStringLiteral("wrapper/wrapper/sizes/at-limit.bin"), randomBytes(64 * 1024, 1)},
          {QStringLiteral("wrapper/wrapper/sizes/over-limit.css"), randomBytes(64 * 1024 + 1, 2)},
          {QStringLiteral("wrapper/wrapper/sizes/large.bin"), randomBytes(1536 * 1024 + 3, 3)}}},
        {QStringLiteral("plain"),
         {{QStringLiteral("wrapper/wrapper/plain/small.json"), "{\"plain\": true}\n"},
          {QStringLiteral("wrapper/wrapper/plain/large.svg"), QByteArray(700 * 1024, 'p') + randomBytes(9, 4)}}},
        {QStringLiteral("stored"),
         {{QStringLiteral("wrapper/wrapper/stored/small.html"), "<p>stored</p>\n"},
          {QStringLiteral("wrapper/wrapper/stored/large.wasm"), randomBytes(300 * 1024, 5)}}},
        // Damaged after packing (see initTestCase): the request must fail.
        {QStringLiteral("damaged"),
         {{QStringLiteral("wrapper/wrapper/damaged/small.js"), QByteArray(20000, 'd')},
          {QStringLiteral("wrapper/wrapper/damaged/large.txt"), randomBytes(200 * 1024, 6) + QByteArray(200 * 1024, 'e')}}},
    };
    return groups.find(group).value();
}

// Changes a byte in the middle of the compressed data of `entry` in the
// archive file, as a damaged copy would.
bool damageEntry(const QString& archive, const QString& entry)
{
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(entry))
        return false;
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info))
        return false;
    zip.close();
    QFile file(archive);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const int name = bytes.indexOf(entry.toUtf8());   // the local header's copy comes first
    if (name < 30 || !bytes.mid(name - 30, 4).startsWith("PK\x03\x04"))
        return false;
    const auto extra = static_cast<quint8>(bytes.at(name - 2)) | (static_cast<quint8>(bytes.at(name - 1)) << 8);
    const qint64 data = name + entry.toUtf8().size() + extra;
    const qint64 at = data + 12 + static_cast<qint64>(info.compressedSize - 12) / 2;
    bytes[static_cast<int>(at)] = static_cast<char>(bytes.at(static_cast<int>(at)) ^ 0x5a);
    bytes[static_cast<int>(at + 1)] = static_cast<char>(bytes.at(static_cast<int>(at + 1)) ^ 0xa5);
    return file.seek(0) && file.write(bytes) == bytes.size();
}

QByteArray bigText()
{
    QByteArray text;
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i)
        text += QByteArray::number(i) + (i % 20 ? ' ' : '\n');
    return text;
}

} // namespace

class TestWebContent : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ZipArchiveAccessManager> m_archive;
    std::unique_ptr<ContentFiles> m_contentFiles;
    std::unique_ptr<QWebEngineProfile> m_profile;
    RequestInterceptor* m_interceptor = nullptr;
    ZipHandler* m_handler = nullptr;
    std::unique_ptr<QWebEnginePage> m_page;

    bool load(const QUrl& url)
    {
        QSignalSpy finished(m_page.get(), &QWebEnginePage::loadFinished);
        m_page->load(url);
        if (!finished.wait(30000))
            return false;
        return finished.first().first().toBool();
    }

    QVariant run(const QString& script)
    {
        QVariant result;
        bool done = false;
        m_page->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 30000))
            return QStringLiteral("timeout");
        return result;
    }

    QStringList xhr(const QString& url) { return run(QString::fromLatin1(xhrScript).arg(url)).toString().split('|'); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString src = m_dir.filePath(QStringLiteral("src"));
        const QString archive = m_dir.filePath(QStringLiteral("data.bin"));
        addToZip(src, archive,
                 {
                     {QStringLiteral("wrapper/wrapper/index.html"), indexPage},
                     {QStringLiteral("wrapper/wrapper/app.js"), "var app = 'archived';\n"},
                     {QStringLiteral("wrapper/wrapper/big.txt"), bigText()},
                     {QStringLiteral("wrapper/wrapper/media/song.mp3"), QByteArray("ID3 fake audio ") + QByteArray(5000, 'a')},
                 },
                 TestArchives::contentPassword());
        // Entries made with another password. The zip cipher checks one byte
        // of a random header, so a wrong password slips through at open about
        // once in 256 entries: packed again until both are refused at open.
        const Entries foreign{{QStringLiteral("wrapper/wrapper/foreign.js"), "var foreign = 1;\n"},
                              {QStringLiteral("wrapper/wrapper/media/foreign.mp3"), "ID3 foreign audio\n"}};
        bool refused = false;
        for (int attempt = 0; attempt < 8 && !refused; ++attempt) {
            const QString candidate = m_dir.filePath(QStringLiteral("foreign-%1.bin").arg(attempt));
            QVERIFY(QFile::copy(archive, candidate));
            addToZip(src, candidate, foreign, "AnotherPasswd1");
            ZipArchiveAccessManager check(candidate);
            refused = true;
            for (const QString& entry : foreign.keys()) {
                try {
                    delete check.open(entry);
                    refused = false;
                } catch (const ArchiveException&) {
                }
            }
            if (refused)
                QVERIFY(QFile::remove(archive) && QFile::rename(candidate, archive));
        }
        QVERIFY(refused);
        addToZip(src, archive, servedEntries(QStringLiteral("encrypted")), TestArchives::contentPassword());
        addToZip(src, archive, servedEntries(QStringLiteral("plain")));
        addToZip(src, archive, servedEntries(QStringLiteral("stored")), TestArchives::contentPassword(), true);
        addToZip(src, archive, servedEntries(QStringLiteral("damaged")), TestArchives::contentPassword());
        for (const QString& entry : servedEntries(QStringLiteral("damaged")).keys())
            QVERIFY2(damageEntry(archive, entry), qPrintable(entry));
        m_archive = std::make_unique<ZipArchiveAccessManager>(archive);
        m_contentFiles = std::make_unique<ContentFiles>(m_archive.get());

        m_profile = std::make_unique<QWebEngineProfile>();
        m_interceptor = new RequestInterceptor(m_archive.get(), QString(), m_profile.get());
        m_handler = new ZipHandler(m_archive.get(), m_contentFiles.get(), m_profile.get());
        m_profile->installUrlSchemeHandler(m_interceptor->schemeName(RequestInterceptor::QelZip), m_handler);
        m_profile->setUrlRequestInterceptor(m_interceptor);
        m_page = std::make_unique<QWebEnginePage>(m_profile.get());
    }

    void cleanupTestCase()
    {
        m_page.reset();
        m_profile.reset();
        m_contentFiles.reset();
        m_archive.reset();
    }

    void startPageComesFromTheArchive()
    {
        QVERIFY(load(QUrl(QStringLiteral("file:///wrapper/wrapper/index.html?backend=desktop&platform=win"))));
        QCOMPARE(m_page->url().toString(), QStringLiteral("qelzip:/wrapper/wrapper/index.html?backend=desktop&platform=win"));
        QCOMPARE(run(QStringLiteral("document.title")).toString(), QStringLiteral("archived index"));
    }

    void pageReadsEntriesWithTheirType()
    {
        QVERIFY(load(QUrl(QStringLiteral("file:///wrapper/wrapper/index.html"))));
        const QStringList reply = xhr(QStringLiteral("app.js?v=2"));
        QCOMPARE(reply.value(0), QStringLiteral("200"));
        QCOMPARE(reply.value(1), QStringLiteral("application/javascript"));
        QCOMPARE(reply.value(2), QStringLiteral("var app = 'archived';\n"));
    }

    void largeEntryIsStreamedWhole()
    {
        QVERIFY(load(QUrl(QStringLiteral("file:///wrapper/wrapper/index.html"))));
        const QString script = QStringLiteral(
            "(function() { var r = new XMLHttpRequest(); r.open('GET', 'big.txt', false); r.send();"
            " var t = r.responseText; return r.status + '|' + t.length + '|' + t.slice(-20); })()");
        const QByteArray expected = bigText();
        const QStringList reply = run(script).toString().split('|');
        QCOMPARE(reply.value(0), QStringLiteral("200"));
        QCOMPARE(reply.value(1).toInt(), expected.size());
        QCOMPARE(reply.value(2), QString::fromLatin1(expected.right(20)));
    }

    void everyEntryIsServedByteForByte_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("content");
        for (const char* group : {"encrypted", "plain", "stored"}) {
            const Entries& entries = servedEntries(QString::fromLatin1(group));
            for (auto it = entries.cbegin(); it != entries.cend(); ++it)
                QTest::newRow(qPrintable(it.key().section(QLatin1Char('/'), 2))) << it.key() << it.value();
        }
    }

    void everyEntryIsServedByteForByte()
    {
        QFETCH(QString, entry);
        QFETCH(QByteArray, content);
        QVERIFY(load(QUrl(QStringLiteral("file:///wrapper/wrapper/index.html"))));
        const QString relative = entry.section(QLatin1Char('/'), 2);
        // Twice: the second request finds the handles and the types that the
        // first one left behind.
        for (int pass = 0; pass < 2; ++pass) {
            const QStringList reply = run(QString::fromLatin1(bytesScript).arg(relative)).toString().split('|');
            QCOMPARE(reply.value(0), QStringLiteral("200"));
            const QString expectedType = relative.endsWith(QLatin1String(".wasm"))
                ? QStringLiteral("application/wasm")
                : QMimeDatabase().mimeTypeForFile(entry, QMimeDatabase::MatchExtension).name();
            QCOMPARE(reply.value(1), expectedType);
            QCOMPARE(reply.value(2).toInt(), content.size());
            QCOMPARE(reply.value(3).toUInt(), fnv1a(content));
        }
    }

    void damagedEntryFails_data()
    {
        QTest::addColumn<QString>("entry");
        for (const QString& entry : servedEntries(QStringLiteral("damaged")).keys())
            QTest::newRow(qPrintable(entry.section(QLatin1Char('/'), 2))) << entry;
    }

    void damagedEntryFails()
    {
        QFETCH(QString, entry);
        QVERIFY(load(QUrl(QStringLiteral("file:///wrapper/wrapper/index.html"))));
        const QString relative = entry.section(QLatin1Char('/'), 2);
        const QStringList reply = run(QString::fromLatin1(bytesScript).arg(relative)).toString().split('|');
        // The request fails, also when the damage shows only after the
        // answer started: it never passes for whole or cut short.
        QVERIFY2(reply.value(0) != QLatin1String("200"), qPrintable(reply.join('|')));
        // The handles that the damaged entries held serve the next requests.
        const QStringList next = xhr(QStringLiteral("app.js"));
        QCOMPARE(next.value(0), QStringLiteral("200"));
    }

    void missingEntryIsNotServed()
    {
        QVERIFY(load(QUrl(QStringLiteral("file:///wrapper/wrapper/index.html"))));
        const QStringList reply = xhr(QStringLiteral("missing.js"));
        QVERIFY2(reply.value(0) != QLatin1String("200"), qPrintable(reply.join('|')));
    }

    void unreadableEntryEndsTheProgram_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("script") << "foreign.js";
        QTest::newRow("media") << "media/foreign.mp3";
    }

    void unreadableEntryEndsTheProgram()
    {
        QFETCH(QString, name);
        // The handler ends the process, so the request is made in a child
        // run of this same test function.
        if (qEnvironmentVariableIsSet("QUORIN_UNREADABLE_ENTRY_CHILD")) {
            QVERIFY(load(QUrl(QStringLiteral("file:///wrapper/wrapper/index.html"))));
            xhr(name);
            QFAIL("the process should have ended on the unreadable entry");
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORIN_UNREADABLE_ENTRY_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("unreadableEntryEndsTheProgram:") + QTest::currentDataTag()});
        QVERIFY(child.waitForFinished(180000));
        const QByteArray errors = child.readAllStandardError();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit); // ended, not crashed
        QVERIFY2(child.exitCode() == 74, errors.constData());
        QVERIFY2(errors.contains("Archive error, code: "), errors.constData());
        QVERIFY2(errors.contains("cannot open file: wrapper/wrapper/" + name.toUtf8()), errors.constData());
    }

    void mediaIsServedFromOneTemporaryCopy()
    {
        const QUrl media(QStringLiteral("qelzip:/wrapper/wrapper/media/song.mp3"));
        load(media);
        const QUrl first = m_page->url();
        QVERIFY2(first.isLocalFile(), qPrintable(first.toString()));
        QVERIFY(first.toLocalFile().startsWith(QDir::tempPath()));
        QFile copy(first.toLocalFile());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("ID3 fake audio ") + QByteArray(5000, 'a'));

        load(QUrl(QStringLiteral("qelzip:/wrapper/wrapper/media/song.mp3?again=1")));
        QCOMPARE(m_page->url(), first);
    }

    void detachedContentIsNoLongerServed()
    {
        m_handler->detach();
        m_interceptor->detach();
        QVERIFY(!load(QUrl(QStringLiteral("qelzip:/wrapper/wrapper/index.html"))));
        QVERIFY(!load(QUrl(QStringLiteral("file:///wrapper/wrapper/index.html"))));
        // The archive and the content file copy may go now.
        m_contentFiles.reset();
        m_archive.reset();
        QVERIFY(!load(QUrl(QStringLiteral("qelzip:/wrapper/wrapper/app.js"))));
    }
};

int main(int argc, char** argv)
{
    registerContentScheme();
    QApplication app(argc, argv);
    TestWebContent test;
    return QTest::qExec(&test, argc, argv);
}

#include "web_content.moc"
