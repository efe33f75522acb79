// Sound end to end: the test page plays a WAV file from the contents folder
// to its end and records a short WAV file through "shellInterface". The
// machine has no sound card and no microphone: playback goes to GStreamer's
// fallback sink, and with openalsrc ranked out recording takes a silent test
// source.
#include "ProgramFixture.h"
#include "support/WavFile.h"

#include <QJsonArray>
#include <QtTest>

using namespace ProgramFixture;

class tst_Sound : public QObject
{
    Q_OBJECT

private slots:
    void playsAndRecordsThroughThePage();
};

namespace {

QStringList namesOf(const QJsonArray& events)
{
    QStringList names;
    for (const QJsonValue& event : events)
        names << event.toObject().value("name").toString();
    return names;
}

} // namespace

void tst_Sound::playsAndRecordsThroughThePage()
{
    auto runner = prepare({{"name", "sound"}, {"media", "sound/tone.wav"}, {"recording", "rec/note.wav"}});
    QVERIFY(runner);
    runner->setEnvironmentValue("GST_PLUGIN_FEATURE_RANK", "openalsrc:NONE");
    const QString contents = runner->dataHome() + "/Morthune/Quorin Tesvial/contents";
    QVERIFY(WavFile::writeTone(contents + "/sound/tone.wav", 800));
    QVERIFY(QDir().mkpath(contents + "/rec"));
    // URLs reach the page in their encoded form.
    const QString media = QUrl::fromLocalFile(contents + "/sound/tone.wav").toString(QUrl::FullyEncoded);
    const QString recording = QUrl::fromLocalFile(contents + "/rec/note.wav").toString(QUrl::FullyEncoded);

    QProcess* program = runner->start();

    const QJsonObject before = waitForReport(*runner, "mediaStatus").value("answer").toObject();
    QVERIFY2(!before.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(before.value("name").toString(), QStringLiteral("mediaStatusDone"));
    QCOMPARE(before.value("data").toObject().value("state").toInt(), 0);
    QCOMPARE(before.value("data").toObject().value("currentMedia").toString(), QString());

    const QJsonObject set = waitForReport(*runner, "setMediaStatus").value("answer").toObject();
    QCOMPARE(set.value("name").toString(), QStringLiteral("setMediaStatusDone"));

    // Played to its end: started, the end of the media, stopped, done.
    const QJsonArray played = waitForReport(*runner, "played").value("events").toArray();
    QVERIFY2(!played.isEmpty(), qPrintable(runner->logLines().join('\n')));
    const QStringList playNames = namesOf(played);
    QCOMPARE(playNames.count("playMediaStarted"), 1);
    QCOMPARE(playNames.last(), QStringLiteral("playMediaDone"));
    QVERIFY(!playNames.contains("playMediaError"));
    const int started = playNames.indexOf("playMediaStarted");
    QCOMPARE(played.at(started).toObject().value("data").toObject().value("currentMedia").toString(), media);
    QCOMPARE(played.last().toObject().value("data").toObject().value("media").toString(), media);
    bool ended = false;
    int positions = 0;
    for (const QJsonValue& event : played) {
        const QJsonObject data = event.toObject().value("data").toObject();
        ended = ended || data.value("status").toInt() == 7;
        positions += data.contains("position");
    }
    QVERIFY(ended);
    // The page's notification interval of 200 ms gives several positions.
    QVERIFY2(positions >= 2, qPrintable(QString::number(positions)));

    QCOMPARE(waitForReport(*runner, "initializePlugin").value("answer").toObject().value("name").toString(),
             QStringLiteral("initializePluginDone"));
    QCOMPARE(waitForReport(*runner, "settings").value("answer").toObject().value("name").toString(),
             QStringLiteral("setAudioRecordSettingsDone"));

    const QJsonObject settings = waitForReport(*runner, "readSettings").value("answer").toObject();
    QCOMPARE(settings.value("name").toString(), QStringLiteral("audioRecordSettingsDone"));
    QCOMPARE(settings.value("data").toObject().value("container").toString(), QStringLiteral("audio/x-wav"));
    QCOMPARE(settings.value("data").toObject().value("codec").toString(), QStringLiteral("audio/x-raw"));
    QVERIFY(settings.value("data").toObject().value("containers").toArray().contains("audio/x-wav"));

    // Recorded, stopped by the page, done.
    const QJsonObject recorded = waitForReport(*runner, "recorded");
    const QJsonArray events = recorded.value("events").toArray();
    QVERIFY2(!events.isEmpty(), qPrintable(runner->logLines().join('\n')));
    const QStringList recordNames = namesOf(events);
    QCOMPARE(recordNames.count("recordAudioStarted"), 1);
    QCOMPARE(recordNames.last(), QStringLiteral("recordAudioDone"));
    QVERIFY(!recordNames.contains("recordAudioError"));
    QCOMPARE(events.at(recordNames.indexOf("recordAudioStarted")).toObject().value("data").toObject().value("outputLocation").toString(), recording);
    QCOMPARE(events.last().toObject().value("data").toObject().value("outputLocation").toString(), recording);
    QCOMPARE(recorded.value("stop").toObject().value("name").toString(), QStringLiteral("setAudioRecordStatusDone"));
    const QJsonObject status = waitForReport(*runner, "recordStatus").value("answer").toObject();
    QCOMPARE(status.value("data").toObject().value("state").toInt(), 0);

    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);

    const WavFile::Info wav = WavFile::read(contents + "/rec/note.wav");
    QVERIFY2(wav.valid, qPrintable(wav.problem));
    QVERIFY(wav.dataBytes >= qint64(wav.sampleRate) * wav.channels * wav.bitsPerSample / 8 / 2);
}

QTEST_MAIN(tst_Sound)
#include "tst_sound.moc"
