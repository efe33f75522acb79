// Sound end to end: the test page plays a WAV file from the contents folder
// to its end and records a short WAV file through "shellInterface". The
// machine has no sound card and no microphone: playback goes to GStreamer's
// fallback sink, and with openalsrc ranked out recording takes a silent test
// source.
#include "ProgramFixture.h"
#include "support/WavFile.h"

#include <QJsonArray>
#include <QtTest>

#include <csignal>

using namespace ProgramFixture;

class tst_Sound : public QObject
{
    Q_OBJECT

private slots:
    void playsAndRecordsThroughThePage();
    void recordingAnswersAreTrue_data();
    void recordingAnswersAreTrue();
    void recordingsLeaveNothingBehind();
};

namespace {

QStringList namesOf(const QJsonArray& events)
{
    QStringList names;
    for (const QJsonValue& event : events)
        names << event.toObject().value("name").toString();
    return names;
}

// The number of entries of a folder below /proc/<pid>: "task" for the
// threads, "fd" for the open files.
int countOf(qint64 pid, const char* folder)
{
    return QDir(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(folder)))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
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

void tst_Sound::recordingAnswersAreTrue_data()
{
    QTest::addColumn<QString>("recordingCase");
    QTest::addColumn<QJsonArray>("refused");     // settings the page offers, each to be refused
    QTest::addColumn<QStringList>("answers");    // the page's answers in order: settings, then stops
    QTest::addColumn<QStringList>("done");       // recordings that end whole: rec/<uuid>.wav
    QTest::addColumn<QStringList>("failed");     // recordings answered with an error only, and no file
    QTest::addColumn<QString>("ending");         // "": the page stops and exits; "exit" 7; "SIGTERM"

    const QString wav = "setAudioRecordSettingsDone";
    const QString stopped = "setAudioRecordStatusDone";
    const QString refused = "setAudioRecordSettingsError";
    QTest::newRow("absurd channel counts and rates")
        << "absurdSettings"
        << QJsonArray{QJsonObject{{"channelCount", 64}}, QJsonObject{{"channelCount", 1000}},
                      QJsonObject{{"sampleRate", 2000000000}}, QJsonObject{{"channelCount", 0}}}
        << QStringList{wav, refused, refused, refused, refused, stopped} << QStringList{"kept"} << QStringList()
        << "";
    QTest::newRow("a stop after a replacing recording in one turn")
        << "stopAfterReplacing" << QJsonArray() << QStringList{wav, stopped} << QStringList{"a"}
        << QStringList{"b"} << "";
    QTest::newRow("two recordings in one turn")
        << "twoInOneTurn" << QJsonArray() << QStringList{wav, stopped} << QStringList{"b"} << QStringList() << "";
    QTest::newRow("a recording after a failed one")
        << "afterFailure" << QJsonArray() << QStringList{wav, stopped} << QStringList{"next"}
        << QStringList{"missing"} << "";
    // The recording waits while the one before completes its file.
    QTest::newRow("a pause of a waiting recording")
        << "pauseWhileWaiting" << QJsonArray() << QStringList{wav, stopped} << QStringList{"a"}
        << QStringList{"b"} << "";
    // 500 recordings, stops, pauses and resumes in a fixed random order.
    QTest::newRow("a storm of recording calls")
        << "storm" << QJsonArray() << QStringList{wav, stopped} << QStringList() << QStringList() << "";
    QTest::newRow("exitApplication while recording")
        << "endWhileRecording" << QJsonArray() << QStringList{wav} << QStringList{"end"} << QStringList()
        << "exit";
    QTest::newRow("SIGTERM while recording")
        << "endWhileRecording" << QJsonArray() << QStringList{wav} << QStringList{"end"} << QStringList()
        << "SIGTERM";
}

// Whatever the page does, every recording it asks for is answered, every
// "recordAudioStarted" and "recordAudioDone" stands for a whole recording at
// its location, nothing records after a stop was answered, a recording
// answered "recordAudioError" leaves no file, and no value of the page ends
// the program.
void tst_Sound::recordingAnswersAreTrue()
{
    QFETCH(QString, recordingCase);
    QFETCH(QJsonArray, refused);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, done);
    QFETCH(QStringList, failed);
    QFETCH(QString, ending);

    QJsonObject scenario{{"name", "recording"}, {"recordingCase", recordingCase}, {"refused", refused}};
    if (ending != "SIGTERM")
        scenario.insert("exitCode", ending == "exit" ? 7 : 0);
    auto runner = prepare(scenario);
    QVERIFY(runner);
    runner->setEnvironmentValue("GST_PLUGIN_FEATURE_RANK", "openalsrc:NONE");
    const QString contents = runner->dataHome() + "/Morthune/Quorin Tesvial/contents";
    QVERIFY(QDir().mkpath(contents + "/rec"));
    const auto fileOf = [&](const QString& uuid) { return contents + "/rec/" + uuid + ".wav"; };

    QProcess* program = runner->start();
    const QJsonObject report = waitForReport(*runner, "recording");
    QVERIFY2(!report.isEmpty(), qPrintable(runner->logLines().join('\n')));
    const QJsonArray events = report.value("events").toArray();
    // The page's answers and recording events in order, for failure messages.
    QStringList arrivals;
    QJsonArray all = report.value("answers").toArray();
    for (const QJsonValue& value : events)
        all.append(value);
    for (const QJsonValue& value : all) {
        const QJsonObject event = value.toObject();
        arrivals << event.value("name").toString() + ' ' + event.value("uuid").toString()
                        + (event.contains("state") ? " state " + QString::number(event.value("state").toInt()) : "");
    }
    const QByteArray details = arrivals.join(", ").toUtf8();

    QStringList answerNames;
    for (const QJsonValue& answer : report.value("answers").toArray())
        answerNames << answer.toObject().value("name").toString();
    QVERIFY2(answerNames == answers, details.constData());

    // Per recording: the answers in order, and nothing starts after a stop was answered.
    QMap<QString, QStringList> answered;
    bool stopAnswered = false;
    for (const QJsonValue& value : events) {
        const QJsonObject event = value.toObject();
        const QString name = event.value("name").toString();
        stopAnswered = stopAnswered || name == "stopAnswered";
        if (name.startsWith("recordAudio"))
            answered[event.value("uuid").toString()] << name;
        QVERIFY2(!(stopAnswered && name == "recordAudioStarted"), details.constData());
    }
    for (auto it = answered.cbegin(); it != answered.cend(); ++it) {
        const QStringList& names = it.value();
        QVERIFY2(!it.key().isEmpty(), details.constData());
        if (names.contains("recordAudioError")) {
            // A recording that never was: one error, nothing else.
            QVERIFY2(names == QStringList{"recordAudioError"}, details.constData());
        } else if (ending.isEmpty()) {
            QVERIFY2((names == QStringList{"recordAudioStarted", "recordAudioDone"}), details.constData());
        } else {
            QVERIFY2(names == QStringList{"recordAudioStarted"}, details.constData());
        }
    }
    // A recording's recorder changes state only once the recordings asked
    // for before it have ended.
    const QJsonArray issued = report.value("issued").toArray();
    QSet<QString> endedSoFar;
    for (const QJsonValue& value : events) {
        const QJsonObject event = value.toObject();
        const QString name = event.value("name").toString();
        const QString uuid = event.value("uuid").toString();
        if (name == "recordAudioDone" || name == "recordAudioError")
            endedSoFar.insert(uuid);
        if (name != "audioRecordStatusChanged" || !event.contains("state") || uuid.isEmpty())
            continue;
        for (const QJsonValue& earlier : issued) {
            if (earlier.toString() == uuid)
                break;
            QVERIFY2(endedSoFar.contains(earlier.toString()),
                     qPrintable(uuid + " before " + earlier.toString() + " ended: " + details));
        }
    }
    for (const QJsonValue& uuid : issued)
        QVERIFY2(answered.contains(uuid.toString()), qPrintable(uuid.toString() + " unanswered: " + details));
    for (const QString& uuid : failed)
        QVERIFY2(answered.value(uuid) == QStringList{"recordAudioError"}, details.constData());
    for (const QString& uuid : done)
        QVERIFY2(answered.value(uuid).contains("recordAudioStarted"), details.constData());
    if (ending.isEmpty())
        QCOMPARE(report.value("status").toObject().value("data").toObject().value("state").toInt(), 0);

    if (ending == "SIGTERM")
        QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), ending == "exit" ? 7 : 0);

    // Each recording that was started or done is a whole WAV file with
    // sound; one that failed left no file.
    for (auto it = answered.cbegin(); it != answered.cend(); ++it) {
        if (it.value().contains("recordAudioError")) {
            QVERIFY2(!QFileInfo::exists(fileOf(it.key())), qPrintable(it.key()));
            continue;
        }
        const WavFile::Info wav = WavFile::read(fileOf(it.key()));
        QVERIFY2(wav.valid, qPrintable(it.key() + ": " + wav.problem));
        QVERIFY2(wav.dataBytes > 0, qPrintable(it.key()));
    }
    // Nothing else was left in the folder.
    for (const QFileInfo& file : QDir(contents + "/rec").entryInfoList(QDir::Files)) {
        const QStringList& names = answered.value(file.completeBaseName());
        QVERIFY2(!names.isEmpty() && !names.contains("recordAudioError"),
                 qPrintable(file.fileName() + " left for " + names.join(',')));
    }
}

// What a recording takes from the system it gives back: after hundreds of
// recordings, of each way a recording ends, the program holds as many
// threads and open files as after the first twenty.
void tst_Sound::recordingsLeaveNothingBehind()
{
    const int first = 20;
    const int count = 200;
    auto runner = prepare({{"name", "manyRecordings"}});
    QVERIFY(runner);
    const QString goFile = runner->programDir() + "/go";
    QVERIFY(runner->writeFile(
        "scenario.json",
        QJsonDocument(QJsonObject{{"name", "manyRecordings"}, {"first", first}, {"count", count}, {"goFile", goFile}})
            .toJson()));
    runner->setEnvironmentValue("GST_PLUGIN_FEATURE_RANK", "openalsrc:NONE");
    QVERIFY(QDir().mkpath(runner->dataHome() + "/Morthune/Quorin Tesvial/contents/rec"));

    QProcess* program = runner->start();
    const qint64 pid = program->processId();
    QMap<int, QPair<int, int>> held; // recordings made: threads, open files
    for (const int made : {first, count}) {
        const QString step = "measure-" + QString::number(made);
        QVERIFY2(!waitForReport(*runner, step, 300000).isEmpty(), qPrintable(runner->logLines().join('\n')));
        held.insert(made, {countOf(pid, "task"), countOf(pid, "fd")});
        QVERIFY(runner->writeFile("go-" + QString::number(made), "go"));
    }
    const QJsonObject recordings = waitForReport(*runner, "recordings");
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);

    const QByteArray measured = QStringLiteral("threads %1 -> %2, open files %3 -> %4; %5")
                                    .arg(held[first].first)
                                    .arg(held[count].first)
                                    .arg(held[first].second)
                                    .arg(held[count].second)
                                    .arg(QString::fromUtf8(QJsonDocument(recordings).toJson(QJsonDocument::Compact)))
                                    .toUtf8();
    qInfo("%s", measured.constData());
    QVERIFY2(recordings.value("unanswered").toArray().isEmpty(), measured.constData());
    // Each kind of recording ended as it should: stopped once started and
    // replaced once started are done, stopped at once failed.
    const QJsonObject outcomes = recordings.value("outcomes").toObject();
    QVERIFY2(outcomes.value("recordAudioDone").toInt() + outcomes.value("recordAudioError").toInt() == count,
             measured.constData());
    QVERIFY2(outcomes.value("recordAudioDone").toInt() >= count / 2, measured.constData());
    // A few threads of the web engine and the media framework come and go.
    const int margin = 10;
    QVERIFY2(held[count].first <= held[first].first + margin, measured.constData());
    QVERIFY2(held[count].second <= held[first].second + margin, measured.constData());
}

QTEST_MAIN(tst_Sound)
#include "tst_sound.moc"
