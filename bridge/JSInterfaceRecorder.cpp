// The page's audio recording: the recorder that initializePlugin
// ("AudioRecorder") creates, its requests and its signals turned into events.
// The recording that the events belong to is named by the recorder's property
// "uuid", set by recordAudio and removed when the recording ends
// ("recordAudioDone") or fails ("recordAudioError").
//
// Before the page has initialised the recorder nothing is done with one:
// recordAudio answers "recordAudioError", the setters their Error answers, and
// the readers describe a recorder that is not available.

#include "bridge/JSInterface.h"

#include <QAudioRecorder>
#include <QDebug>

#include "bridge/Constants.h"
#include "bridge/plugins/SoundValues.h"

namespace {

const char* const recordingUuid = "uuid";
const char* const lastStateProperty = "lastState";
// A recording asked for while the earlier one was still being finished.
const char* const pendingUuid = "pending_uuid";
const char* const pendingLocation = "pending_location";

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

} // namespace

void JSInterface::initializeAudioRecorderPlugin(QVariantMap& map)
{
    if (audioRecorder) {
        map.insert(QStringLiteral("code"), Constants::ErrorCode::PluginAlreadySetUp);
        reply(QStringLiteral("initializePluginFail"), map);
        return;
    }
    auto* recorder = new QAudioRecorder(this);
    audioRecorder = recorder;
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
    reply(QStringLiteral("initializePluginDone"), map);
}

QVariantMap JSInterface::recorderEventMap(const QString& key, const QVariant& value) const
{
    return {{QStringLiteral("uuid"), audioRecorder->property(recordingUuid)}, {key, value}};
}

void JSInterface::recordAudio(const QString& uuid, const QString& url)
{
    if (!audioRecorder) {
        warnNotInitialised("recordAudio");
        reply(QStringLiteral("recordAudioError"),
              {{QStringLiteral("uuid"), uuid},
               {QStringLiteral("code"), static_cast<int>(QMediaRecorder::ResourceError)},
               {QStringLiteral("errorString"),
                QStringLiteral("The audio recorder is not initialised; initialise the plugin \"AudioRecorder\" first.")},
               {QStringLiteral("outputLocation"), QUrl()}});
        return;
    }
    // Stopping first lets an earlier recording end under its own uuid.
    const QUrl location = SoundValues::resolveLocation(url);
    audioRecorder->stop();
    if (audioRecorder->property(lastStateProperty).toInt() != QMediaRecorder::StoppedState
        || audioRecorder->property(pendingUuid).isValid()) {
        // The recorder finishes the earlier file before it reports the stop;
        // starting again before that would carry on the earlier recording
        // under the new request. The new one starts once the stop arrives.
        const QVariant replaced = audioRecorder->property(pendingUuid);
        const QUrl replacedLocation = audioRecorder->property(pendingLocation).toUrl();
        audioRecorder->setProperty(pendingUuid, uuid);
        audioRecorder->setProperty(pendingLocation, location);
        if (replaced.isValid()) {
            reply(QStringLiteral("recordAudioError"),
                  {{QStringLiteral("uuid"), replaced},
                   {QStringLiteral("code"), static_cast<int>(QMediaRecorder::ResourceError)},
                   {QStringLiteral("errorString"),
                    QStringLiteral("Replaced by a later recording before it started.")},
                   {QStringLiteral("outputLocation"), replacedLocation}});
        }
        return;
    }
    startRecording(uuid, location);
}

void JSInterface::startRecording(const QString& uuid, const QUrl& location)
{
    audioRecorder->setProperty(recordingUuid, uuid);
    audioRecorder->setOutputLocation(location);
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
    const struct {
        const char* key;
        void (QAudioEncoderSettings::*apply)(int);
    } numbers[] = {
        {"bitRate", &QAudioEncoderSettings::setBitRate},
        {"channelCount", &QAudioEncoderSettings::setChannelCount},
        {"sampleRate", &QAudioEncoderSettings::setSampleRate},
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
                switch (state) {
                case QMediaRecorder::StoppedState: recorder->stop(); break;
                case QMediaRecorder::RecordingState: recorder->record(); break;
                case QMediaRecorder::PausedState: recorder->pause(); break;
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
    reply(QStringLiteral("audioRecordStatusChanged"), recorderEventMap(QStringLiteral("duration"), duration));
}

void JSInterface::_audioRecorderVolumeChanged(double volume)
{
    reply(QStringLiteral("audioRecordStatusChanged"), recorderEventMap(QStringLiteral("volume"), volume));
}

void JSInterface::_audioRecorderMutedChanged(bool muted)
{
    reply(QStringLiteral("audioRecordStatusChanged"), recorderEventMap(QStringLiteral("muted"), muted));
}

void JSInterface::_audioRecorderStatusChanged(QMediaRecorder::Status status)
{
    reply(QStringLiteral("audioRecordStatusChanged"),
          recorderEventMap(QStringLiteral("status"), static_cast<int>(status)));
}

void JSInterface::_audioRecorderAudioInputChanged(QString input)
{
    reply(QStringLiteral("audioRecordSettingsChanged"), {{QStringLiteral("audioInput"), input}});
}

void JSInterface::_audioRecorderAvailableAudioInputsChanged()
{
    reply(QStringLiteral("audioRecordSettingsChanged"),
          {{QStringLiteral("audioInputs"), audioRecorder->audioInputs()}});
}

void JSInterface::_audioRecorderAvailabilityChanged(bool available)
{
    reply(QStringLiteral("audioRecordSettingsChanged"), {{QStringLiteral("isAvailable"), available}});
}

void JSInterface::_audioRecorderStateChanged(QMediaRecorder::State state)
{
    const int last = audioRecorder->property(lastStateProperty).toInt();

    if (state == QMediaRecorder::RecordingState && last == QMediaRecorder::StoppedState) {
        reply(QStringLiteral("recordAudioStarted"),
              {{QStringLiteral("uuid"), audioRecorder->property(recordingUuid)},
               {QStringLiteral("outputLocation"), audioRecorder->outputLocation()}});
    }
    reply(QStringLiteral("audioRecordStatusChanged"),
          recorderEventMap(QStringLiteral("state"), static_cast<int>(state)));
    if (state == QMediaRecorder::StoppedState && last != QMediaRecorder::StoppedState) {
        reply(QStringLiteral("recordAudioDone"),
              {{QStringLiteral("uuid"), audioRecorder->property(recordingUuid)},
               {QStringLiteral("outputLocation"), audioRecorder->outputLocation()}});
        audioRecorder->setProperty(recordingUuid, QVariant());
    }
    audioRecorder->setProperty(lastStateProperty, static_cast<int>(state));

    // A recording that waited for this stop starts once this notification
    // is over; the recorder does not report a start from inside it.
    if (state == QMediaRecorder::StoppedState && audioRecorder->property(pendingUuid).isValid())
        QMetaObject::invokeMethod(this, [this] { startPendingRecording(); }, Qt::QueuedConnection);
}

void JSInterface::startPendingRecording()
{
    const QVariant pending = audioRecorder->property(pendingUuid);
    if (!pending.isValid() || audioRecorder->property(lastStateProperty).toInt() != QMediaRecorder::StoppedState)
        return;
    const QUrl location = audioRecorder->property(pendingLocation).toUrl();
    audioRecorder->setProperty(pendingUuid, QVariant());
    audioRecorder->setProperty(pendingLocation, QVariant());
    startRecording(pending.toString(), location);
}

void JSInterface::_audioRecorderError(QMediaRecorder::Error error)
{
    const QVariant uuid = audioRecorder->property(recordingUuid);
    qWarning().noquote() << errorKey(error) << audioRecorder->errorString() << uuid.toString();
    reply(QStringLiteral("recordAudioError"),
          {{QStringLiteral("uuid"), uuid},
           {QStringLiteral("code"), static_cast<int>(error)},
           {QStringLiteral("errorString"), audioRecorder->errorString()},
           {QStringLiteral("outputLocation"), audioRecorder->outputLocation()}});
    audioRecorder->setProperty(recordingUuid, QVariant());
}
