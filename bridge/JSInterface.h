#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include <QSharedPointer>

#include <QMediaContent>
#include <QMediaPlayer>
#include <QMediaRecorder>

#include "bridge/plugins/CApplication.h"
#include "bridge/plugins/CNetwork.h"
#include "bridge/plugins/FileDownloader.h"
#include "bridge/plugins/Hardware.h"
#include "bridge/plugins/Storage.h"
#include "bridge/plugins/Zip.h"
#include "bridge/plugins/ZipExtractionThread.h"
#include "content/ContentFiles.h"
#include "shell/QMLEvent.h"

class ArchiveAccessManager;
class QAudioRecorder;
class QCamera;
class QIODevice;

// The dispatcher between the page and the shell's services. DesktopBridge
// forwards the page's requests to the method of the same name here; each
// request checks its arguments, calls its service and answers. Every answer
// and every event of every service leaves through the one signal
// invokeJSCall(name, map), always on the GUI thread, and every request gets
// exactly one answer, failures included.
//
// The dispatcher owns the services (plugins and workers) and the content file
// copy with the temporary copies it makes for the page and for the qelzip
// scheme handler. The archive access manager belongs to the bridge's content
// set-up.
class JSInterface : public QObject
{
    Q_OBJECT

public:
    JSInterface(ArchiveAccessManager* archiveManager, QObject* parent);
    ~JSInterface() override;

    // The plugin names that initializePlugin knows.
    QStringList knownPluginNames() const { return pluginNames; }

    // Called by the bridge when the application's state changes (a value of
    // Qt::ApplicationState); tells the page "applicationStateChanged".
    void applicationStateChanged(int state);

    // The content file copy (ContentFiles), kept by the dispatcher; these
    // delegate to it.
    int copyContentFile(const QString& key, const QString& sourcePath, const QString& targetName,
                        const QString& location, const QString& type, QVariantMap& result,
                        bool copyAnew);
    QIODevice* openContentFile(const QString& path);
    QString resolveLocationPath(const QString& name, const QString& location) const;
    static std::shared_ptr<QFile> createLocalFile(const QString& path, const QString& type);
    ContentFiles& contentFiles() { return contentCopies; }

    // The network plugin (online state and HTTP requests).
    CNetwork& network() { return networkPlugin; }
    // The application plugin, which also holds the registry of running tasks.
    CApplication& application() { return *applicationPlugin; }

    // Another document replaced the page: its storage transaction, if it left
    // one open, is rolled back (a transaction belongs to the page that opened
    // it), and application events wait for the next page to listen.
    void pageReplaced();
    // The page's document (a number the bridge gives) whose call is being
    // served; 0 for none. An answer that comes later for a request of it is
    // sent as its (answerDocument), so that no later document receives it.
    quint64 callingDocument() const { return callerDocument; }
    void setCallingDocument(quint64 document) { callerDocument = document; }
    // The document whose request the answer being sent is for; 0 when the
    // request itself tells (its "uuid").
    quint64 answerDocument() const { return answeringDocument; }

signals:
    void invokeJSCall(QString functionName, QVariantMap& params);
    // Hidden while a native file dialog is open, shown again after it closes.
    void setWebViewVisibility(bool visible);
    void applicationEvent(QMLEvent event);

private slots:
    // Puts the answers of the plugins that answer by themselves on the road.
    void onInvokeJSCall(QString functionName, QVariantMap params);
    // Tells the page "networkStatusChange" without a uuid; connected once the
    // page has initialised the plugin "Network".
    void _networkStatusChange(bool isOnline);

public:
    Q_INVOKABLE void getApplicationState(const QString& uuid);
    Q_INVOKABLE void initialize(const QString& uuid);
    Q_INVOKABLE void finalize(const QString& uuid);
    Q_INVOKABLE void dbSql(const QString& uuid, const QString& query, const QVariantList& data);
    Q_INVOKABLE void dbSqlBatch(const QString& uuid, const QString& query, const QVariantList& data);
    Q_INVOKABLE void dbTransaction(const QString& uuid);
    Q_INVOKABLE void dbCommit(const QString& uuid);
    Q_INVOKABLE void dbRollback(const QString& uuid);
    Q_INVOKABLE void openVideo(const QString& uuid, const QString& url);
    Q_INVOKABLE void initializePlugin(const QString& uuid, const QString& pluginName,
                                      const QVariantMap& params);
    Q_INVOKABLE void applicationInfo(const QString& uuid);
    Q_INVOKABLE void saveDBItem(const QString& uuid, const QString& key, const QString& value);
    Q_INVOKABLE void saveDBItems(const QString& uuid, const QVariantMap& items);
    Q_INVOKABLE void loadDBItem(const QString& uuid, const QString& key);
    Q_INVOKABLE void loadDBItems(const QString& uuid, const QStringList& keys);
    Q_INVOKABLE void removeDBItems(const QString& uuid, const QStringList& keys);
    Q_INVOKABLE void getDBKeys(const QString& uuid, const QString& pattern);
    // Answers "networkStatusChange" {status, uuid} once the platform was asked.
    Q_INVOKABLE void checkNetworkStatus(const QString& uuid);
    // Sends one HTTP request described by `data` ("method" or "type", "data",
    // "headers") and answers "ajaxResponse" {code, headers, response, uuid} or
    // "ajaxError" {code, message, uuid}, exactly once. No method of the page
    // reaches it.
    Q_INVOKABLE void ajax(const QString& uuid, const QString& url, const QVariantMap& data);

    // --- Zip and unzip ---------------------------------------------------
public:
    // Unpacks the archive `relFilePath` into the folder `targetPath` on the
    // unzip thread; answers with "archiveUnzipProgress" events, then
    // "archiveUnzipFinish" or "archiveUnzipError". Refused at once with code
    // 603 while another unzip has not yet delivered its last event.
    Q_INVOKABLE void archiveUnzip(const QString& uuid, const QString& relFilePath, const QString& targetPath);
    // Stops a running unzip between two entries: "archiveUnzipAbort" (with
    // this uuid), then "archiveUnzipError" code 5. No answer of its own.
    Q_INVOKABLE void abortArchiveUnzip(const QString& uuid);
    // The zip jobs, each answered once by the zip plugin from the thread pool.
    Q_INVOKABLE void zipAddFiles(const QString& uuid, const QString& archivePath, const QString& mode,
                                 const QVariantMap& files);
    Q_INVOKABLE void zipReadFiles(const QString& uuid, const QString& archivePath, const QVariantMap& filesPaths);
    Q_INVOKABLE void zipCompressDirectory(const QString& uuid, const QString& archivePath, const QString& dirPath);
    Q_INVOKABLE void zipListContents(const QString& uuid, const QString& archivePath);
    Q_INVOKABLE void zipExtractFiles(const QString& uuid, const QString& archivePath, const QVariantMap& paths);

    // The unzip thread (which the dispatcher owns).
    ZipExtractionThread& extractionThread() { return zipExtractionThread; }

private slots:
    void _zipProgress(int total, int progress);
    void _zipError(ZipExtractionThread::ExtractionError code);
    void _zipFinish(QString path);
    void _zipAbort();

private:
    // Connects the unzip thread's signals and the zip plugin's answers.
    void connectZipServices();
    // Aborts a running unzip and waits for it and for the zip jobs.
    void stopZipServices();
    // The map of an unzip event: "uuid", "file_path" and "target_path" of the
    // running request.
    QVariantMap unzipEventMap() const;

    ZipExtractionThread zipExtractionThread;
    Zip zipPlugin;
    // True from an accepted archiveUnzip until its last event was delivered.
    bool unzipPending = false;
    // --- end of zip and unzip ----------------------------------------------

private:
    // Emits one answer or event on the road to the page.
    void reply(const QString& name, QVariantMap params);
    // The same for a request of `document` (see answerDocument).
    void replyFor(quint64 document, const QString& name, QVariantMap params);
    // The same for the running download's request.
    void replyForDownload(const QString& name, const QVariantMap& map);
    // The one exit of that road: an answer too large for the page is
    // replaced by its request's failure answer (Requests.h) with code 612
    // and the request's "uuid".
    void deliver(const QString& name, QVariantMap& params);
    // The map of a failure for want of room: "code" 612 and `message`.
    static QVariantMap tooLargeAnswer(const QString& message);
    // The answer map that holds only the request's "uuid".
    static QVariantMap uuidMap(const QString& uuid);

    quint64 callerDocument = 0;
    quint64 answeringDocument = 0;

    // The reply map's "version": {"semver": "1.7.5"}.
    static QVariantMap versionInfo();

    // The default database of the storage: "temp" in the local storage folder.
    static QString defaultDatabasePath();

    // Branches of initializePlugin that prepare a service; each answers.
    void initializeStoragePlugin(QVariantMap& reply, const QVariantMap& params);
    void initializeNetworkPlugin(QVariantMap& reply);
    void initializeApplicationPlugin(QVariantMap& reply);

    // Answers the request `uuid` with a task's response under the event `name`.
    using TaskAnswer = std::function<void(QSharedPointer<IResponse>)>;
    TaskAnswer sendTaskResponse(const QString& name, const QString& uuid);

    // Members in the order of their construction; destroyed in reverse.
    Storage storagePlugin;
    ContentFiles contentCopies;
    CNetwork networkPlugin;
    QStringList pluginNames;
    QSharedPointer<CApplication> applicationPlugin;
    // --- Sound --------------------------------------------------------------
public:
    // Media playback on the one player: playMedia is answered only by the
    // player's events; the other two answer at once.
    Q_INVOKABLE void playMedia(const QString& uuid, const QString& url);
    Q_INVOKABLE void setMediaStatus(const QString& uuid, const QVariantMap& status);
    Q_INVOKABLE void mediaStatus(const QString& uuid);
    // Audio recording on the recorder that initializePlugin("AudioRecorder")
    // creates: recordAudio is answered by the recorder's events, the others
    // at once. Before the recorder exists, recordAudio answers
    // "recordAudioError", the setters their Error answers and the readers
    // the values of a recorder that is not available.
    Q_INVOKABLE void recordAudio(const QString& uuid, const QString& url);
    Q_INVOKABLE void audioRecordSettings(const QString& uuid);
    Q_INVOKABLE void setAudioRecordSettings(const QString& uuid, const QVariantMap& settings);
    Q_INVOKABLE void audioRecordStatus(const QString& uuid);
    Q_INVOKABLE void setAudioRecordStatus(const QString& uuid, const QVariantMap& status);
    // Stops the recordings that run and waits until their files are complete
    // (at most a few seconds); later recordAudio requests are refused. The
    // program's normal end calls it while the event loop can still run.
    void finishRecordings();

private slots:
    // The media player's signals as "mediaStatusChanged" and the playback
    // events "playMediaStarted", "playMediaDone" and "playMediaError".
    void _mediaPlayerDurationChanged(qlonglong duration);
    void _mediaPlayerPositionChanged(qlonglong position);
    void _mediaPlayerBufferStatusChanged(int bufferStatus);
    void _mediaPlayerIsSeekableChanged(bool isSeekable);
    void _mediaPlayerVolumeChanged(double volume);
    void _mediaPlayerMutedChanged(bool muted);
    void _mediaPlayerPlaybackRateChanged(double playbackRate);
    void _mediaPlayerCurrentMediaChanged(QMediaContent currentMedia);
    void _mediaPlayerStateChanged(QMediaPlayer::State state);
    void _mediaPlayerStatusChanged(QMediaPlayer::MediaStatus status);
    void _mediaPlayerNotifyIntervalChanged(int notifyInterval);
    void _mediaPlayerError(QMediaPlayer::Error error);

    // The audio recorder's signals as "audioRecordStatusChanged" and
    // "audioRecordSettingsChanged", and the recording events
    // "recordAudioStarted", "recordAudioDone" and "recordAudioError".
    void _audioRecorderDurationChanged(qlonglong duration);
    void _audioRecorderVolumeChanged(double volume);
    void _audioRecorderMutedChanged(bool muted);
    void _audioRecorderStateChanged(QMediaRecorder::State state);
    void _audioRecorderStatusChanged(QMediaRecorder::Status status);
    void _audioRecorderError(QMediaRecorder::Error error);
    void _audioRecorderAudioInputChanged(QString input);
    void _audioRecorderAvailableAudioInputsChanged();
    void _audioRecorderAvailabilityChanged(bool available);

private:
    // Creates the media player, unless it exists, and connects its signals
    // to the _mediaPlayer slots. The media requests call it first.
    void setUpMediaPlayer();
    void initializeAudioRecorderPlugin(QVariantMap& reply);
    // A new recorder with the settings of `settingsFrom` (if any), its
    // signals connected to the _audioRecorder slots.
    QAudioRecorder* createAudioRecorder(const QAudioRecorder* settingsFrom);
    // Takes an earlier recorder out of service: a recording that waited on it
    // is answered as replaced, a running one is stopped and the recorder
    // kept until it has reported the stop (its file is complete then) or
    // failed.
    void retireAudioRecorder(QAudioRecorder* recorder);
    // Lets an earlier recorder go once it has finished its file (or failed),
    // and starts the recording that waited for it.
    void releaseFinishedRecorder(QAudioRecorder* recorder);
    // Starts the recording that waits, once no earlier recorder is finishing.
    void startPendingRecording();
    // Ends the recording of `recorder` with "recordAudioError", unless it has
    // had its answer.
    void failRecording(QAudioRecorder& recorder, QMediaRecorder::Error code, const QString& message);
    // The recorder whose signal is being delivered: the current one, or an
    // earlier one that finishes its file.
    QAudioRecorder* signalingRecorder() const;
    // The map of a player event: {"uuid": the playback's uuid, key: value}.
    QVariantMap mediaEventMap(const QString& key, const QVariant& value) const;
    // The map of a recorder status event: {"uuid": the recording's uuid, key: value}.
    QVariantMap recorderEventMap(const QAudioRecorder& recorder, const QString& key, const QVariant& value) const;

    // The one media player, a child of the dispatcher, made by the first
    // media request; the recorder exists
    // once the page has initialised "AudioRecorder", also a child. Each
    // recording gets a recorder of its own: Qt's recorder is not ready for a
    // new recording right after a stop, and keeps a failed file for one more
    // round. Earlier recorders that still finish their files are kept, also
    // as children, until they report the stop or fail.
    QMediaPlayer* mediaPlayer = nullptr;
    QAudioRecorder* audioRecorder = nullptr;
    QList<QPointer<QAudioRecorder>> finishingRecorders;
    bool recordingsFinished = false;
    // --- end of Sound -------------------------------------------------------
    // --- Files, file dialogs and devices --------------------------------------
public:
    // Files: the shell's root folders, and information, deletion, listing and
    // copies of the items that the page names (each item's result under its
    // key). Each answers once, before it returns.
    Q_INVOKABLE void fsContentsRootPath(const QString& uuid);
    Q_INVOKABLE void fsItemsInfo(const QString& uuid, const QVariantMap& paths);
    Q_INVOKABLE void fsItemsDelete(const QString& uuid, const QVariantMap& paths);
    Q_INVOKABLE void fsItemsList(const QString& uuid, const QVariantMap& paths);
    Q_INVOKABLE void fsItemsCopy(const QString& uuid, const QVariantMap& paths);
    // File dialogs: the chosen file ("filepath", "filename", "filedir",
    // "size") once the user closes the dialog, or code 609 when cancelled.
    // They return at once; the page is served while the dialog is open.
    Q_INVOKABLE void getOpenFileName(const QString& uuid, const QString& title, const QString& dir,
                                     const QString& filter);
    Q_INVOKABLE void getSaveFileName(const QString& uuid, const QString& title, const QString& dir,
                                     const QString& filter);
    // Devices: plugged-in USB devices, and mounted volumes.
    Q_INVOKABLE void getUSBDevices(const QString& uuid);
    Q_INVOKABLE void getMountedDevices(const QString& uuid);
    // The sysfs tree that getUSBDevices reads: /sys, unless a test names
    // another. A plain member function, which the page cannot reach.
    void setSysfsRoot(const QString& root) { hardware = Hardware(root); }

private:
    // Shows a file dialog from the next turn of the event loop (hiding the
    // web view meanwhile) and then answers `request` + "Finish" with the
    // chosen file or `request` + "Error" 609.
    void answerFileDialog(const QString& uuid, const QString& request,
                          const std::function<QString()>& runDialog);
    // Lists USB devices; holds no state.
    Hardware hardware;
    // --- end of Files, file dialogs and devices -------------------------------
    // --- Camera -------------------------------------------------------------
public:
    // The camera of the camera scene, taken from the camera manager at each
    // request: each answers "<name>Done" or "<name>Fail" {uuid} exactly once,
    // at once or when the camera has reached the state asked for.
    Q_INVOKABLE void startCamera(const QString& uuid);
    Q_INVOKABLE void stopCamera(const QString& uuid);
    Q_INVOKABLE void setCameraText(const QString& uuid, const QString& text);

private slots:
    // The camera's events, connected once the page has initialised the
    // plugin "Camera": "barcodeScanned" {tag} and "cameraClose" {}.
    void _barcodeScanned(QString tag);
    void _cameraClose();

private:
    // The "Camera" branch of initializePlugin: once the camera service is
    // up, bindCameraScene has the scene made and answers.
    void initializeCameraPlugin(QVariantMap& reply);
    void bindCameraScene(QVariantMap& reply);
    // While the camera service comes up for an initialisation, the camera
    // requests wait behind it and then run in their order, so they meet the
    // scene as if the initialisation had been answered at once. True when
    // `request` was put to wait.
    bool cameraRequestWaits(std::function<void()> request);

    // Camera requests that wait for the camera to reach a state: all of one
    // direction (start or stop) at a time, answered together.
    struct CameraRequests
    {
        bool starting = true;
        QStringList uuids;
    };
    void awaitCameraState(QCamera* camera, const QString& uuid, bool starting);
    void answerCameraRequests(bool succeeded);
    CameraRequests cameraRequests;
    // --- end of Camera ------------------------------------------------------

    // --- Downloads ----------------------------------------------------------
public:
    // Fetches `url` into a temporary file and moves it to the file `fileName`
    // in the folder `relFilePath` (made when missing; a relative folder is
    // taken from the process's current folder), replacing a file there.
    // Events: "fileDownloadStart", "fileDownloadProgress" (one per 512000
    // bytes and one at the announced length), then "fileDownloadFinish"
    // {downloaded_path} or "fileDownloadError" {code}. While a transfer runs,
    // from its acceptance to its end, another is refused with 601.
    Q_INVOKABLE void downloadFile(const QString& uuid, const QString& url, const QString& relFilePath,
                                  const QString& fileName);
    // Answers "fileDownloadAbort" with this uuid; a running transfer then
    // ends with "fileDownloadError" code 5 under its own request's uuid.
    Q_INVOKABLE void abortDownloadFile(const QString& uuid);
    // The downloader behind downloadFile.
    FileDownloader& downloader();

private slots:
    void _fileDownloadStart(qlonglong total);
    void _fileDownloadProgress(qlonglong total, qlonglong progress);
    void _fileDownloadFinish(QByteArray data);
    void _fileDownloadFinish(QString filePath);
    void _fileDownloadError(QNetworkReply::NetworkError code);
    void _fileDownloadAbort();

private:
    void setUpFileDownloader();
    // "uuid", "file_name" and "file_path" of the request being served.
    QVariantMap downloadRecord() const;
    // The absolute path where the finished download goes; makes its folder.
    QString downloadTarget() const;
    // Declared last, so that it goes first of the members: the transfer
    // ends, silently, before anything it reports to.
    std::unique_ptr<FileDownloader> fileDownloader;
    // --- end of Downloads ---------------------------------------------------
};
