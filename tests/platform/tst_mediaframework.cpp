// Starting the multimedia framework: the video sinks that draw straight to
// the display hardware leave the automatic choice, a rank the user gave one
// in the framework's environment variable wins, other sinks keep theirs, and
// callers on many threads at once all get the one start. Before a recording:
// while no sound server answers, the sound server's source leaves the
// automatic choice, and asking leaves nothing behind.

#include "platform/Platform.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QtConcurrent>
#include <QtTest>

#include <gst/gst.h>

namespace {

// The rank of a registered feature; -1 when this machine lacks it.
int rankOf(const char* name)
{
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name);
    if (!feature)
        return -1;
    const int rank = int(gst_plugin_feature_get_rank(feature));
    gst_object_unref(feature);
    return rank;
}

// Entries of a folder below /proc/self: "task" for threads, "fd" for open files.
int countOf(const char* folder)
{
    return QDir(QStringLiteral("/proc/self/") + QLatin1String(folder))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

} // namespace

class TestMediaFramework : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ranks_data();
    void ranks();
    void audioCaptureWithoutSoundServer_data();
    void audioCaptureWithoutSoundServer();
};

void TestMediaFramework::initTestCase()
{
    // The user's own rank for one of the hardware sinks, read at start.
    qputenv("GST_PLUGIN_FEATURE_RANK", "fakevideosink:MARGINAL, dfbvideosink:PRIMARY");
    QList<QFuture<bool>> starts;
    for (int i = 0; i < 8; ++i)
        starts << QtConcurrent::run(&Platform::prepareMediaFramework);
    for (QFuture<bool>& start : starts)
        QVERIFY(start.result());
    QVERIFY(gst_is_initialized());
    QVERIFY(Platform::prepareMediaFramework());
}

void TestMediaFramework::ranks_data()
{
    QTest::addColumn<QByteArray>("sink");
    QTest::addColumn<int>("rank");
    QTest::newRow("DRM/KMS sink left out") << QByteArray("kmssink") << int(GST_RANK_NONE);
    QTest::newRow("rank set by the user wins") << QByteArray("dfbvideosink") << int(GST_RANK_PRIMARY);
    QTest::newRow("user's rank of another sink") << QByteArray("fakevideosink") << int(GST_RANK_MARGINAL);
    QTest::newRow("window sink keeps its rank") << QByteArray("waylandsink") << int(GST_RANK_MARGINAL);
}

void TestMediaFramework::ranks()
{
    QFETCH(QByteArray, sink);
    QFETCH(int, rank);
    if (rankOf(sink.constData()) < 0)
        QSKIP("this machine has no such sink");
    QCOMPARE(rankOf(sink.constData()), rank);
}

void TestMediaFramework::audioCaptureWithoutSoundServer_data()
{
    QTest::addColumn<QString>("server"); // "": a socket nobody listens on
    QTest::addColumn<QByteArray>("userRanks");
    QTest::addColumn<int>("rank"); // -1: the source's own

    QTest::newRow("nobody listens") << "" << QByteArray() << int(GST_RANK_NONE);
    QTest::newRow("a server that hangs up") << "hangs up" << QByteArray() << int(GST_RANK_NONE);
    QTest::newRow("rank set by the user wins") << "" << QByteArray("pulsesrc:SECONDARY") << -1;
}

void TestMediaFramework::audioCaptureWithoutSoundServer()
{
    QFETCH(QString, server);
    QFETCH(QByteArray, userRanks);
    QFETCH(int, rank);
    const int ownRank = rankOf("pulsesrc");
    if (ownRank < 0)
        QSKIP("this machine has no sound server source");
    if (rank < 0)
        rank = ownRank;

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString socket = folder.filePath("native");
    QLocalServer listener;
    if (!server.isEmpty()) {
        QVERIFY(listener.listen(socket));
        connect(&listener, &QLocalServer::newConnection, &listener, [&] {
            while (QLocalSocket* peer = listener.nextPendingConnection())
                peer->abort();
        });
    }
    const QByteArray savedServer = qgetenv("PULSE_SERVER");
    const QByteArray savedRanks = qgetenv("GST_PLUGIN_FEATURE_RANK");
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    qputenv("GST_PLUGIN_FEATURE_RANK", userRanks);
    const auto restore = qScopeGuard([&] {
        qputenv("PULSE_SERVER", savedServer);
        qputenv("GST_PLUGIN_FEATURE_RANK", savedRanks);
        Platform::prepareAudioCapture();
    });

    // The hanging up is answered on this thread's event loop.
    QFuture<bool> asked = QtConcurrent::run(&Platform::prepareAudioCapture);
    QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), 10000);
    QVERIFY(!asked.result());
    QCOMPARE(rankOf("pulsesrc"), rank);

    // Asking again and again leaves no thread and no open file behind.
    const int threads = countOf("task");
    const int files = countOf("fd");
    for (int i = 0; i < 20; ++i) {
        asked = QtConcurrent::run(&Platform::prepareAudioCapture);
        QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), 10000);
    }
    QCOMPARE(countOf("fd"), files);
    QCOMPARE(countOf("task"), threads);
}

QTEST_GUILESS_MAIN(TestMediaFramework)
#include "tst_mediaframework.moc"
