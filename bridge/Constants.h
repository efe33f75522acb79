#pragma once

#include <QMetaEnum>
#include <QObject>
#include <QString>

// The words of the reply protocol: event names and map keys that the shell
// sends to the page. Each word list is an enumeration registered with the
// meta-object system, so that an enumerator turns into its own key text
// (Constants::name(Constants::JSInvoke::networkStatusChange) gives
// "networkStatusChange"). Services either write a word as a literal or produce
// it from its enumerator; both give the same text.
namespace Constants {

// Event names of the page's answers and events.
class JSInvoke : public QObject
{
    Q_OBJECT
public:
    enum _JSInvoke {
        initializeDone, initializeError, finalizeDone, finalizeError,
        initializePluginDone, initializePluginFail, applicationInfoDone,
        applicationStateChanged, setApplicationStateFinish, getApplicationStateFinish,
        onKeyReleased,
        fileDownloadStart, fileDownloadFinish, fileDownloadProgress, fileDownloadError,
        fileDownloadAbort,
        archiveUnzipFinish, archiveUnzipProgress, archiveUnzipError, archiveUnzipAbort,
        networkStatusChange, ajaxResponse, ajaxError,
        fsItemsListDone, fsItemsInfoFinish, fsItemsDeleteFinish, fsContentsRootPathFinish,
        fsItemsCopyFinish,
        openVideoFinish,
        playMediaStarted, playMediaDone, playMediaError, mediaStatusChanged, mediaStatusDone,
        setMediaStatusDone, setMediaStatusError,
        audioRecordStatusDone, audioRecordSettingsDone, audioRecordStatusChanged,
        audioRecordSettingsChanged, recordAudioStarted, recordAudioDone, recordAudioError,
        setAudioRecordStatusDone, setAudioRecordStatusError,
        setAudioRecordSettingsDone, setAudioRecordSettingsError,
        getOpenFileNameFinish, getOpenFileNameError, getSaveFileNameFinish, getSaveFileNameError,
        dbTransactionFinish, dbTransactionError, dbCommitFinish, dbCommitError,
        dbRollbackFinish, dbRollbackError, dbSqlDone, dbSqlFail, dbSqlBatchDone, dbSqlBatchFail,
        saveDBItemDone, saveDBItemError, loadDBItemDone, removeDBItemsFinish, removeDBItemsError,
        cameraClose, startCameraFail, startCameraDone, stopCameraFail, stopCameraDone,
        setCameraTextDone, barcodeScanned,
        getUSBDevicesDone, getUSBDevicesFail, getMountedDevicesDone
    };
    Q_ENUM(_JSInvoke)
};

// Keys of the reply maps and a few of their values.
class Other : public QObject
{
    Q_OBJECT
public:
    enum _Other {
        Initialize, temporary, local, uuid, abort_uuid, code, version, last_progress_bytes,
        filepath, file_path, file_name, filename, filedir, home_path, homePath,
        downloaded_path, download_path, downloadPath, contents_root_path, contentsPath,
        wrapper_access_path, wrapperAccessPath, documents_path, documentsPath, target_path,
        extracted_path, devices, name, total, progress, status, online, offline, isValid,
        isReady, rootPath, isReadyOnly, displayName, display_name, result, size, exists,
        isDir, isWritable, isReadable, isDeleted, isAvailable, entries, data, raw, path,
        storage, dir_path, state_code, location, type, low, verylow, normal, high, veryhigh,
        add, create, from, to, bytesTotal, bytesAvailable, bytesFree, device, tag,
        errorString, outputLocation, audioInput, audioInputs, state, lastState, isMuted,
        muted, volume, duration, codec, codecs, container, containers, defaultAudioInput,
        codecDescriptions, audioInputsDescriptions, quality, bitRate, channelCount,
        sampleRate, containerDescriptions, media, currentMedia, notifyInterval,
        playbackRate, position, bufferStatus, mediaStatus, isSeekable, key_code, message
    };
    Q_ENUM(_Other)
};

// Keys of an HTTP request's data and of its answer.
class Network : public QObject
{
    Q_OBJECT
public:
    enum _Network { method, type, headers, response };
    Q_ENUM(_Network)
};

// The plugin names that initializePlugin accepts, in the dispatcher's order, as
// a word list. The dispatcher checks a name against its own list, not this one.
class Plugins : public QObject
{
    Q_OBJECT
public:
    enum _Plugins {
        Storage, Application, Camera, Network, AudioRecorder, FileDownloader, FileSystem,
        Hardware, Zip, Archive
    };
    Q_ENUM(_Plugins)
};

// The key text of an enumerator of one of the word lists above.
template <typename Enum>
QString name(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

// The shell's own error codes, sent as "code": in a failure's map, except 605
// and 606, which a content copy gives in its item of the "fsItemsCopyFinish"
// answer. 604 is used by nothing.
namespace ErrorCode {
constexpr int DownloaderBusy = 601;        // another download is being received
constexpr int DownloadNotPlaced = 602;     // the downloaded file could not be put at its target
constexpr int UnzipBusy = 603;             // another unzip is running
constexpr int ContentCopyFailed = 605;     // target not created or source not opened
constexpr int ContentCopyRefused = 606;    // empty or unknown argument, or an unsafe target name
constexpr int UnknownPlugin = 607;         // initializePlugin with a name that is no plugin
constexpr int PluginAlreadySetUp = 608;    // a recorder exists or a camera is bound
constexpr int DialogCancelled = 609;       // a file dialog was cancelled
constexpr int InvalidRequest = 610;        // a request refused before it reached its service: an HTTP
                                           // request not sent, or a call the web channel cannot deliver
constexpr int UsbListUnreadable = 611;     // the USB device list could not be read
constexpr int AnswerTooLarge = 612;        // the answer would not fit the largest message the page can
                                           // receive (AnswerLimit.h), a value to be stored could not
                                           // come back in one, or the page's call would not fit the
                                           // largest message the shell can receive whole
constexpr int NoCameraScene = 613;         // initializePlugin "Camera": no camera scene took the camera up
constexpr int RequestFailed = 614;         // the request failed inside the shell on an unexpected error
                                           // (logged)
} // namespace ErrorCode

} // namespace Constants
