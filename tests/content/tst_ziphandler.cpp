// The qelzip scheme handler's decisions over a real archive: what is replied,
// what is served as media, what fails, and what a detached handler does.

#include "ContentFixture.h"

#include "content/ZipArchiveAccessManager.h"
#include "content/ZipHandler.h"

#include <QtTest>


using namespace ContentFixture;

// Needed for the action to travel through addColumn() and QFETCH; it has to be at global scope.
Q_DECLARE_METATYPE(ZipHandler::Decision::Action)

class TestZipHandler : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests and not changed after initTestCase().
    EncryptedArchive m_archive;

private slots:
    void initTestCase()
    {
        // The contents are only short markers: three letters in intro.mp4 are no video, so the
        // media types expected below have to come from the names.
        QVERIFY(m_archive.create({
            {QStringLiteral("wrapper/wrapper/index.html"), "index"},
            {QStringLiteral("wrapper/wrapper/app.js"), "app"},
            {QStringLiteral("wrapper/wrapper/media/song.mp3"), "ID3"},
            {QStringLiteral("wrapper/wrapper/media/intro.mp4"), "mp4"},
            {QStringLiteral("wrapper/wrapper/LICENSE"), "text"},
            {QStringLiteral("wrapper/wrapper/a b#c.css"), "css"},
            {QStringLiteral("media/outside.mp3"), "ID3"},
        }));
    }

    // The entry column is the name the handler looked up, also when it was not found; the type is
    // filled in only for an entry that is held.
    void decide_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<ZipHandler::Decision::Action>("action");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("mime");

        using D = ZipHandler::Decision;
        QTest::newRow("page") << "qelzip:/wrapper/wrapper/index.html" << D::Reply << "wrapper/wrapper/index.html"
                              << "text/html";
        // Only the path names the entry: v=1&x=2 is dropped and wrapper/wrapper/app.js is looked
        // up.
        QTest::newRow("query plays no part") << "qelzip:/wrapper/wrapper/app.js?v=1&x=2" << D::Reply
                                             << "wrapper/wrapper/app.js" << "application/javascript";
        QTest::newRow("empty query") << "qelzip:/wrapper/wrapper/app.js?" << D::Reply << "wrapper/wrapper/app.js"
                                     << "application/javascript";
        // The path is decoded before the lookup, %20 to a space and %23 to #, which gives the name
        // a b#c.css as the archive holds it.
        QTest::newRow("encoded name") << "qelzip:/wrapper/wrapper/a%20b%23c.css" << D::Reply
                                      << "wrapper/wrapper/a b#c.css" << "text/css";
        // A name without an extension gives no type, so the general binary type stands in,
        // although the content is text.
        QTest::newRow("no extension") << "qelzip:/wrapper/wrapper/LICENSE" << D::Reply << "wrapper/wrapper/LICENSE"
                                      << "application/octet-stream";
        QTest::newRow("audio") << "qelzip:/wrapper/wrapper/media/song.mp3" << D::Media
                               << "wrapper/wrapper/media/song.mp3" << "audio/mpeg";
        QTest::newRow("video") << "qelzip:/wrapper/wrapper/media/intro.mp4?t=3" << D::Media
                               << "wrapper/wrapper/media/intro.mp4" << "video/mp4";
        // The choice of Media follows from the type and does not depend on the folder.
        QTest::newRow("media outside the wrapper") << "qelzip:/media/outside.mp3" << D::Media
                                                   << "media/outside.mp3" << "audio/mpeg";
        QTest::newRow("missing entry") << "qelzip:/wrapper/wrapper/missing.js" << D::NotFound
                                       << "wrapper/wrapper/missing.js" << "";
        QTest::newRow("other letter case") << "qelzip:/wrapper/wrapper/INDEX.HTML" << D::NotFound
                                           << "wrapper/wrapper/INDEX.HTML" << "";
        // Nothing is left of the path once its slash is taken off, so the name is empty and not
        // found.
        QTest::newRow("root") << "qelzip:/" << D::NotFound << "" << "";
        // The path would match a held entry, but the scheme is checked first, so not even the
        // entry's name is filled in.
        QTest::newRow("other scheme") << "file:///wrapper/wrapper/index.html" << D::NotFound << "" << "";
    }

    void decide()
    {
        QFETCH(QString, url);
        QFETCH(ZipHandler::Decision::Action, action);
        QFETCH(QString, entry);
        QFETCH(QString, mime);
        // A new handler for each row, so no row sees a state left by another.
        ZipHandler handler(m_archive.get(), nullptr);
        const ZipHandler::Decision decision = handler.decide(QUrl(url));
        QCOMPARE(decision.action, action);
        QCOMPARE(decision.entry, entry);
        QCOMPARE(decision.mimeName, mime);
    }

    // Once detached, the handler answers Aborted for a held and for a missing entry alike, so the
    // archive's answer plays no part any more. detach() may be called repeatedly.
    void detachedHandlerAborts()
    {
        ZipHandler handler(m_archive.get(), nullptr);
        handler.detach();
        handler.detach();
        QCOMPARE(handler.decide(QUrl("qelzip:/wrapper/wrapper/index.html")).action, ZipHandler::Decision::Aborted);
        QCOMPARE(handler.decide(QUrl("qelzip:/wrapper/wrapper/missing.js")).action, ZipHandler::Decision::Aborted);
    }

    // A null archive is accepted by the constructor and gives the same answer as a detached
    // handler.
    void handlerWithoutArchiveAborts()
    {
        ZipHandler handler(nullptr, nullptr);
        QCOMPARE(handler.decide(QUrl("qelzip:/wrapper/wrapper/index.html")).action, ZipHandler::Decision::Aborted);
    }
};

QTEST_MAIN(TestZipHandler)
#include "tst_ziphandler.moc"
