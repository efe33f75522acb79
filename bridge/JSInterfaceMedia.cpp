// The page's media playback: one player for the whole program, its requests
// and its signals turned into events. The playback that the events belong to
// is named by the player's property "uuid", set by playMedia and removed when
// the playback ends ("playMediaDone") or fails ("playMediaError").

#include "bridge/JSInterface.h"

#include <QDebug>
#include <QMetaEnum>

#include "bridge/plugins/SoundValues.h"
#include "platform/Platform.h"

namespace {

// Drives a QMediaPlayer, created on first use, from the page's requests and forwards its change
// signals as events. A playback runs from playMedia through the state slot, which reports the
// start and the end, or into the error slot. Two dynamic properties on the player link these
// calls: the id of the current playback and the state last seen. The order of stopping, setting
// the id and loading the media decides which playback an event is credited to.
const char* const playbackUuid = "uuid";
// Unset on a new player, where toInt() gives 0, the value of StoppedState, so the first start
// counts as a change from stopped.
const char* const lastStateProperty = "lastState";

QUrl urlOf(const QMediaContent& content)
{
    // Empty content gives an empty URL, so the replies can call this before any media has been
    // set.
    return content.request().url();
}

// The error's key as the log shows it, e.g. "QMediaPlayer::ResourceError".
QString errorKey(QMediaPlayer::Error error)
{
    const QMetaObject& meta = QMediaPlayer::staticMetaObject;
    const char* key = meta.enumerator(meta.indexOfEnumerator("Error")).valueToKey(error);
    // valueToKey returns null for a value that the enum does not list, and the fallback text
    // covers that case.
    return QStringLiteral("QMediaPlayer::") + QString::fromLatin1(key ? key : "UnknownError");
}

} // namespace

// The request methods call this before they touch the player. The slots need no such call, because
// only an existing player can signal them.
void JSInterface::setUpMediaPlayer()
{
    // A second pass would replace the player and leave the first one connected, so its events
    // would still reach the page.
    if (mediaPlayer)
        return;
    // Without this the player's first set-up probes the video sinks that
    // draw straight to the display hardware, which stalls for seconds.
    Platform::prepareMediaFramework();
    // The dispatcher is the parent and deletes the player with itself.
    auto* player = new QMediaPlayer(this);
    mediaPlayer = player;
    connect(player, &QMediaPlayer::positionChanged, this, &JSInterface::_mediaPlayerPositionChanged);
    connect(player, &QMediaPlayer::durationChanged, this, &JSInterface::_mediaPlayerDurationChanged);
    connect(player, &QMediaPlayer::seekableChanged, this, &JSInterface::_mediaPlayerIsSeekableChanged);
    connect(player, &QMediaPlayer::bufferStatusChanged, this, &JSInterface::_mediaPlayerBufferStatusChanged);
    connect(player, &QMediaPlayer::volumeChanged, this, &JSInterface::_mediaPlayerVolumeChanged);
    connect(player, &QMediaPlayer::mutedChanged, this, &JSInterface::_mediaPlayerMutedChanged);
    connect(player, &QMediaPlayer::stateChanged, this, &JSInterface::_mediaPlayerStateChanged);
    connect(player, &QMediaPlayer::mediaStatusChanged, this, &JSInterface::_mediaPlayerStatusChanged);
    connect(player, &QMediaPlayer::currentMediaChanged, this, &JSInterface::_mediaPlayerCurrentMediaChanged);
    connect(player, &QMediaPlayer::playbackRateChanged, this, &JSInterface::_mediaPlayerPlaybackRateChanged);
    connect(player, &QMediaObject::notifyIntervalChanged, this, &JSInterface::_mediaPlayerNotifyIntervalChanged);
    // In QMediaPlayer the name error is both a getter and a signal; the overload picks the signal.
    connect(player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
            &JSInterface::_mediaPlayerError);
}

// Builds the body of a change event: the current playback's id and one changed value. Between
// playbacks the property is absent, so "uuid" is still a key but holds an invalid QVariant.
QVariantMap JSInterface::mediaEventMap(const QString& key, const QVariant& value) const
{
    return {{QStringLiteral("uuid"), mediaPlayer->property(playbackUuid)}, {key, value}};
}

void JSInterface::playMedia(const QString& uuid, const QString& url)
{
    setUpMediaPlayer();
    // Stopping first lets an earlier playback end under its own uuid.
    mediaPlayer->stop();
    // Set before the media is loaded, so that the signals which setMedia and play give rise to
    // already carry the new id.
    mediaPlayer->setProperty(playbackUuid, uuid);

    const QUrl media = SoundValues::resolveLocation(url);
    if (media.isEmpty() || !media.isValid()) {
        // The player would stay silent about a missing URL; the page still
        // learns that this playback failed.
        const QString message = QStringLiteral("No media to play: the URL is empty or not valid.");
        qWarning().noquote() << errorKey(QMediaPlayer::ResourceError) << message << uuid;
        // setMedia has not run on this path, so both media fields name what the player held
        // before, not the rejected URL.
        reply(QStringLiteral("playMediaError"),
              {{QStringLiteral("uuid"), uuid},
               {QStringLiteral("code"), static_cast<int>(QMediaPlayer::ResourceError)},
               {QStringLiteral("errorString"), message},
               {QStringLiteral("currentMedia"), urlOf(mediaPlayer->currentMedia())},
               {QStringLiteral("media"), urlOf(mediaPlayer->media())}});
        // Without this, later changes, such as a new volume, would be reported under the failed
        // request's id.
        mediaPlayer->setProperty(playbackUuid, QVariant());
        return;
    }
    mediaPlayer->setMedia(media);
    // No reply is sent here; the page hears of the outcome from the state slot or the error slot.
    mediaPlayer->play();
}

void JSInterface::mediaStatus(const QString& uuid)
{
    // A status request may come before any playback; it then creates the player and reports its
    // initial values.
    setUpMediaPlayer();
    const QMediaPlayer* player = mediaPlayer;
    // Two keys differ from those of the change events: "isMuted" here is "muted" there, and
    // "mediaStatus" here is "status" there.
    reply(QStringLiteral("mediaStatusDone"),
          {{QStringLiteral("uuid"), uuid},
           {QStringLiteral("position"), static_cast<qlonglong>(player->position())},
           {QStringLiteral("duration"), static_cast<qlonglong>(player->duration())},
           {QStringLiteral("bufferStatus"), player->bufferStatus()},
           {QStringLiteral("state"), static_cast<int>(player->state())},
           {QStringLiteral("mediaStatus"), static_cast<int>(player->mediaStatus())},
           {QStringLiteral("volume"), player->volume()},
           {QStringLiteral("isMuted"), player->isMuted()},
           {QStringLiteral("currentMedia"), urlOf(player->currentMedia())},
           {QStringLiteral("media"), urlOf(player->media())},
           {QStringLiteral("playbackRate"), player->playbackRate()},
           {QStringLiteral("isSeekable"), player->isSeekable()},
           {QStringLiteral("notifyInterval"), player->notifyInterval()}});
}

void JSInterface::setMediaStatus(const QString& uuid, const QVariantMap& status)
{
    // Each present key is applied and read back, in this order; the first
    // value that cannot be read or does not hold ends the request, and the
    // keys after it are not applied.
    setUpMediaPlayer();
    QMediaPlayer* player = mediaPlayer;
    using SoundValues::applyValue;
    // The && chain stops at the first failure and undoes nothing. With volume 150 and muted true,
    // the player limits the volume to 100, the value read back differs from 150, and the request
    // fails with the volume left at 100 and muting untouched.
    const bool applied =
        applyValue<int>(
            status, QStringLiteral("state"), SoundValues::readInteger,
            [&](int state) {
                switch (state) {
                case QMediaPlayer::StoppedState: player->stop(); break;
                case QMediaPlayer::PlayingState: player->play(); break;
                case QMediaPlayer::PausedState: player->pause(); break;
                // An unknown state, say 7, changes nothing; the player's own state is 0, 1 or 2,
                // so reading it back cannot match.
                default: break;
                }
            },
            [&] { return static_cast<int>(player->state()); })
        && applyValue<double>(
            status, QStringLiteral("playbackRate"), SoundValues::readReal,
            [&](double rate) { player->setPlaybackRate(rate); }, [&] { return player->playbackRate(); })
        && applyValue<int>(
            status, QStringLiteral("volume"), SoundValues::readInteger,
            [&](int volume) { player->setVolume(volume); }, [&] { return player->volume(); })
        && applyValue<bool>(
            status, QStringLiteral("muted"), SoundValues::readBool,
            [&](bool muted) { player->setMuted(muted); }, [&] { return player->isMuted(); })
        && applyValue<qint64>(
            status, QStringLiteral("position"), SoundValues::readInteger,
            [&](qint64 position) { player->setPosition(position); }, [&] { return player->position(); })
        && applyValue<int>(
            status, QStringLiteral("notifyInterval"), SoundValues::readInteger,
            [&](int interval) { player->setNotifyInterval(interval); }, [&] { return player->notifyInterval(); });
    // The error reply does not say which key failed. Values that did change are also reported by
    // the player's signals as "mediaStatusChanged".
    reply(applied ? QStringLiteral("setMediaStatusDone") : QStringLiteral("setMediaStatusError"), uuidMap(uuid));
}

// While media plays, this event repeats at the player's notify interval, which the page can set
// through setMediaStatus.
void JSInterface::_mediaPlayerPositionChanged(qlonglong position)
{
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("position"), position));
}

// The duration may become known only after playback has begun, so the page should take it from
// this event too.
void JSInterface::_mediaPlayerDurationChanged(qlonglong duration)
{
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("duration"), duration));
}

void JSInterface::_mediaPlayerIsSeekableChanged(bool isSeekable)
{
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("isSeekable"), isSeekable));
}

void JSInterface::_mediaPlayerBufferStatusChanged(int bufferStatus)
{
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("bufferStatus"), bufferStatus));
}

// The player's signal carries an int from 0 to 100, which the connection converts to double.
void JSInterface::_mediaPlayerVolumeChanged(double volume)
{
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("volume"), volume));
}

void JSInterface::_mediaPlayerMutedChanged(bool muted)
{
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("muted"), muted));
}

void JSInterface::_mediaPlayerPlaybackRateChanged(double playbackRate)
{
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("playbackRate"), playbackRate));
}

// Only the URL is passed on, in the same form as in the replies.
void JSInterface::_mediaPlayerCurrentMediaChanged(QMediaContent currentMedia)
{
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("currentMedia"), urlOf(currentMedia)));
}

void JSInterface::_mediaPlayerStatusChanged(QMediaPlayer::MediaStatus status)
{
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("status"), static_cast<int>(status)));
}

void JSInterface::_mediaPlayerNotifyIntervalChanged(int notifyInterval)
{
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("notifyInterval"), notifyInterval));
}

// The signal carries only the new state, so start and end are found by comparing it with the
// stored one. Playing, pausing, resuming and stopping runs 0, 1, 2, 1, 0: the first step sends
// "playMediaStarted", the last "playMediaDone", and the steps between only the state event.
void JSInterface::_mediaPlayerStateChanged(QMediaPlayer::State state)
{
    const int last = mediaPlayer->property(lastStateProperty).toInt();
    const QVariant uuid = mediaPlayer->property(playbackUuid);

    // Resuming from pause is no new start. A restart through setMediaStatus after the end does
    // count as one, but carries no id, since only playMedia sets it.
    if (state == QMediaPlayer::PlayingState && last == QMediaPlayer::StoppedState) {
        reply(QStringLiteral("playMediaStarted"),
              {{QStringLiteral("uuid"), uuid},
               {QStringLiteral("currentMedia"), urlOf(mediaPlayer->currentMedia())}});
    }
    // Sent before the id is removed below, so the final stopped state still names its playback.
    reply(QStringLiteral("mediaStatusChanged"), mediaEventMap(QStringLiteral("state"), static_cast<int>(state)));
    // A player that stops because its media cannot be played reports the
    // error next; that error, not "playMediaDone", ends the playback.
    const bool failed = mediaPlayer->mediaStatus() == QMediaPlayer::InvalidMedia;
    // When the media is invalid the id stays in place, because the error slot needs it for
    // "playMediaError".
    if (state == QMediaPlayer::StoppedState && last != QMediaPlayer::StoppedState && !failed) {
        reply(QStringLiteral("playMediaDone"),
              {{QStringLiteral("uuid"), mediaPlayer->property(playbackUuid)},
               {QStringLiteral("currentMedia"), urlOf(mediaPlayer->currentMedia())},
               {QStringLiteral("media"), urlOf(mediaPlayer->media())}});
        mediaPlayer->setProperty(playbackUuid, QVariant());
    }
    // Stored last, since the comparisons above need the old value, and on every path, so that the
    // next start after a failure is recognised.
    mediaPlayer->setProperty(lastStateProperty, static_cast<int>(state));
}

void JSInterface::_mediaPlayerError(QMediaPlayer::Error error)
{
    // Read before the removal at the end, after which the property would give an invalid value.
    const QVariant uuid = mediaPlayer->property(playbackUuid);
    qWarning().noquote() << errorKey(error) << mediaPlayer->errorString() << uuid.toString();
    reply(QStringLiteral("playMediaError"),
          {{QStringLiteral("uuid"), uuid},
           {QStringLiteral("code"), static_cast<int>(error)},
           {QStringLiteral("errorString"), mediaPlayer->errorString()},
           {QStringLiteral("currentMedia"), urlOf(mediaPlayer->currentMedia())},
           {QStringLiteral("media"), urlOf(mediaPlayer->media())}});
    // Ends the playback's claim on events; the stored state is left to the state slot.
    mediaPlayer->setProperty(playbackUuid, QVariant());
}
