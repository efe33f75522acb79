// Media playback on the dispatcher's real player (Qt Multimedia over
// GStreamer, against the default sink, which plays in real time without a
// sound card), with WAV files that the test writes into the contents folder.
#include <QtTest>

#include <memory>

#include "bridge/JSInterface.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"
#include "support/ReplyRecorder.h"
#include "support/WavFile.h"

// Playback goes on while the event loop runs, so the tests start it, wait with QTRY_VERIFY until
// the awaited reply is in the recorder, and then judge the order of events by their index in that
// list. Every test and table row has a new dispatcher and therefore starts with a stopped player
// and default settings.
class MediaPlaybackTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusBeforeAnyPlayback();
    void relativePathPlaysToItsEnd();
    void secondPlaybackTakesThePlayerOver();
    void pauseAndResume();
    void seekWhilePlaying();
    void failures_data();
    void failures();
    void setMediaStatus_data();
    void setMediaStatus();

private:
    // Index of the first reply named `name` whose "uuid" is `uuid`; -1 if none.
    int indexOf(const QString& name, const QString& uuid) const;
    QVariantMap status();
    QUrl contentsUrl(const QString& relative) const;

    // Written once in `initTestCase` and only read afterwards, so all tests share the same sound
    // files.
    QTemporaryDir contents;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<ReplyRecorder> recorder;
};

void MediaPlaybackTest::initTestCase()
{
    QVERIFY(contents.isValid());
    // Relative media paths are resolved against this folder, so it has to be set before anything
    // is played.
    Singleton<PathsManager>::instance().set(QStringLiteral("contentsPath"), contents.path());
    QVERIFY(WavFile::writeTone(contents.filePath("sounds/short.wav"), 600));
    // The number is the length in milliseconds. At 4000 the sound is still running when a test
    // pauses it, seeks in it or starts another one.
    QVERIFY(WavFile::writeTone(contents.filePath("sounds/long.wav"), 4000));
    QVERIFY(WavFile::writeTone(contents.filePath("other/second.wav"), 500));
    // QFile does not create folders, so this follows the tones, which have already put "sounds" in
    // place. The file is flushed and closed when the variable goes out of scope, before any test
    // plays it.
    QFile broken(contents.filePath("sounds/broken.wav"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The length is given because the text contains zero bytes; without it, writing would stop
    // after the first five. The file starts like a WAV file but has no usable sound in it.
    broken.write("RIFF\x10\0\0\0WAVEjunk that is no sound at all", 40);
}

void MediaPlaybackTest::init()
{
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    recorder = std::make_unique<ReplyRecorder>(dispatcher.get());
}

void MediaPlaybackTest::cleanup()
{
    // Prints the whole sequence of replies for a failed test, and must do so before the recorder
    // is destroyed.
    if (QTest::currentTestFailed()) {
        for (const auto& reply : recorder->replies)
            qDebug() << reply.first << reply.second;
    }
    // The recorder was built on the dispatcher's raw pointer and so is destroyed before it.
    recorder.reset();
    dispatcher.reset();
}

int MediaPlaybackTest::indexOf(const QString& name, const QString& uuid) const
{
    // A reply without a "uuid" reads as an empty text here, so it never matches a named request.
    for (int i = 0; i < recorder->replies.size(); ++i) {
        const auto& reply = recorder->replies.at(i);
        if (reply.first == name && reply.second.value("uuid").toString() == uuid)
            return i;
    }
    return -1;
}

// Asks for the status and returns the reply, or an empty map if the answer is not exactly one
// `mediaStatusDone`. It clears the recorder first, so a test has to look at earlier replies before
// calling it.
QVariantMap MediaPlaybackTest::status()
{
    recorder->clear();
    dispatcher->mediaStatus("status");
    if (recorder->replies.size() != 1 || recorder->last().first != "mediaStatusDone")
        return {};
    return recorder->last().second;
}

QUrl MediaPlaybackTest::contentsUrl(const QString& relative) const
{
    // Replies carry the media as a file URL even when a plain path was requested, so expectations
    // are built in that form.
    return QUrl::fromLocalFile(contents.filePath(relative));
}

void MediaPlaybackTest::statusBeforeAnyPlayback()
{
    const QVariantMap map = status();
    // The map returns its keys in sorted order, so this list has to be sorted as well. A status
    // key added to the reply must be added here.
    QCOMPARE(map.keys(), (QStringList{"bufferStatus", "currentMedia", "duration", "isMuted", "isSeekable",
                                      "media", "mediaStatus", "notifyInterval", "playbackRate", "position",
                                      "state", "uuid", "volume"}));
    QCOMPARE(map.value("uuid").toString(), QStringLiteral("status"));
    // 0 is the stopped state of QMediaPlayer; 1 is playing and 2 is paused in the tests below.
    QCOMPARE(map.value("state").toInt(), 0);
    QCOMPARE(map.value("mediaStatus").toInt(), int(QMediaPlayer::NoMedia));
    QCOMPARE(map.value("position").toLongLong(), 0);
    QCOMPARE(map.value("volume").toInt(), 100);
    QCOMPARE(map.value("isMuted").toBool(), false);
    QVERIFY(map.value("currentMedia").toUrl().isEmpty());
    QVERIFY(map.value("media").toUrl().isEmpty());
    QCOMPARE(map.value("notifyInterval").toInt(), 1000);
}

void MediaPlaybackTest::relativePathPlaysToItsEnd()
{
    dispatcher->playMedia("p1", "sounds/short.wav");
    // The sound lasts 0.6 seconds; 30 seconds is only the upper limit for a slow machine, and the
    // wait ends as soon as the reply is there.
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("playMediaDone", "p1") >= 0, 30000);

    const int started = indexOf("playMediaStarted", "p1");
    const int done = indexOf("playMediaDone", "p1");
    QVERIFY(started >= 0 && started < done);
    const QUrl file = contentsUrl("sounds/short.wav");
    // The start names only "currentMedia", while the end adds "media". Comparing whole maps fixes
    // this difference.
    QCOMPARE(recorder->replies.at(started).second,
             (QVariantMap{{"uuid", "p1"}, {"currentMedia", file}}));
    QCOMPARE(recorder->replies.at(done).second,
             (QVariantMap{{"uuid", "p1"}, {"currentMedia", file}, {"media", file}}));

    // Up to the end every event names the playback; the end of the media is
    // reported before the player stops.
    QList<int> statuses, states;
    for (int i = 0; i <= done; ++i) {
        const auto& reply = recorder->replies.at(i);
        QCOMPARE(reply.second.value("uuid").toString(), QStringLiteral("p1"));
        if (reply.first != "mediaStatusChanged")
            continue;
        // Two entries mean the uuid and exactly one changed property, so a change of status and
        // one of state come as separate events.
        QCOMPARE(reply.second.size(), 2);
        if (reply.second.contains("status"))
            statuses << reply.second.value("status").toInt();
        if (reply.second.contains("state"))
            states << reply.second.value("state").toInt();
    }
    QVERIFY(!statuses.isEmpty());
    QCOMPARE(statuses.last(), int(QMediaPlayer::EndOfMedia));
    // Playing, then stopped, with each state reported once.
    QCOMPARE(states, (QList<int>{1, 0}));
    QCOMPARE(recorder->named("playMediaStarted").size(), 1);
    QCOMPARE(recorder->named("playMediaDone").size(), 1);

    // Afterwards the events carry an empty "uuid".
    recorder->clear();
    dispatcher->setMediaStatus("v", {{"volume", 40}});
    // Both replies arrive within the call: the event for the changed property first, then the
    // answer to the request.
    QCOMPARE(recorder->replies.size(), 2);
    QCOMPARE(recorder->replies.at(0).first, QStringLiteral("mediaStatusChanged"));
    const QVariantMap event = recorder->replies.at(0).second;
    QCOMPARE(event.keys(), (QStringList{"uuid", "volume"}));
    QVERIFY(event.value("uuid").isNull());
    QCOMPARE(event.value("volume").userType(), int(QMetaType::Double));
    QCOMPARE(event.value("volume").toDouble(), 40.0);
    QCOMPARE(recorder->replies.at(1), (ReplyRecorder::Reply{"setMediaStatusDone", {{"uuid", "v"}}}));
}

void MediaPlaybackTest::secondPlaybackTakesThePlayerOver()
{
    dispatcher->playMedia("first", "sounds/long.wav");
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("playMediaStarted", "first") >= 0, 30000);

    // An absolute path this time, and the first sound still has most of its 4 seconds to go, so
    // the end reported for it comes from the takeover.
    dispatcher->playMedia("second", contents.filePath("other/second.wav"));
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("playMediaDone", "second") >= 0, 30000);

    // The first playback ends under its own uuid before the second starts.
    const int firstDone = indexOf("playMediaDone", "first");
    const int secondStarted = indexOf("playMediaStarted", "second");
    QVERIFY(firstDone >= 0);
    QVERIFY(firstDone < secondStarted);
    QCOMPARE(recorder->replies.at(firstDone).second.value("currentMedia").toUrl(), contentsUrl("sounds/long.wav"));
    QCOMPARE(recorder->replies.at(secondStarted).second.value("currentMedia").toUrl(),
             contentsUrl("other/second.wav"));
    // Being replaced counts as a normal end: the first request gets its Done and no error.
    QCOMPARE(recorder->named("playMediaDone").size(), 2);
    QCOMPARE(recorder->named("playMediaError").size(), 0);
}

void MediaPlaybackTest::pauseAndResume()
{
    dispatcher->playMedia("p", "sounds/long.wav");
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("playMediaStarted", "p") >= 0, 30000);

    recorder->clear();
    dispatcher->setMediaStatus("pause", {{"state", 2}});
    // The index of the last reply: whatever events the pause causes are sent before the request is
    // answered.
    QCOMPARE(indexOf("setMediaStatusDone", "pause"), recorder->replies.size() - 1);

    dispatcher->setMediaStatus("resume", {{"state", 1}});
    QVERIFY(indexOf("setMediaStatusDone", "resume") >= 0);

    dispatcher->setMediaStatus("stop", {{"state", 0}});
    QVERIFY(indexOf("setMediaStatusDone", "stop") >= 0);
    // A stop on request ends the playback with the same Done event as reaching the end of the
    // file.
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("playMediaDone", "p") >= 0, 30000);

    QList<int> states;
    for (const auto& reply : recorder->replies) {
        if (reply.first == "mediaStatusChanged" && reply.second.contains("state"))
            states << reply.second.value("state").toInt();
    }
    QCOMPARE(states, (QList<int>{2, 1, 0}));
    // The recorder was cleared after the start, so none here means that resuming does not announce
    // the playback a second time.
    QCOMPARE(recorder->named("playMediaStarted").size(), 0);
    QCOMPARE(recorder->named("playMediaDone").size(), 1);
}

void MediaPlaybackTest::seekWhilePlaying()
{
    dispatcher->playMedia("p", "sounds/long.wav");
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("playMediaStarted", "p") >= 0, 30000);
    // A file may become seekable only some time after it starts. Each attempt calls `status`,
    // which clears the recorder, so the start had to be looked up before this line.
    QTRY_VERIFY_WITH_TIMEOUT(status().value("isSeekable").toBool(), 30000);
    // Makes sure that the position read after the seek cannot have been reached by ordinary
    // playing.
    QVERIFY(status().value("position").toLongLong() < 2500);

    recorder->clear();
    dispatcher->setMediaStatus("seek", {{"position", 2500}});
    QCOMPARE(recorder->withUuid("seek"), (QList<ReplyRecorder::Reply>{{"setMediaStatusDone", {{"uuid", "seek"}}}}));

    // Read back: the file plays on from the new position.
    const QVariantMap now = status();
    QCOMPARE(now.value("state").toInt(), int(QMediaPlayer::PlayingState));
    // At least the target, since playing goes on from there, and below 4000, the length of the
    // file.
    QVERIFY2(now.value("position").toLongLong() >= 2500, qPrintable(now.value("position").toString()));
    QVERIFY2(now.value("position").toLongLong() < 4000, qPrintable(now.value("position").toString()));
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("playMediaDone", "p") >= 0, 30000);
    // Takes the last position reported during the playback. If no event carried one, it stays at
    // -1 and fails the check.
    qlonglong last = -1;
    for (const auto& reply : recorder->replies) {
        if (reply.first == "mediaStatusChanged" && reply.second.contains("position"))
            last = reply.second.value("position").toLongLong();
    }
    QVERIFY2(last >= 2500, QByteArray::number(last).constData());
    QCOMPARE(recorder->named("playMediaError").size(), 0);
}

void MediaPlaybackTest::failures_data()
{
    QTest::addColumn<QString>("url");

    QTest::newRow("missing file") << "sounds/none.wav";
    QTest::newRow("undecodable file") << "sounds/broken.wav";
    QTest::newRow("empty url") << "";
}

void MediaPlaybackTest::failures()
{
    QFETCH(QString, url);

    // Has to be registered before the request that causes the warning. It also acts as a check,
    // because Qt Test fails the test if no warning matching this pattern, ending in the request's
    // uuid, is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QMediaPlayer::\\w+Error .+ f1$"));
    dispatcher->playMedia("f1", url);
    QTRY_VERIFY_WITH_TIMEOUT(indexOf("playMediaError", "f1") >= 0, 30000);

    const QVariantMap error = recorder->named("playMediaError").first();
    QCOMPARE(error.keys(), (QStringList{"code", "currentMedia", "errorString", "media", "uuid"}));
    QVERIFY(error.value("code").toInt() != int(QMediaPlayer::NoError));
    QVERIFY(!error.value("errorString").toString().isEmpty());

    // The request ends with the error: nothing later names it.
    const int at = indexOf("playMediaError", "f1");
    // Up to 20 rounds of at most 10 ms each give late events from the player a chance to arrive
    // before their absence is checked.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = at + 1; i < recorder->replies.size(); ++i)
        QVERIFY(recorder->replies.at(i).second.value("uuid").toString() != "f1");
    QCOMPARE(indexOf("playMediaDone", "f1"), -1);
    QCOMPARE(recorder->named("playMediaError").size(), 1);
}

void MediaPlaybackTest::setMediaStatus_data()
{
    QTest::addColumn<QVariantMap>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QVariantMap>("after"); // values of mediaStatusDone afterwards

    // The values of an untouched player. Rows that must change nothing expect exactly these.
    const QVariantMap defaults{{"state", 0}, {"playbackRate", 1.0}, {"volume", 100}, {"isMuted", false},
                               {"notifyInterval", 1000}};
    // Returns the defaults with the given values replaced, so a row names only what should differ.
    const auto with = [&](const QVariantMap& changes) {
        QVariantMap map = defaults;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            map.insert(it.key(), it.value());
        return map;
    };

    QTest::newRow("empty map") << QVariantMap() << "setMediaStatusDone" << defaults;
    QTest::newRow("unknown keys only") << QVariantMap{{"speed", 3}} << "setMediaStatusDone" << defaults;
    // The state is judged first and 7 is not a valid one, so the volume of 30 is never applied.
    QTest::newRow("state 7: nothing else applied")
        << QVariantMap{{"state", 7}, {"volume", 30}} << "setMediaStatusError" << defaults;
    QTest::newRow("rate 1.5") << QVariantMap{{"playbackRate", 1.5}} << "setMediaStatusDone"
                              << with({{"playbackRate", 1.5}});
    QTest::newRow("volume, muted, interval")
        << QVariantMap{{"volume", 30}, {"muted", true}, {"notifyInterval", 250}} << "setMediaStatusDone"
        << with({{"volume", 30}, {"isMuted", true}, {"notifyInterval", 250}});
    // Settings are applied in the order rate, volume, muted, interval, and each is read back. The
    // rate of 1.25 holds; a volume of 150 ends up as 100, which is not what was asked for, so the
    // request fails there and the last two keep their defaults. What was already applied is not
    // undone.
    QTest::newRow("stop at the first mismatch")
        << QVariantMap{{"playbackRate", 1.25}, {"volume", 150}, {"muted", true}, {"notifyInterval", 100}}
        << "setMediaStatusError" << with({{"playbackRate", 1.25}, {"volume", 100}});
    QTest::newRow("stopping a stopped player") << QVariantMap{{"state", 0}} << "setMediaStatusDone" << defaults;
    QTest::newRow("state as a word") << QVariantMap{{"state", "play"}, {"volume", 20}} << "setMediaStatusError"
                                     << defaults;
    QTest::newRow("volume as a word") << QVariantMap{{"volume", "loud"}} << "setMediaStatusError" << defaults;
    QTest::newRow("muted as a word") << QVariantMap{{"muted", "yes"}} << "setMediaStatusError" << defaults;
    // Numbers and booleans may come as text: "35" becomes 35 and "TRUE" becomes true in any case,
    // whereas "yes" in the row above is refused.
    QTest::newRow("numbers as page text")
        << QVariantMap{{"volume", "35"}, {"muted", "TRUE"}} << "setMediaStatusDone"
        << with({{"volume", 35}, {"isMuted", true}});
}

void MediaPlaybackTest::setMediaStatus()
{
    QFETCH(QVariantMap, request);
    QFETCH(QString, answer);
    QFETCH(QVariantMap, after);

    recorder->clear();
    dispatcher->setMediaStatus("s", request);
    // Filtering by uuid leaves out the change events, which carry an empty one while nothing is
    // playing.
    const auto answers = recorder->withUuid("s");
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first(), (ReplyRecorder::Reply{answer, {{"uuid", "s"}}}));

    const QVariantMap now = status();
    // Only the keys listed in the row are compared; other parts of the status, such as the
    // position, are not looked at.
    for (auto it = after.begin(); it != after.end(); ++it)
        QCOMPARE(qMakePair(it.key(), now.value(it.key())), qMakePair(it.key(), it.value()));
}

QTEST_MAIN(MediaPlaybackTest)
#include "tst_mediaplayback.moc"
