// Audio recording on the dispatcher's real recorder (Qt Multimedia over
// GStreamer). The machine has no microphone: with openalsrc ranked out the
// recorder's automatic source falls back to a silent test source, so real WAV
// files are written.
#include <QtTest>

#include <QAudioRecorder>
#include <memory>

#include "bridge/JSInterface.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"
#include "support/FileSizeLimit.h"
#include "support/ReplyRecorder.h"
#include "support/TestFiles.h"
#include "support/WavFile.h"

namespace {
// Set before the application object and GStreamer start.
const bool sourceRanked = qputenv("GST_PLUGIN_FEATURE_RANK", "openalsrc:NONE");
} // namespace

using Request = std::function<void(JSInterface&, const QString& uuid)>;
// Makes std::function storable in a QVariant, which addColumn and QFETCH need; a data row can then
// carry the call to make and not just its arguments.
Q_DECLARE_METATYPE(Request)

class AudioRecordingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestsBeforeInitialisation_data();
    void requestsBeforeInitialisation();
    void initialiseTwice();
    void recordsAWavBelowTheContentsFolder();
    void secondRecordingTakesTheRecorderOver();
    void onlyTheLastOfQuickRecordingsStarts();
    void pauseAndResume();
    void requestsWhileWaiting_data();
    void requestsWhileWaiting();
    void nothingToResumeAfterTheEnd_data();
    void nothingToResumeAfterTheEnd();
    void unwritableLocation();
    void finishingCompletesTheFile();
    void fullDisk();
    void soundServerInputWithoutServer();
    void qualityNames_data();
    void qualityNames();
    void settings_data();
    void settings();
    void status_data();
    void status();

private:
    int indexOf(const QString& name, const QString& uuid) const;
    // Initialises the plugin and chooses WAV.
    void initialiseForWav();
    // Waits until the recording `uuid` has recorded some time.
    void waitForSound(const QString& uuid);
    // Looked up at each call and not kept, because the dispatcher has no recorder until the plugin
    // is initialised; before that the result is null.
    QAudioRecorder* audioRecorder() const { return dispatcher->findChild<QAudioRecorder*>(); }

    QTemporaryDir contents;
    // The reply recorder is built on the dispatcher's pointer, so it is created after the
    // dispatcher and destroyed before it.
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<ReplyRecorder> recorder;
};

// Runs once, before the tests. Relative locations such as "rec/note.wav" are resolved against
// "contentsPath", so it has to point at the temporary folder before a dispatcher gets a request. A
// failure here makes Qt Test skip the test functions, which is right if the environment variable
// could not be set: the silent test source could not be counted on.
void AudioRecordingTest::initTestCase()
{
    QVERIFY(sourceRanked);
    QVERIFY(contents.isValid());
    Singleton<PathsManager>::instance().set(QStringLiteral("contentsPath"), contents.path());
    QVERIFY(QDir(contents.path()).mkpath("rec"));
}

void AudioRecordingTest::init()
{
    // Each test finds the recordings' folder empty.
    QDir folder(contents.filePath("rec"));
    // removeRecursively deletes the folder itself too, so it is made again; the recorder would not
    // create it, and a recording into it would fail.
    QVERIFY(folder.removeRecursively() && folder.mkpath("."));
    // Qt Test calls init() before each data row as well, so every row starts with a plugin that is
    // not initialised and with no replies.
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    recorder = std::make_unique<ReplyRecorder>(dispatcher.get());
}

void AudioRecordingTest::cleanup()
{
    // The replies are printed while the recorder still holds them; a timeout alone would not tell
    // which answer came instead.
    if (QTest::currentTestFailed()) {
        for (const auto& reply : recorder->replies)
            qDebug() << reply.first << reply.second;
    }
    recorder.reset();
    dispatcher.reset();
}

// Gives the place of the first reply with this name and "uuid", or -1 if there is none. The tests
// use it to ask whether an answer came and, by comparing two places, which came first. A clear()
// of the recorder makes places found earlier meaningless.
int AudioRecordingTest::indexOf(const QString& name, const QString& uuid) const
{
    for (int i = 0; i < recorder->replies.size(); ++i) {
        const auto& reply = recorder->replies.at(i);
        if (reply.first == name && reply.second.value("uuid").toString() == uuid)
            return i;
    }
    return -1;
}

// Both requests are answered before the calls return, so the last reply can be compared without
// waiting. Container and codec are set explicitly because the tests read the result back with
// WavFile.
void AudioRecordingTest::initialiseForWav()
{
    dispatcher->initializePlugin("init", "AudioRecorder", {});
    QCOMPARE(recorder->last(), (ReplyRecorder::Reply{"initializePluginDone", {{"uuid", "init"}}}));
    dispatcher->setAudioRecordSettings("wav", {{"container", "audio/x-wav"}, {"codec", "audio/x-raw"}});
    QCOMPARE(recorder->last(), (ReplyRecorder::Reply{"setAudioRecordSettingsDone", {{"uuid", "wav"}}}));
}

// Waits for a status event of this recording with a duration of 300 ms or more: 250 goes on
// waiting, 300 ends it. An event without "duration" reads as 0 and does not count. Replies already
// recorded are searched too, so a test that needs new sound has to clear the recorder first.
void AudioRecordingTest::waitForSound(const QString& uuid)
{
    const auto recorded = [&] {
        for (const auto& reply : recorder->replies) {
            if (reply.first == "audioRecordStatusChanged" && reply.second.value("uuid").toString() == uuid
                && reply.second.value("duration").toLongLong() >= 300)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(recorded(), 30000);
}

// Requests made of a recorder that does not exist yet. Those that would change something are
// refused; the two that only read are still answered "Done", with the values of an idle,
// unavailable recorder, so the page finds the same keys as after the initialisation.
void AudioRecordingTest::requestsBeforeInitialisation_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QVariantMap>("expected"); // besides "uuid"

    QTest::newRow("recordAudio")
        << Request([](JSInterface& d, const QString& u) { d.recordAudio(u, "rec/early.wav"); }) << "recordAudioError"
        << QVariantMap{{"code", 1},
                       {"errorString",
                        "The audio recorder is not initialised; initialise the plugin \"AudioRecorder\" first."},
                       {"outputLocation", QUrl()}};
    QTest::newRow("setAudioRecordSettings")
        << Request([](JSInterface& d, const QString& u) { d.setAudioRecordSettings(u, {{"codec", "audio/x-raw"}}); })
        << "setAudioRecordSettingsError" << QVariantMap();
    QTest::newRow("setAudioRecordStatus")
        << Request([](JSInterface& d, const QString& u) { d.setAudioRecordStatus(u, {{"state", 1}}); })
        << "setAudioRecordStatusError" << QVariantMap();
    QTest::newRow("audioRecordStatus")
        << Request([](JSInterface& d, const QString& u) { d.audioRecordStatus(u); }) << "audioRecordStatusDone"
        << QVariantMap{{"duration", qlonglong(0)}, {"state", 0}, {"status", int(QMediaRecorder::UnavailableStatus)},
                       {"volume", 1.0}, {"isMuted", false}, {"outputLocation", QUrl()}};
    QTest::newRow("audioRecordSettings")
        << Request([](JSInterface& d, const QString& u) { d.audioRecordSettings(u); }) << "audioRecordSettingsDone"
        << QVariantMap{{"defaultAudioInput", QString()}, {"audioInput", QString()}, {"codec", QString()},
                       {"container", QString()}, {"isAvailable", false}, {"codecs", QStringList()},
                       {"codecDescriptions", QStringList()}, {"containers", QStringList()},
                       {"containerDescriptions", QStringList()}, {"audioInputs", QStringList()},
                       {"audioInputsDescriptions", QStringList()}};
}

void AudioRecordingTest::requestsBeforeInitialisation()
{
    QFETCH(Request, request);
    QFETCH(QString, answer);
    QFETCH(QVariantMap, expected);

    expected.insert("uuid", "early");
    // Not just silenced: Qt Test fails the test if an announced message does not come, so the
    // warning is part of what is checked.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("before the plugin \"AudioRecorder\" was initialised"));
    request(*dispatcher, "early");
    QCOMPARE(recorder->replies.size(), 1);
    QCOMPARE(recorder->last().first, answer);
    QCOMPARE(recorder->last().second, expected);

    // Nothing was made: no recorder, no file.
    QVERIFY(!audioRecorder());
    QVERIFY(!QFile::exists(contents.filePath("rec/early.wav")));
}

// A second initialisation is refused with a code and must leave the first recorder in place: the
// same pointer, and still the only recorder below the dispatcher.
void AudioRecordingTest::initialiseTwice()
{
    dispatcher->initializePlugin("a", "AudioRecorder", {});
    QAudioRecorder* first = audioRecorder();
    QVERIFY(first);
    dispatcher->initializePlugin("b", "AudioRecorder", {{"ignored", true}});
    QCOMPARE(recorder->replies.size(), 2);
    QCOMPARE(recorder->replies.at(0), (ReplyRecorder::Reply{"initializePluginDone", {{"uuid", "a"}}}));
    QCOMPARE(recorder->replies.at(1), (ReplyRecorder::Reply{"initializePluginFail", {{"uuid", "b"}, {"code", 608}}}));
    QCOMPARE(dispatcher->findChildren<QAudioRecorder*>().size(), 1);
    QCOMPARE(audioRecorder(), first);
}

void AudioRecordingTest::recordsAWavBelowTheContentsFolder()
{
    initialiseForWav();
    const QString path = contents.filePath("rec/note.wav");
    const QUrl location = QUrl::fromLocalFile(path);

    // Start and end come through the event loop, so they are waited for; the answers to
    // setAudioRecordStatus are there when the call returns and are checked at once.
    dispatcher->recordAudio("r1", "rec/note.wav");
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioStarted", "r1") >= 0, 30000);
    QCOMPARE(recorder->replies.at(indexOf("recordAudioStarted", "r1")).second,
             (QVariantMap{{"uuid", "r1"}, {"outputLocation", location}}));
    waitForSound("r1");

    dispatcher->setAudioRecordStatus("stop", {{"state", 0}});
    QVERIFY(indexOf("setAudioRecordStatusDone", "stop") >= 0);
    // The stop is accepted at once, but "recordAudioDone" follows only later, when the file is
    // complete; reading the file earlier could find it unfinished.
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioDone", "r1") >= 0, 30000);
    QCOMPARE(recorder->replies.at(indexOf("recordAudioDone", "r1")).second,
             (QVariantMap{{"uuid", "r1"}, {"outputLocation", location}}));
    QCOMPARE(recorder->named("recordAudioError").size(), 0);

    const WavFile::Info wav = WavFile::read(path);
    QVERIFY2(wav.valid, qPrintable(wav.problem));
    QCOMPARE(wav.format, 1);
    QVERIFY(wav.channels >= 1);
    // Rate and channels must be positive, or the bound below could be zero and an empty file would
    // pass. At 44100 Hz with 2 channels of 16 bits, a second takes 44100 * 2 * 16 / 8 = 176400
    // bytes, and 3/10 of that is 52920. The qint64 cast makes the whole product 64 bits wide.
    QVERIFY(wav.sampleRate > 0);
    // At least the 300 ms that the recorder reported.
    QVERIFY2(wav.dataBytes >= qint64(wav.sampleRate) * wav.channels * wav.bitsPerSample / 8 * 3 / 10,
             qPrintable(QString::number(wav.dataBytes)));

    // Later status events carry an empty "uuid".
    recorder->clear();
    // The recording is over, so the change belongs to none: the event comes first, carrying just
    // the id key and the changed volume, then the answer to the request.
    dispatcher->setAudioRecordStatus("v", {{"volume", 0.5}});
    QCOMPARE(recorder->replies.size(), 2);
    QCOMPARE(recorder->replies.at(0).first, QStringLiteral("audioRecordStatusChanged"));
    QCOMPARE(recorder->replies.at(0).second.keys(), (QStringList{"uuid", "volume"}));
    QVERIFY(recorder->replies.at(0).second.value("uuid").isNull());
    QCOMPARE(recorder->replies.at(1), (ReplyRecorder::Reply{"setAudioRecordStatusDone", {{"uuid", "v"}}}));
}

// The recorder serves one recording at a time. A new request ends the running one, which is
// completed and answered "recordAudioDone" before the new one is reported as started, and both
// files must be whole.
void AudioRecordingTest::secondRecordingTakesTheRecorderOver()
{
    initialiseForWav();
    dispatcher->recordAudio("first", contents.filePath("rec/first.wav"));
    waitForSound("first");
    dispatcher->recordAudio("second", "rec/second.wav");
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioStarted", "second") >= 0, 30000);

    const int firstDone = indexOf("recordAudioDone", "first");
    QVERIFY(firstDone >= 0);
    QVERIFY(firstDone < indexOf("recordAudioStarted", "second"));
    waitForSound("second");
    dispatcher->setAudioRecordStatus("stop", {{"state", 0}});
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioDone", "second") >= 0, 30000);
    QVERIFY(WavFile::read(contents.filePath("rec/first.wav")).valid);
    QVERIFY(WavFile::read(contents.filePath("rec/second.wav")).valid);
}

// Three requests, of which the middle one never gets its turn: the waiting place goes to the
// latest request, and the one pushed out is answered with an error and leaves no file.
void AudioRecordingTest::onlyTheLastOfQuickRecordingsStarts()
{
    initialiseForWav();
    dispatcher->recordAudio("a", "rec/a.wav");
    waitForSound("a");
    // While "a" is being finished, "b" is replaced by "c" before it started.
    dispatcher->recordAudio("b", "rec/b.wav");
    dispatcher->recordAudio("c", "rec/c.wav");
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioStarted", "c") >= 0, 30000);
    // Stopped only once it records: a stop while it is still starting leaves
    // no sound in the file.
    waitForSound("c");
    dispatcher->setAudioRecordStatus("stop", {{"state", 0}});
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioDone", "c") >= 0, 30000);

    QVERIFY(indexOf("recordAudioDone", "a") >= 0);
    const auto b = recorder->withUuid("b");
    QCOMPARE(b.size(), 1);
    QCOMPARE(b.first().first, QStringLiteral("recordAudioError"));
    QVERIFY(!b.first().second.value("errorString").toString().isEmpty());
    // The error names the file that recording would have made.
    QCOMPARE(b.first().second.value("outputLocation").toUrl(), QUrl::fromLocalFile(contents.filePath("rec/b.wav")));
    QVERIFY(!QFileInfo::exists(contents.filePath("rec/b.wav")));
    QVERIFY(WavFile::read(contents.filePath("rec/c.wav")).valid);
}

// Pausing and resuming stay within one recording: no second "recordAudioStarted", no
// "recordAudioDone" before the stop, and one whole file at the end.
void AudioRecordingTest::pauseAndResume()
{
    initialiseForWav();
    dispatcher->recordAudio("r", "rec/paused.wav");
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioStarted", "r") >= 0, 30000);

    // Dropping the earlier replies makes waitForSound depend on events sent after this point, and
    // leaves the state changes caused by the requests below as the only ones to collect.
    recorder->clear();
    dispatcher->setAudioRecordStatus("pause", {{"state", 2}});
    QVERIFY(indexOf("setAudioRecordStatusDone", "pause") >= 0);
    dispatcher->setAudioRecordStatus("resume", {{"state", 1}});
    QVERIFY(indexOf("setAudioRecordStatusDone", "resume") >= 0);
    waitForSound("r");
    QCOMPARE(recorder->named("recordAudioStarted").size(), 0);
    QCOMPARE(recorder->named("recordAudioDone").size(), 0);

    dispatcher->setAudioRecordStatus("stop", {{"state", 0}});
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioDone", "r") >= 0, 30000);
    QList<int> states;
    // Events that report only a duration or a volume have no "state" and are passed over. The rest
    // must be paused, recording, stopped, each once: 2, 1, 0.
    for (const auto& reply : recorder->replies) {
        if (reply.first == "audioRecordStatusChanged" && reply.second.contains("state"))
            states << reply.second.value("state").toInt();
    }
    QCOMPARE(states, (QList<int>{2, 1, 0}));
    QCOMPARE(recorder->named("recordAudioStarted").size(), 0);
    QCOMPARE(recorder->named("recordAudioError").size(), 0);
    QVERIFY(WavFile::read(contents.filePath("rec/paused.wav")).valid);
}

// A pause or resume is refused while "b" waits, and the refusal answers the whole request even if
// a volume comes with it. A volume alone, or an empty map, is accepted.
void AudioRecordingTest::requestsWhileWaiting_data()
{
    QTest::addColumn<QVariantMap>("request"); // setAudioRecordStatus while "b" waits
    QTest::addColumn<QString>("answer");

    QTest::newRow("pause") << QVariantMap{{"state", 2}} << "setAudioRecordStatusError";
    QTest::newRow("resume") << QVariantMap{{"state", 1}} << "setAudioRecordStatusError";
    QTest::newRow("pause, then volume") << QVariantMap{{"state", 2}, {"volume", 0.5}} << "setAudioRecordStatusError";
    QTest::newRow("volume") << QVariantMap{{"volume", 0.5}} << "setAudioRecordStatusDone";
    QTest::newRow("nothing") << QVariantMap() << "setAudioRecordStatusDone";
}

// A recording that waits while the one before completes its file is started
// by nothing but its turn: a pause, resume or status request, then a stop, in
// one go, leave it unstarted, answered "recordAudioError", and without a file.
void AudioRecordingTest::requestsWhileWaiting()
{
    QFETCH(QVariantMap, request);
    QFETCH(QString, answer);

    initialiseForWav();
    dispatcher->recordAudio("a", "rec/a.wav");
    waitForSound("a");
    // The calls from here to the stop follow each other without a wait, to keep "a" from
    // completing its file in between and so keep "b" waiting through all of them.
    dispatcher->recordAudio("b", "rec/b.wav");
    // "a" completes its file later: "b" waits.
    QCOMPARE(indexOf("recordAudioDone", "a"), -1);

    // Answer and status are copied now, while "b" waits, and compared at the end: the stop below
    // adds replies, and last() would then give another one.
    dispatcher->setAudioRecordStatus("request", request);
    const QList<ReplyRecorder::Reply> answered = recorder->withUuid("request");
    dispatcher->audioRecordStatus("status");
    const QVariantMap status = recorder->last().second;
    dispatcher->setAudioRecordStatus("stop", {{"state", 0}});
    // The stop is accepted even though "b" never recorded; it ends the waiting of "b", while "a"
    // goes on to complete its file.
    QCOMPARE(recorder->withUuid("stop"), (QList<ReplyRecorder::Reply>{{"setAudioRecordStatusDone", {{"uuid", "stop"}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioDone", "a") >= 0, 30000);
    // Time for a recorder that was started all the same to show it.
    QTest::qWait(500);

    QVERIFY2(!QFileInfo::exists(contents.filePath("rec/b.wav")),
             qPrintable(WavFile::read(contents.filePath("rec/b.wav")).problem));
    // Of "b" only its error and the volume it was given: its recorder never
    // changed state or status.
    QStringList answers;
    for (const auto& reply : recorder->withUuid("b")) {
        QVERIFY2(!reply.second.contains("state") && !reply.second.contains("status"), qPrintable(reply.first));
        if (reply.first.startsWith("recordAudio"))
            answers << reply.first;
    }
    QCOMPARE(answers, QStringList{"recordAudioError"});
    QCOMPARE(audioRecorder()->state(), QMediaRecorder::StoppedState);
    const WavFile::Info wav = WavFile::read(contents.filePath("rec/a.wav"));
    QVERIFY2(wav.valid, qPrintable(wav.problem));
    // A recording that waits is neither paused nor recording.
    QCOMPARE(status.value("state").toInt(), int(QMediaRecorder::StoppedState));
    // The location is already that of "b", although "a" is the one still being completed.
    QCOMPARE(status.value("outputLocation").toUrl(), QUrl::fromLocalFile(contents.filePath("rec/b.wav")));
    QCOMPARE(answered, (QList<ReplyRecorder::Reply>{{answer, {{"uuid", "request"}}}}));
}

void AudioRecordingTest::nothingToResumeAfterTheEnd_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("resume") << int(QMediaRecorder::RecordingState);
    QTest::newRow("pause") << int(QMediaRecorder::PausedState);
}

// Once a recording has ended, a resume or a pause has no recording to act on:
// it is refused, and the recorder writes no file for it, least of all over the
// file just completed.
void AudioRecordingTest::nothingToResumeAfterTheEnd()
{
    QFETCH(int, state);

    initialiseForWav();
    const QString path = contents.filePath("rec/ended.wav");
    dispatcher->recordAudio("r", "rec/ended.wav");
    waitForSound("r");
    dispatcher->setAudioRecordStatus("stop", {{"state", 0}});
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioDone", "r") >= 0, 30000);
    // Kept to compare byte for byte: a recorder started again on the same location would overwrite
    // the file, and the result could still be a valid WAV.
    const QByteArray recorded = TestFiles::readFile(path);
    QVERIFY(WavFile::read(path).valid);

    recorder->clear();
    dispatcher->setAudioRecordStatus("again", {{"state", state}});
    // Read before the stop below, which would bring a wrongly started recorder back to the stopped
    // state and hide it.
    const QMediaRecorder::State after = audioRecorder()->state();
    dispatcher->setAudioRecordStatus("stop", {{"state", 0}});
    QTest::qWait(500);
    QCOMPARE(TestFiles::readFile(path), recorded);
    QCOMPARE(after, QMediaRecorder::StoppedState);
    QCOMPARE(recorder->withUuid("again"),
             (QList<ReplyRecorder::Reply>{{"setAudioRecordStatusError", {{"uuid", "again"}}}}));
    for (const auto& reply : recorder->replies)
        QVERIFY2(!reply.first.startsWith("recordAudio"), qPrintable(reply.first));
}

// The failure is reported as an error with the resolved location, and nothing else follows: no
// folder is made, no "recordAudioDone" comes, and the recorder returns to the stopped state.
void AudioRecordingTest::unwritableLocation()
{
    initialiseForWav();
    // The recorder makes no folders: a location in a missing folder fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QMediaRecorder::ResourceError .+ bad$"));
    dispatcher->recordAudio("bad", "missing/folder/x.wav");
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioError", "bad") >= 0, 30000);
    const QVariantMap error = recorder->replies.at(indexOf("recordAudioError", "bad")).second;
    QCOMPARE(error.value("code").toInt(), int(QMediaRecorder::ResourceError));
    QVERIFY(!error.value("errorString").toString().isEmpty());
    QCOMPARE(error.value("outputLocation").toUrl(), QUrl::fromLocalFile(contents.filePath("missing/folder/x.wav")));
    QVERIFY(!QFileInfo::exists(contents.filePath("missing")));
    // The error can arrive before the recorder has stopped, so the state is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(audioRecorder()->state(), QMediaRecorder::StoppedState, 30000);
    QCOMPARE(indexOf("recordAudioDone", "bad"), -1);
}

// The file is read directly after finishRecordings, with no wait in between, so both the
// completion and its reply must have happened inside that call. From then on a new recording is
// refused at once, with a reason the page can show.
void AudioRecordingTest::finishingCompletesTheFile()
{
    initialiseForWav();
    dispatcher->recordAudio("r", "rec/finished.wav");
    waitForSound("r");

    dispatcher->finishRecordings();
    // Whole as soon as it returns, and the page heard of it.
    const WavFile::Info wav = WavFile::read(contents.filePath("rec/finished.wav"));
    QVERIFY2(wav.valid, qPrintable(wav.problem));
    QVERIFY(wav.dataBytes > 0);
    QVERIFY(indexOf("recordAudioDone", "r") >= 0);

    // Nothing records any more.
    dispatcher->recordAudio("late", "rec/late.wav");
    QCOMPARE(recorder->withUuid("late").size(), 1);
    QCOMPARE(recorder->last().first, QStringLiteral("recordAudioError"));
    QCOMPARE(recorder->last().second.value("errorString").toString(), QStringLiteral("The program is ending."));
    QVERIFY(!QFileInfo::exists(contents.filePath("rec/late.wav")));
}

// The disk fills while a recording runs: the recording is answered
// "recordAudioError", and its broken file is not left behind.
void AudioRecordingTest::fullDisk()
{
    initialiseForWav();
    const QString path = contents.filePath("rec/full.wav");
    {
        // In force for this block alone. Waiting for the stopped state inside it keeps the limit
        // in place until the recorder has finished with the file, and the recording after the
        // block has room again.
        const FileSizeLimit limit(20000);
        QVERIFY(limit.isSet());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QMediaRecorder::ResourceError .+ full$"));
        dispatcher->recordAudio("full", "rec/full.wav");
        QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioError", "full") >= 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(audioRecorder()->state(), QMediaRecorder::StoppedState, 30000);
    }
    QTest::qWait(200);
    QVERIFY2(!QFileInfo::exists(path), qPrintable(WavFile::read(path).problem));
    QCOMPARE(indexOf("recordAudioDone", "full"), -1);
    const QVariantMap error = recorder->replies.at(indexOf("recordAudioError", "full")).second;
    QCOMPARE(error.value("code").toInt(), int(QMediaRecorder::ResourceError));
    QCOMPARE(error.value("outputLocation").toUrl(), QUrl::fromLocalFile(path));

    // The next recording, with room again, is whole.
    dispatcher->recordAudio("next", "rec/next.wav");
    waitForSound("next");
    dispatcher->setAudioRecordStatus("stop", {{"state", 0}});
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioDone", "next") >= 0, 30000);
    QVERIFY(WavFile::read(contents.filePath("rec/next.wav")).valid);
}

// The sound server's own input while no sound server answers: each recording
// is refused at once, without a file, and leaves no thread or open file behind.
void AudioRecordingTest::soundServerInputWithoutServer()
{
    // An empty folder, so the socket named below does not exist and no sound server can be reached
    // through it.
    QTemporaryDir nowhere;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + nowhere.filePath("native").toUtf8());
    // Runs on every way out, the early return of a failed check included; the variable belongs to
    // the whole process and would otherwise reach the tests that follow.
    const auto restore = qScopeGuard([&] { qputenv("PULSE_SERVER", saved); });

    initialiseForWav();
    // Choosing the input succeeds without a server; the refusal comes when a recording is asked
    // for.
    dispatcher->setAudioRecordSettings("input", {{"audioInput", "pulseaudio:"}});
    QCOMPARE(recorder->last(), (ReplyRecorder::Reply{"setAudioRecordSettingsDone", {{"uuid", "input"}}}));
    // Counts the entries of a folder of this process in Linux's /proc: "task" has one for each
    // thread, "fd" one for each open descriptor.
    const auto count = [](const char* folder) {
        // Recorders that were retired go first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // QDir::System is needed for "fd": its links to sockets and pipes lead to no file that
        // QDir can follow and would be left out. The descriptor opened for the listing itself is
        // in both counts alike.
        return QDir(QStringLiteral("/proc/self/") + QLatin1String(folder))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    };
    int threads = 0;
    int files = 0;
    for (int i = 0; i < 6; ++i) {
        const QString uuid = "p" + QString::number(i);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sound server|" + uuid + "$"));
        dispatcher->recordAudio(uuid, "rec/" + uuid + ".wav");
        QTRY_VERIFY_WITH_TIMEOUT(indexOf("recordAudioError", uuid) >= 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(audioRecorder()->state(), QMediaRecorder::StoppedState, 30000);
        QVERIFY(!QFileInfo::exists(contents.filePath("rec/" + uuid + ".wav")));
        QCOMPARE(recorder->named("recordAudioStarted").size(), 0);
        // The base is taken after the second recording, so threads and files that are opened once
        // and kept are already in it. Four more recordings follow: one leaked descriptor each
        // would make the final count files + 4.
        if (i == 1) {
            threads = count("task");
            files = count("fd");
        }
    }
    QCOMPARE(count("fd"), files);
    QCOMPARE(count("task"), threads);
}

// Names are matched without regard to case; an unknown or empty one gives high quality and a
// warning, and the request still succeeds.
void AudioRecordingTest::qualityNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("warned");

    QTest::newRow("VERYHIGH") << "VERYHIGH" << int(QMultimedia::VeryHighQuality) << false;
    QTest::newRow("VeryLow") << "VeryLow" << int(QMultimedia::VeryLowQuality) << false;
    QTest::newRow("low") << "low" << int(QMultimedia::LowQuality) << false;
    QTest::newRow("Normal") << "Normal" << int(QMultimedia::NormalQuality) << false;
    QTest::newRow("high") << "high" << int(QMultimedia::HighQuality) << false;
    QTest::newRow("unknown") << "ultra" << int(QMultimedia::HighQuality) << true;
    QTest::newRow("empty") << "" << int(QMultimedia::HighQuality) << true;
}

void AudioRecordingTest::qualityNames()
{
    QFETCH(QString, name);
    QFETCH(int, quality);
    QFETCH(bool, warned);

    dispatcher->initializePlugin("init", "AudioRecorder", {});
    // Starts from the lowest quality, set on the recorder directly, so that in the rows expecting
    // another one a request that changed nothing would be noticed.
    QAudioEncoderSettings low = audioRecorder()->audioSettings();
    low.setQuality(QMultimedia::VeryLowQuality);
    audioRecorder()->setAudioSettings(low);
    // In the "VeryLow" row the start value is already the expected one, so it is first moved to
    // normal.
    if (name.compare("VeryLow", Qt::CaseInsensitive) == 0)
        dispatcher->setAudioRecordSettings("q0", {{"quality", "normal"}});

    if (warned)
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Unhandled encoding quality: " + name));
    dispatcher->setAudioRecordSettings("q", {{"quality", name}});
    QCOMPARE(recorder->last(), (ReplyRecorder::Reply{"setAudioRecordSettingsDone", {{"uuid", "q"}}}));
    QCOMPARE(int(audioRecorder()->audioSettings().quality()), quality);
}

// Each row gives a request, its answer and what can be read back afterwards; "" and -1 are what a
// recorder shows whose value was not set. The rows with an error show how much of a refused
// request was kept.
void AudioRecordingTest::settings_data()
{
    QTest::addColumn<QVariantMap>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("container"); // afterwards
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("sampleRate");

    QTest::newRow("empty map") << QVariantMap() << "setAudioRecordSettingsDone" << "" << "" << -1;
    QTest::newRow("wav at 22050 Hz")
        << QVariantMap{{"container", "audio/x-wav"}, {"codec", "audio/x-raw"}, {"sampleRate", 22050},
                       {"channelCount", 1}, {"bitRate", 64000}}
        << "setAudioRecordSettingsDone" << "audio/x-wav" << "audio/x-raw" << 22050;
    QTest::newRow("container not offered")
        << QVariantMap{{"container", "nonsense/format"}, {"codec", "audio/x-raw"}} << "setAudioRecordSettingsError"
        << "" << "" << -1;
    // The container is already set when the input is refused, so it stays; the sample rate is not
    // applied and remains -1.
    QTest::newRow("input not offered")
        << QVariantMap{{"container", "audio/x-wav"}, {"audioInput", "no-such-input:"}, {"sampleRate", 8000}}
        << "setAudioRecordSettingsError" << "audio/x-wav" << "" << -1;
    QTest::newRow("offered input") << QVariantMap{{"audioInput", "default:"}} << "setAudioRecordSettingsDone" << ""
                                   << "" << -1;
    // The codec is fine by itself but is not kept: with one bad number, none of the encoder's
    // values are taken.
    QTest::newRow("rate as a word") << QVariantMap{{"codec", "audio/x-raw"}, {"sampleRate", "fast"}}
                                    << "setAudioRecordSettingsError" << "" << "" << -1;
    // What the recorder takes: 1 to 32 channels, 1000 to 384000 Hz, or -1
    // for the recorder's own choice. A refused value changes nothing.
    QTest::newRow("32 channels at 384000 Hz")
        << QVariantMap{{"codec", "audio/x-raw"}, {"channelCount", 32}, {"sampleRate", 384000}}
        << "setAudioRecordSettingsDone" << "" << "audio/x-raw" << 384000;
    QTest::newRow("the recorder's choice") << QVariantMap{{"channelCount", -1}, {"sampleRate", -1}}
                                           << "setAudioRecordSettingsDone" << "" << "" << -1;
    QTest::newRow("1000 Hz") << QVariantMap{{"sampleRate", 1000}} << "setAudioRecordSettingsDone" << "" << ""
                             << 1000;
    QTest::newRow("33 channels") << QVariantMap{{"codec", "audio/x-raw"}, {"channelCount", 33}}
                                 << "setAudioRecordSettingsError" << "" << "" << -1;
    QTest::newRow("64 channels") << QVariantMap{{"channelCount", 64}} << "setAudioRecordSettingsError" << ""
                                 << "" << -1;
    QTest::newRow("no channel") << QVariantMap{{"channelCount", 0}} << "setAudioRecordSettingsError" << "" << ""
                                << -1;
    QTest::newRow("384001 Hz") << QVariantMap{{"sampleRate", 384001}, {"channelCount", 2}}
                               << "setAudioRecordSettingsError" << "" << "" << -1;
    QTest::newRow("999 Hz") << QVariantMap{{"sampleRate", 999}} << "setAudioRecordSettingsError" << "" << ""
                            << -1;
    QTest::newRow("2000000000 Hz") << QVariantMap{{"sampleRate", 2000000000}} << "setAudioRecordSettingsError"
                                   << "" << "" << -1;
}

void AudioRecordingTest::settings()
{
    QFETCH(QVariantMap, request);
    QFETCH(QString, answer);
    QFETCH(QString, container);
    QFETCH(QString, codec);
    QFETCH(int, sampleRate);

    dispatcher->initializePlugin("init", "AudioRecorder", {});
    recorder->clear();
    if (answer.endsWith("Error"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Audio recorder: "));
    dispatcher->setAudioRecordSettings("s", request);
    QCOMPARE(recorder->withUuid("s"), (QList<ReplyRecorder::Reply>{{answer, {{"uuid", "s"}}}}));

    recorder->clear();
    dispatcher->audioRecordSettings("read");
    QCOMPARE(recorder->replies.size(), 1);
    // The twelve entries checked below are the "uuid" and the eleven keys listed in
    // requestsBeforeInitialisation_data: the answer has the same shape with and without a
    // recorder.
    const QVariantMap read = recorder->last().second;
    QCOMPARE(read.value("container").toString(), container);
    QCOMPARE(read.value("codec").toString(), codec);
    // The page's answer has no sample rate, so this value is read from the recorder itself.
    QCOMPARE(audioRecorder()->audioSettings().sampleRate(), sampleRate);

    // The lists and their descriptions go together.
    QCOMPARE(read.size(), 12);
    QVERIFY(read.value("containers").toStringList().contains("audio/x-wav"));
    QVERIFY(read.value("codecs").toStringList().contains("audio/x-raw"));
    for (const char* list : {"codecs", "containers", "audioInputs"}) {
        // "codecs" loses its last letter and gives "codecDescriptions", "containers" gives
        // "containerDescriptions"; "audioInputs" keeps its s and needs its own case.
        const QString descriptions = list == QLatin1String("audioInputs") ? "audioInputsDescriptions"
                                     : QString(list).chopped(1) + "Descriptions";
        QCOMPARE(read.value(descriptions).toStringList().size(), read.value(list).toStringList().size());
    }
    QCOMPARE(read.value("isAvailable").toBool(), true);
}

// The state is dealt with before the volume and the volume before "muted"; the first value refused
// ends the request, and those after it are not applied.
void AudioRecordingTest::status_data()
{
    QTest::addColumn<QVariantMap>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<double>("volume"); // afterwards
    QTest::addColumn<bool>("muted");

    QTest::newRow("empty map") << QVariantMap() << "setAudioRecordStatusDone" << 1.0 << false;
    QTest::newRow("volume 0.5") << QVariantMap{{"volume", 0.5}} << "setAudioRecordStatusDone" << 0.5 << false;
    QTest::newRow("volume and muted") << QVariantMap{{"volume", 0.25}, {"muted", true}} << "setAudioRecordStatusDone"
                                      << 0.25 << true;
    QTest::newRow("state 9 stops the request") << QVariantMap{{"state", 9}, {"volume", 0.5}}
                                               << "setAudioRecordStatusError" << 1.0 << false;
    // The refused -1 still leaves the volume at 0.0, and "muted" is not reached.
    QTest::newRow("negative volume") << QVariantMap{{"volume", -1}, {"muted", true}} << "setAudioRecordStatusError"
                                     << 0.0 << false;
    QTest::newRow("volume as a word") << QVariantMap{{"volume", "half"}} << "setAudioRecordStatusError" << 1.0 << false;
}

// No recording is made: volume and mute can be set on an idle recorder, and the status read back
// must show them with state 0 in each row.
void AudioRecordingTest::status()
{
    QFETCH(QVariantMap, request);
    QFETCH(QString, answer);
    QFETCH(double, volume);
    QFETCH(bool, muted);

    dispatcher->initializePlugin("init", "AudioRecorder", {});
    dispatcher->setAudioRecordStatus("s", request);
    QCOMPARE(recorder->withUuid("s"), (QList<ReplyRecorder::Reply>{{answer, {{"uuid", "s"}}}}));

    recorder->clear();
    dispatcher->audioRecordStatus("read");
    QCOMPARE(recorder->replies.size(), 1);
    const QVariantMap read = recorder->last().second;
    // QVariantMap sorts its keys, so the list is in alphabetical order and not in the order the
    // answer was filled.
    QCOMPARE(read.keys(), (QStringList{"duration", "isMuted", "outputLocation", "state", "status", "uuid", "volume"}));
    QCOMPARE(read.value("volume").toDouble(), volume);
    QCOMPARE(read.value("isMuted").toBool(), muted);
    QCOMPARE(read.value("state").toInt(), 0);
}

QTEST_MAIN(AudioRecordingTest)
#include "tst_audiorecording.moc"
