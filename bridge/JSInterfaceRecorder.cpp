// The page's audio recording: the recorder that initializePlugin
// ("AudioRecorder") creates, its requests and its signals turned into events.
// The recording that the events belong to is named by the recorder's property
// "uuid", set by recordAudio and removed when the recording ends
// ("recordAudioDone") or fails ("recordAudioError").
//
// Each recording runs on a recorder of its own, made with the settings of the
// one before. A recording asked for while an earlier one still finishes its
// file waits until that one has reported its stop, so that the earlier
// recording's answers come first; a stop, or a later recording, before it
// started ends it with "recordAudioError". "recordAudioStarted" is sent once
// the recorder records, and a recording stopped before that ends with
// "recordAudioError" as well: its file would hold no sound. A file that the
// recorder of a failed recording wrote is removed. Pause and resume act on a
// recording that was started only.
//
// Before each start the platform readies the choice of an audio source:
// while no sound server answers, its source is left out, as trying it would
// leave a thread and two pipes behind per recording.
//
// Before the page has initialised the recorder nothing is done with one:
// recordAudio answers "recordAudioError", the setters their Error answers, and
// the readers describe a recorder that is not available.

#include "bridge/JSInterface.h"

#include <QAudioRecorder>
#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <limits>

#include "bridge/Constants.h"
#include "bridge/plugins/SoundValues.h"
#include "platform/Platform.h"

Q_DECLARE_METATYPE(Platform::FileIdentity)

namespace {

const char* const recordingUuid = "uuid";
const char* const lastStateProperty = "lastState";
// The recorder has recorded: "recordAudioStarted" was sent.
const char* const beganProperty = "began";
// The recording waits for earlier recorders to finish their files.
const char* const pendingProperty = "pending";
// The recorder reported an error.
const char* const failedProperty = "failed";
// The output file as it was when the recorder was started (a FileIdentity).
const char* const fileBeforeProperty = "fileBefore";

// The audio input that records from the sound server.
const QLatin1String soundServerInput("pulseaudio:");

// How long the program's end waits for recordings to complete their files.
constexpr int finishingTimeoutMs = 5000;

QString errorKey(QMediaRecorder::Error error)
{
    const QMetaObject& meta = QMediaRecorder::staticMetaObject;
    const char* key = meta.enumerator(meta.indexOfEnumerator("Error")).valueToKey(error);
    return QStringLiteral("QMediaRecorder::") + QString::fromLatin1(key ? key : "UnknownError");
}

void warnNotInitialised(const char* request)
{
    qWarning().noquote() << request << "before the plugin \"AudioRecorder\" was initialised";
}

// The recorder has no file left to complete: it reported its stop, or it
// failed (after an error writing its file it may never report one).
bool hasFinished(const QAudioRecorder& recorder)
{
    return recorder.property(failedProperty).toBool()
        || recorder.property(lastStateProperty).toInt() == QMediaRecorder::StoppedState;
}

// A recording that failed after its recorder was started may have left a file
// with a header only, or one cut short whose sizes are placeholders: it is
// removed, unless it is still as it was before the recording started.
void discardWrittenFile(const QAudioRecorder& recorder)
{
    const QVariant before = recorder.property(fileBeforeProperty);
    if (!before.canConvert<Platform::FileIdentity>() || !recorder.outputLocation().isLocalFile())
        return;
    const QString path = recorder.outputLocation().toLocalFile();
    const Platform::FileIdentity was = before.value<Platform::FileIdentity>();
    const Platform::FileIdentity now = Platform::fileIdentity(path);
    // No file then and none now, or the very file as it was: nothing written.
    if (!now.known || now == was)
        return;
    if (!QFile::remove(path))
        qWarning().noquote() << "Audio recorder: could not remove the file of a failed recording:" << path;
}

} // namespace

void JSInterface::initializeAudioRecorderPlugin(QVariantMap& map)
{
    if (audioRecorder) {
        map.insert(QStringLiteral("code"), Constants::ErrorCode::PluginAlreadySetUp);
        reply(QStringLiteral("initializePluginFail"), map);
        return;
    }
    audioRecorder = createAudioRecorder(nullptr);
    reply(QStringLiteral("initializePluginDone"), map);
}

QAudioRecorder* JSInterface::createAudioRecorder(const QAudioRecorder* settingsFrom)
{
    auto* recorder = new QAudioRecorder(this);
    if (settingsFrom) {
        recorder->setAudioInput(settingsFrom->audioInput());
        recorder->setContainerFormat(settingsFrom->containerFormat());
        recorder->setAudioSettings(settingsFrom->audioSettings());
        recorder->setVolume(settingsFrom->volume());
        recorder->setMuted(settingsFrom->isMuted());
    }
    connect(recorder, &QMediaRecorder::durationChanged, this, &JSInterface::_audioRecorderDurationChanged);
    connect(recorder, &QMediaRecorder::volumeChanged, this, &JSInterface::_audioRecorderVolumeChanged);
    connect(recorder, &QMediaRecorder::mutedChanged, this, &JSInterface::_audioRecorderMutedChanged);
    connect(recorder, &QMediaRecorder::stateChanged, this, &JSInterface::_audioRecorderStateChanged);
    connect(recorder, &QMediaRecorder::statusChanged, this, &JSInterface::_audioRecorderStatusChanged);
    connect(recorder, &QAudioRecorder::audioInputChanged, this, &JSInterface::_audioRecorderAudioInputChanged);
    connect(recorder, &QAudioRecorder::availableAudioInputsChanged, this,
            &JSInterface::_audioRecorderAvailableAudioInputsChanged);
    connect(recorder, QOverload<bool>::of(&QMediaRecorder::availabilityChanged), this,
            &JSInterface::_audioRecorderAvailabilityChanged);
    connect(recorder, QOverload<QMediaRecorder::Error>::of(&QMediaRecorder::error), this,
            &JSInterface::_audioRecorderError);
    return recorder;
}

QAudioRecorder* JSInterface::signalingRecorder() const
{
    auto* recorder = qobject_cast<QAudioRecorder*>(sender());
    return recorder ? recorder : audioRecorder;
}

QVariantMap JSInterface::recorderEventMap(const QAudioRecorder& recorder, const QString& key,
                                          const QVariant& value) const
{
    return {{QStringLiteral("uuid"), recorder.property(recordingUuid)}, {key, value}};
}

void JSInterface::failRecording(QAudioRecorder& recorder, QMediaRecorder::Error code, const QString& message)
{
    const QVariant uuid = recorder.property(recordingUuid);
    if (!uuid.isValid())
        return;
    recorder.setProperty(recordingUuid, QVariant());
    discardWrittenFile(recorder);
    reply(QStringLiteral("recordAudioError"),
          {{QStringLiteral("uuid"), uuid},
           {QStringLiteral("code"), static_cast<int>(code)},
           {QStringLiteral("errorString"), message},
           {QStringLiteral("outputLocation"), recorder.outputLocation()}});
}

void JSInterface::recordAudio(const QString& uuid, const QString& url)
{
    if (!audioRecorder || recordingsFinished) {
        if (!audioRecorder)
            warnNotInitialised("recordAudio");
        reply(QStringLiteral("recordAudioError"),
              {{QStringLiteral("uuid"), uuid},
               {QStringLiteral("code"), static_cast<int>(QMediaRecorder::ResourceError)},
               {QStringLiteral("errorString"),
                audioRecorder ? QStringLiteral("The program is ending.")
                              : QStringLiteral("The audio recorder is not initialised; initialise the plugin "
                                               "\"AudioRecorder\" first.")},
               {QStringLiteral("outputLocation"), QUrl()}});
        return;
    }
    const QUrl location = SoundValues::resolveLocation(url);
    QAudioRecorder* previous = audioRecorder;
    audioRecorder = createAudioRecorder(previous);
    audioRecorder->setProperty(recordingUuid, uuid);
    audioRecorder->setOutputLocation(location);
    audioRecorder->setProperty(pendingProperty, true);
    // Stopping the earlier recording first lets it end under its own uuid.
    retireAudioRecorder(previous);
    startPendingRecording();
}

void JSInterface::retireAudioRecorder(QAudioRecorder* recorder)
{
    if (recorder->property(pendingProperty).toBool()) {
        failRecording(*recorder, QMediaRecorder::ResourceError,
                      QStringLiteral("Replaced by a later recording before it started."));
        recorder->deleteLater();
        return;
    }
    if (hasFinished(*recorder)) {
        recorder->deleteLater();
        return;
    }
    // Kept until it reports the stop, which may come from inside stop().
    finishingRecorders.append(recorder);
    recorder->stop();
}

void JSInterface::releaseFinishedRecorder(QAudioRecorder* recorder)
{
    if (!hasFinished(*recorder) || finishingRecorders.removeAll(recorder) == 0)
        return;
    recorder->deleteLater();
    startPendingRecording();
}

void JSInterface::startPendingRecording()
{
    finishingRecorders.removeAll(nullptr);
    if (!audioRecorder || !audioRecorder->property(pendingProperty).toBool() || !finishingRecorders.isEmpty())
        return;
    audioRecorder->setProperty(pendingProperty, QVariant());
    // Without a sound server its own input fails, and the attempt would leave
    // the server's client thread behind.
    if (!Platform::prepareAudioCapture() && audioRecorder->audioInput().startsWith(soundServerInput)) {
        qWarning().noquote() << "Audio recorder: no sound server answers for the input" << soundServerInput;
        failRecording(*audioRecorder, QMediaRecorder::ResourceError,
                      QStringLiteral("No sound server answers for the audio input \"%1\".").arg(soundServerInput));
        return;
    }
    if (audioRecorder->outputLocation().isLocalFile())
        audioRecorder->setProperty(fileBeforeProperty, QVariant::fromValue(Platform::fileIdentity(
                                                           audioRecorder->outputLocation().toLocalFile())));
    audioRecorder->record();
}

void JSInterface::audioRecordSettings(const QString& uuid)
{
    QVariantMap map = uuidMap(uuid);
    if (!audioRecorder) {
        warnNotInitialised("audioRecordSettings");
        for (const char* key : {"defaultAudioInput", "audioInput", "codec", "container"})
            map.insert(QLatin1String(key), QString());
        for (const char* key : {"codecs", "codecDescriptions", "containers", "containerDescriptions",
                                "audioInputs", "audioInputsDescriptions"})
            map.insert(QLatin1String(key), QStringList());
        map.insert(QStringLiteral("isAvailable"), false);
        reply(QStringLiteral("audioRecordSettingsDone"), map);
        return;
    }
    const QAudioRecorder* recorder = audioRecorder;
    const QStringList codecs = recorder->supportedAudioCodecs();
    const QStringList containers = recorder->supportedContainers();
    const QStringList inputs = recorder->audioInputs();
    QStringList codecDescriptions, containerDescriptions, inputDescriptions;
    for (const QString& codec : codecs)
        codecDescriptions << recorder->audioCodecDescription(codec);
    for (const QString& container : containers)
        containerDescriptions << recorder->containerDescription(container);
    for (const QString& input : inputs)
        inputDescriptions << recorder->audioInputDescription(input);

    map.insert(QStringLiteral("defaultAudioInput"), recorder->defaultAudioInput());
    map.insert(QStringLiteral("audioInput"), recorder->audioInput());
    map.insert(QStringLiteral("codec"), recorder->audioSettings().codec());
    map.insert(QStringLiteral("container"), recorder->containerFormat());
    map.insert(QStringLiteral("isAvailable"), recorder->isAvailable());
    map.insert(QStringLiteral("codecs"), codecs);
    map.insert(QStringLiteral("codecDescriptions"), codecDescriptions);
    map.insert(QStringLiteral("containers"), containers);
    map.insert(QStringLiteral("containerDescriptions"), containerDescriptions);
    map.insert(QStringLiteral("audioInputs"), inputs);
    map.insert(QStringLiteral("audioInputsDescriptions"), inputDescriptions);
    reply(QStringLiteral("audioRecordSettingsDone"), map);
}

void JSInterface::setAudioRecordSettings(const QString& uuid, const QVariantMap& settings)
{
    if (!audioRecorder) {
        warnNotInitialised("setAudioRecordSettings");
        reply(QStringLiteral("setAudioRecordSettingsError"), uuidMap(uuid));
        return;
    }
    QAudioRecorder* recorder = audioRecorder;
    const auto error = [&] { reply(QStringLiteral("setAudioRecordSettingsError"), uuidMap(uuid)); };

    // The back-end takes any container or input name and fails only when a
    // recording starts; a name that the recorder does not offer is refused
    // here, like one that does not read back.
    if (settings.contains(QStringLiteral("container"))) {
        const QString container = settings.value(QStringLiteral("container")).toString();
        const QStringList offered = recorder->supportedContainers();
        if (!container.isEmpty() && !offered.isEmpty() && !offered.contains(container)) {
            qWarning().noquote() << "Audio recorder: container not offered:" << container;
            error();
            return;
        }
        recorder->setContainerFormat(container);
        if (recorder->containerFormat() != container) {
            error();
            return;
        }
    }
    if (settings.contains(QStringLiteral("audioInput"))) {
        const QString input = settings.value(QStringLiteral("audioInput")).toString();
        const QStringList offered = recorder->audioInputs();
        if (!input.isEmpty() && !offered.isEmpty() && !offered.contains(input)) {
            qWarning().noquote() << "Audio recorder: audio input not offered:" << input;
            error();
            return;
        }
        recorder->setAudioInput(input);
        if (recorder->audioInput() != input) {
            error();
            return;
        }
    }

    QAudioEncoderSettings encoder = recorder->audioSettings();
    if (settings.contains(QStringLiteral("codec")))
        encoder.setCodec(settings.value(QStringLiteral("codec")).toString());
    if (settings.contains(QStringLiteral("quality")))
        encoder.setQuality(SoundValues::encodingQuality(settings.value(QStringLiteral("quality")).toString()));
    // What the recorder takes: GStreamer's audio converter crashes on 64
    // channels or more, and a rate far above that of any sound card only
    // fills the disk. -1 leaves the choice to the recorder, as at the start.
    constexpr int automatic = -1;
    const struct {
        const char* key;
        int lowest;
        int highest;
        void (QAudioEncoderSettings::*apply)(int);
    } numbers[] = {
        {"bitRate", std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
         &QAudioEncoderSettings::setBitRate},
        {"channelCount", 1, 32, &QAudioEncoderSettings::setChannelCount},
        {"sampleRate", 1000, 384000, &QAudioEncoderSettings::setSampleRate},
    };
    for (const auto& number : numbers) {
        const QString key = QLatin1String(number.key);
        if (!settings.contains(key))
            continue;
        int value = 0;
        if (!SoundValues::readInteger(settings.value(key), value)) {
            qWarning().noquote() << "Audio recorder: not a whole number for" << key << settings.value(key);
            error();
            return;
        }
        if (value != automatic && (value < number.lowest || value > number.highest)) {
            qWarning().noquote() << "Audio recorder:" << key << value << "is outside" << number.lowest << "to"
                                 << number.highest;
            error();
            return;
        }
        (encoder.*number.apply)(value);
    }
    recorder->setAudioSettings(encoder);
    reply(QStringLiteral("setAudioRecordSettingsDone"), uuidMap(uuid));
}

void JSInterface::audioRecordStatus(const QString& uuid)
{
    QVariantMap map = uuidMap(uuid);
    if (!audioRecorder) {
        warnNotInitialised("audioRecordStatus");
        map.insert(QStringLiteral("duration"), qlonglong(0));
        map.insert(QStringLiteral("state"), static_cast<int>(QMediaRecorder::StoppedState));
        map.insert(QStringLiteral("status"), static_cast<int>(QMediaRecorder::UnavailableStatus));
        map.insert(QStringLiteral("volume"), 1.0);
        map.insert(QStringLiteral("isMuted"), false);
        map.insert(QStringLiteral("outputLocation"), QUrl());
        reply(QStringLiteral("audioRecordStatusDone"), map);
        return;
    }
    map.insert(QStringLiteral("duration"), static_cast<qlonglong>(audioRecorder->duration()));
    map.insert(QStringLiteral("state"), static_cast<int>(audioRecorder->state()));
    map.insert(QStringLiteral("status"), static_cast<int>(audioRecorder->status()));
    map.insert(QStringLiteral("volume"), audioRecorder->volume());
    map.insert(QStringLiteral("isMuted"), audioRecorder->isMuted());
    map.insert(QStringLiteral("outputLocation"), audioRecorder->outputLocation());
    reply(QStringLiteral("audioRecordStatusDone"), map);
}

void JSInterface::setAudioRecordStatus(const QString& uuid, const QVariantMap& status)
{
    if (!audioRecorder) {
        warnNotInitialised("setAudioRecordStatus");
        reply(QStringLiteral("setAudioRecordStatusError"), uuidMap(uuid));
        return;
    }
    // Each present key is applied and read back, in this order; the first
    // value that cannot be read or does not hold ends the request, and the
    // keys after it are not applied.
    QAudioRecorder* recorder = audioRecorder;
    using SoundValues::applyValue;
    const bool applied =
        applyValue<int>(
            status, QStringLiteral("state"), SoundValues::readInteger,
            [&](int state) {
                const bool waiting = recorder->property(pendingProperty).toBool();
                switch (state) {
                case QMediaRecorder::StoppedState:
                    // The page's last word on a recording that waits for an
                    // earlier one to finish.
                    if (waiting) {
                        recorder->setProperty(pendingProperty, QVariant());
                        failRecording(*recorder, QMediaRecorder::ResourceError,
                                      QStringLiteral("Stopped before it started."));
                    }
                    recorder->stop();
                    break;
                case QMediaRecorder::RecordingState:
                case QMediaRecorder::PausedState:
                    // Only a recording that was started is paused or resumed:
                    // one that waits starts in its turn, and the recorder of
                    // one that ended would write a file nobody asked for. The
                    // state read back then answers the request as not held.
                    if (waiting || !recorder->property(recordingUuid).isValid())
                        break;
                    if (state == QMediaRecorder::RecordingState)
                        recorder->record();
                    else
                        recorder->pause();
                    break;
                default: break;
                }
            },
            [&] { return static_cast<int>(recorder->state()); })
        && applyValue<double>(
            status, QStringLiteral("volume"), SoundValues::readReal,
            [&](double volume) { recorder->setVolume(volume); }, [&] { return recorder->volume(); })
        && applyValue<bool>(
            status, QStringLiteral("muted"), SoundValues::readBool,
            [&](bool muted) { recorder->setMuted(muted); }, [&] { return recorder->isMuted(); });
    reply(applied ? QStringLiteral("setAudioRecordStatusDone") : QStringLiteral("setAudioRecordStatusError"),
          uuidMap(uuid));
}

void JSInterface::_audioRecorderDurationChanged(qlonglong duration)
{
    reply(QStringLiteral("audioRecordStatusChanged"),
          recorderEventMap(*signalingRecorder(), QStringLiteral("duration"), duration));
}

void JSInterface::_audioRecorderVolumeChanged(double volume)
{
    reply(QStringLiteral("audioRecordStatusChanged"),
          recorderEventMap(*signalingRecorder(), QStringLiteral("volume"), volume));
}

void JSInterface::_audioRecorderMutedChanged(bool muted)
{
    reply(QStringLiteral("audioRecordStatusChanged"),
          recorderEventMap(*signalingRecorder(), QStringLiteral("muted"), muted));
}

void JSInterface::_audioRecorderStatusChanged(QMediaRecorder::Status status)
{
    QAudioRecorder* recorder = signalingRecorder();
    // Started once the recorder records: a recording stopped or failed
    // before that has no sound.
    if (status == QMediaRecorder::RecordingStatus && !recorder->property(beganProperty).toBool()) {
        recorder->setProperty(beganProperty, true);
        if (recorder->property(recordingUuid).isValid()) {
            reply(QStringLiteral("recordAudioStarted"),
                  {{QStringLiteral("uuid"), recorder->property(recordingUuid)},
                   {QStringLiteral("outputLocation"), recorder->outputLocation()}});
        }
    }
    reply(QStringLiteral("audioRecordStatusChanged"),
          recorderEventMap(*recorder, QStringLiteral("status"), static_cast<int>(status)));
}

// The settings events tell of the recorder that the page's settings go to.
void JSInterface::_audioRecorderAudioInputChanged(QString input)
{
    if (signalingRecorder() == audioRecorder)
        reply(QStringLiteral("audioRecordSettingsChanged"), {{QStringLiteral("audioInput"), input}});
}

void JSInterface::_audioRecorderAvailableAudioInputsChanged()
{
    if (signalingRecorder() == audioRecorder) {
        reply(QStringLiteral("audioRecordSettingsChanged"),
              {{QStringLiteral("audioInputs"), audioRecorder->audioInputs()}});
    }
}

void JSInterface::_audioRecorderAvailabilityChanged(bool available)
{
    if (signalingRecorder() == audioRecorder)
        reply(QStringLiteral("audioRecordSettingsChanged"), {{QStringLiteral("isAvailable"), available}});
}

void JSInterface::_audioRecorderStateChanged(QMediaRecorder::State state)
{
    QAudioRecorder* recorder = signalingRecorder();
    const int last = recorder->property(lastStateProperty).toInt();

    reply(QStringLiteral("audioRecordStatusChanged"),
          recorderEventMap(*recorder, QStringLiteral("state"), static_cast<int>(state)));
    if (state == QMediaRecorder::StoppedState && last != QMediaRecorder::StoppedState
        && recorder->property(recordingUuid).isValid()) {
        if (recorder->property(beganProperty).toBool()) {
            reply(QStringLiteral("recordAudioDone"),
                  {{QStringLiteral("uuid"), recorder->property(recordingUuid)},
                   {QStringLiteral("outputLocation"), recorder->outputLocation()}});
            recorder->setProperty(recordingUuid, QVariant());
        } else {
            // Stopped while it was starting: the file holds no sound.
            failRecording(*recorder, QMediaRecorder::ResourceError,
                          QStringLiteral("Stopped before the recorder had started."));
        }
    }
    recorder->setProperty(lastStateProperty, static_cast<int>(state));
    releaseFinishedRecorder(recorder);
}

void JSInterface::_audioRecorderError(QMediaRecorder::Error error)
{
    QAudioRecorder* recorder = signalingRecorder();
    qWarning().noquote() << errorKey(error) << recorder->errorString()
                         << recorder->property(recordingUuid).toString();
    recorder->setProperty(failedProperty, true);
    failRecording(*recorder, error, recorder->errorString());
    releaseFinishedRecorder(recorder);
}

void JSInterface::finishRecordings()
{
    if (!audioRecorder || recordingsFinished)
        return;
    recordingsFinished = true;
    if (audioRecorder->property(pendingProperty).toBool()) {
        audioRecorder->setProperty(pendingProperty, QVariant());
        failRecording(*audioRecorder, QMediaRecorder::ResourceError, QStringLiteral("The program is ending."));
    }
    audioRecorder->stop();
    // The recorder completes a file once it has reported the stop; that
    // takes the event loop.
    const QDeadlineTimer deadline(finishingTimeoutMs);
    const auto finished = [this] {
        finishingRecorders.removeAll(nullptr);
        return finishingRecorders.isEmpty() && hasFinished(*audioRecorder);
    };
    if (finished())
        return;
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(10);
    loop.exec();
    if (!finished())
        qWarning().noquote() << "A recording did not complete its file before the program ended";
}
