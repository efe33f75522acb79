// The scheme handler's MIME and media decisions, and the clean-up of the data
// stream that it attaches to answered jobs.

#include "content/BaseHandler.h"

#include <QBuffer>
#include <QDataStream>
#include <QPointer>
#include <QtTest>

namespace {
// Runs a minimal concrete handler, whose request method does nothing, through two kinds of check.
// Data tables fix which MIME name a path gets and whether that name counts as audio or video; the
// paths are plain strings with no files behind them. The remaining tests follow a heap-allocated
// data stream kept as a raw pointer in an object's "stream" property, from explicit clean-up to
// clean-up set off by the object's destruction.
class Handler : public BaseHandler
{
public:
    void requestStarted(QWebEngineUrlRequestJob*) override {}
};
} // namespace

class TestBaseHandler : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs mime() once for each row here. The literals may stay plain because Qt Test
    // stores a const char* as a QString, which is the column type.
    void mime_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("media");
        QTest::newRow("html") << "wrapper/wrapper/index.html" << "text/html" << false;
        QTest::newRow("html in capitals") << "wrapper/wrapper/INDEX.HTML" << "text/html" << false;
        QTest::newRow("javascript") << "wrapper/wrapper/app.js" << "application/javascript" << false;
        QTest::newRow("module") << "wrapper/wrapper/app.mjs" << "application/javascript" << false;
        QTest::newRow("style sheet") << "wrapper/wrapper/site.css" << "text/css" << false;
        QTest::newRow("json") << "wrapper/wrapper/data.json" << "application/json" << false;
        QTest::newRow("svg image") << "wrapper/wrapper/logo.svg" << "image/svg+xml" << false;
        QTest::newRow("png image") << "wrapper/wrapper/logo.png" << "image/png" << false;
        QTest::newRow("font") << "wrapper/wrapper/font.woff2" << "font/woff2" << false;
        QTest::newRow("webassembly") << "wrapper/wrapper/engine.wasm" << "application/wasm" << false;
        QTest::newRow("mp3 audio") << "wrapper/wrapper/media/song.mp3" << "audio/mpeg" << true;
        QTest::newRow("wav audio") << "wrapper/wrapper/media/beep.wav" << "audio/x-wav" << true;
        QTest::newRow("ogg audio") << "wrapper/wrapper/media/a.ogg" << "audio/ogg" << true;
        QTest::newRow("m4a audio") << "wrapper/wrapper/media/a.m4a" << "audio/mp4" << true;
        QTest::newRow("mp4 video") << "wrapper/wrapper/media/intro.mp4" << "video/mp4" << true;
        QTest::newRow("mp4 video in capitals") << "wrapper/wrapper/media/INTRO.MP4" << "video/mp4" << true;
        QTest::newRow("webm video") << "wrapper/wrapper/media/clip.webm" << "video/webm" << true;
        // A path whose ending tells nothing still gets a name, the generic binary type, never an
        // empty string.
        QTest::newRow("no extension") << "wrapper/wrapper/LICENSE-data" << "application/octet-stream" << false;
        QTest::newRow("unknown extension") << "wrapper/wrapper/blob.qqq" << "application/octet-stream" << false;
        QTest::newRow("content is never examined") << "wrapper/wrapper/missing-file.mp3" << "audio/mpeg" << true;
    }

    void mime()
    {
        QFETCH(QString, path);
        QFETCH(QString, mime);
        QFETCH(bool, media);
        Handler handler;
        QCOMPARE(handler.mimeNameFor(path), mime);
        // Feeds the handler's own answer into the media check, so the two must agree: INTRO.MP4
        // gives video/mp4, which gives true.
        QCOMPARE(BaseHandler::isMediaMime(handler.mimeNameFor(path)), media);
    }

    void mediaNames_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("media");
        QTest::newRow("audio") << "audio/mpeg" << true;
        QTest::newRow("video") << "video/mp4" << true;
        QTest::newRow("capitals") << "VIDEO/MP4" << true;
        QTest::newRow("mixed case") << "Audio/Ogg" << true;
        QTest::newRow("text") << "text/html" << false;
        // The part before the slash decides: an Ogg name under application/ is not media, although
        // audio/ogg is.
        QTest::newRow("application") << "application/ogg" << false;
        QTest::newRow("empty") << "" << false;
    }

    void mediaNames()
    {
        QFETCH(QString, mime);
        QFETCH(bool, media);
        QCOMPARE(BaseHandler::isMediaMime(mime), media);
    }

    void cleanStreamDeletesTheStream()
    {
        Handler handler;
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QObject job;
        // Must be on the heap, since cleanStream() deletes it; deleting it here as well would free
        // it twice.
        auto* stream = new QDataStream(&buffer);
        job.setProperty("stream", QVariant::fromValue(static_cast<void*>(stream)));
        // The device is not the handler's to delete.
        handler.cleanStream(&job);
        QVERIFY(buffer.isOpen());
    }

    // Passes by returning without a crash. The three cases are a null job, a job without the
    // property, and a property that holds a string where a pointer is expected.
    void cleanStreamIgnoresWhatHoldsNoStream()
    {
        Handler handler;
        handler.cleanStream(nullptr);
        QObject plain;
        handler.cleanStream(&plain);
        QObject wrongType;
        wrongType.setProperty("stream", QStringLiteral("not a pointer"));
        handler.cleanStream(&wrongType);
    }

    void cleanStreamOnJobDestruction()
    {
        Handler handler;
        auto* buffer = new QBuffer;
        buffer->open(QIODevice::ReadOnly);
        QPointer<QBuffer> watched(buffer);
        auto* job = new QObject;
        job->setProperty("stream", QVariant::fromValue(static_cast<void*>(new QDataStream(buffer))));
        // The string-based connect looks the slot up at run time, so renaming cleanStream() would
        // still compile and only fail here with a warning. Both connections run directly inside
        // the job's destructor, in the order they were made: the stream goes before its device is
        // scheduled for deletion.
        connect(job, SIGNAL(destroyed(QObject*)), &handler, SLOT(cleanStream(QObject*)));
        connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
        delete job;
        // The stream went at once; the device goes on the next turn of the loop.
        QVERIFY(watched);
        // deleteLater() only posts an event, so the check has to spin the event loop until the
        // QPointer turns null.
        QTRY_VERIFY_WITH_TIMEOUT(!watched, 30000);
    }
};

QTEST_MAIN(TestBaseHandler)
#include "tst_basehandler.moc"
