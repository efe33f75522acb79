// Starting the multimedia framework: the video sinks that draw straight to
// the display hardware leave the automatic choice, a rank the user gave one
// in the framework's environment variable wins, other sinks keep theirs, and
// callers on many threads at once all get the one start.

#include "platform/Platform.h"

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

} // namespace

class TestMediaFramework : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ranks_data();
    void ranks();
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

QTEST_GUILESS_MAIN(TestMediaFramework)
#include "tst_mediaframework.moc"
