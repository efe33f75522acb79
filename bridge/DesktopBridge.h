#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "shell/QMLEvent.h"

class JSInterface;
class PageGate;
class QUrl;
class QWebEngineUrlRequestInterceptor;
class WebContentSetup;

// The one object that the wrapper page sees, published on the web view's
// WebChannel as "shellInterface". Every method returns nothing; every answer
// and every later event reaches the page through the signal
// invokeJSCall(name, data).
//
// Constructing the bridge sets up the web content access of the process
// (WebContentSetup: the archive access manager that the setting
// wrapper/archiveManager chooses, the default web profile's storage paths, and
// the request interceptor that wrapper/interceptor chooses, with the qelzip
// scheme handler in archive mode) and the dispatcher. A content archive that
// cannot be opened ends the program with the fatal archive message.
//
// The bridge serves the wrapper's own pages only (PageGate): while the gate
// set with setPageGate is closed, no answer and no event leaves the bridge.
// Each request is recorded with the page (the gate's document) that made it;
// an answer or event of a request whose page has been replaced reaches no
// later page, and is dropped with a line in the log. A replaced page's
// storage transaction is rolled back, and application events wait for the
// next page that initialises the plugin.
//
// No exception leaves a call of the page into the web engine: an
// ArchiveException ends the program with the fatal archive message, any other
// is logged and the request gets its failure answer, code 614 (CallBoundary).
//
// Destroying the bridge first takes the interceptor and the scheme handler
// off the profile and detaches them, so that the web engine never serves a
// request through the dispatcher or the archive after they are gone.
class DesktopBridge : public QObject
{
    Q_OBJECT

public:
    DesktopBridge();
    ~DesktopBridge() override;

    // The dispatcher behind the bridge.
    JSInterface* dispatcher() const;

    // Plain functions, not seen by the page.
    // The gate that decides which page the bridge serves (none: every page).
    void setPageGate(PageGate* gate);
    // Whether `url` is a page of the wrapper, as the content is served.
    bool servesPage(const QUrl& url) const;
    // Whether a load of `url` ends on a page of the wrapper.
    bool leadsToPage(const QUrl& url) const;

signals:
    void invokeJSCall(QString name, QVariantMap data);
    void applicationEvent(QMLEvent event);
    // The page was asked about the window's close, but was replaced before
    // the question reached it: nobody answers it.
    void closeUnanswered();

private slots:
    void onInvokeJS(QString functionName, QVariantMap& params);
    // Sends the page `name` with `data` while the gate is open and the page
    // that made the request is the page served. A slot, so that the
    // ChannelCallGuard's answers take the same way; the channel offers the
    // page public methods only.
    void answer(const QString& name, const QVariantMap& data);

private:
    // Runs `call`, the page's call of `method` (request id `uuid`), at the
    // bridge's boundary: no exception gets past it.
    template <typename Call>
    void serve(const char* method, const QString& uuid, Call&& call);
    // The page (a document of the gate) whose request the answer or event
    // `name` with `data` is for.
    quint64 askingDocument(const QString& name, const QVariantMap& data);
    // Keeps the record that the request `uuid` of `document` answers later.
    void rememberLaterAnswers(const QString& uuid, quint64 document);
    // Another page replaced the one served.
    void pageReplaced();
    void refuseArgument(const QString& uuid, const QString& method, int position, const char* parameter, int type,
                        const QJsonValue& value);

public:
    Q_INVOKABLE void initialize(const QString& uuid);
    Q_INVOKABLE void finalize(const QString& uuid);
    Q_INVOKABLE void openUrlPlatformDef(const QString& uuid, const QString& url);
    Q_INVOKABLE void exitApplication(const QString& uuid, int exitCode);
    Q_INVOKABLE void setApplicationState(const QString& uuid, const QString& state);
    Q_INVOKABLE void getApplicationState(const QString& uuid);
    Q_INVOKABLE void stateChanged(Qt::ApplicationState state);
    Q_INVOKABLE void dbSql(const QString& uuid, const QString& query, const QVariantList& data);
    Q_INVOKABLE void dbSqlBatch(const QString& uuid, const QString& query, const QVariantList& data);
    Q_INVOKABLE void dbTransaction(const QString& uuid);
    Q_INVOKABLE void dbCommit(const QString& uuid);
    Q_INVOKABLE void dbRollback(const QString& uuid);
    Q_INVOKABLE void playMedia(const QString& uuid, const QString& url);
    Q_INVOKABLE void setMediaStatus(const QString& uuid, const QVariantMap& status);
    Q_INVOKABLE void mediaStatus(const QString& uuid);
    Q_INVOKABLE void recordAudio(const QString& uuid, const QString& url);
    Q_INVOKABLE void audioRecordSettings(const QString& uuid);
    Q_INVOKABLE void setAudioRecordSettings(const QString& uuid, const QVariantMap& settings);
    Q_INVOKABLE void audioRecordStatus(const QString& uuid);
    Q_INVOKABLE void setAudioRecordStatus(const QString& uuid, const QVariantMap& status);
    Q_INVOKABLE void onWindowClose();
    Q_INVOKABLE void applicationInfo(const QString& uuid);
    Q_INVOKABLE void initializePlugin(const QString& uuid, const QString& pluginName,
                                      const QVariantMap& params);
    Q_INVOKABLE void saveDBItem(const QString& uuid, const QString& key, const QString& value);
    // The bulk storage requests take the page's argument as the web channel
    // receives it and convert it once, as the channel would (see the .cpp).
    Q_INVOKABLE void saveDBItems(const QString& uuid, const QJsonValue& items);
    Q_INVOKABLE void loadDBItem(const QString& uuid, const QString& key);
    Q_INVOKABLE void loadDBItems(const QString& uuid, const QJsonValue& keys);
    Q_INVOKABLE void removeDBItems(const QString& uuid, const QStringList& keys);
    Q_INVOKABLE void getDBKeys(const QString& uuid, const QString& pattern);
    // The host is not used: the check asks the platform's online state.
    Q_INVOKABLE void checkNetworkStatus(const QString& uuid, const QString& host);
    // --- Downloads ---
    Q_INVOKABLE void downloadFile(const QString& uuid, const QString& url, const QString& relFilePath,
                                  const QString& fileName);
    Q_INVOKABLE void abortDownloadFile(const QString& uuid);
    // --- end of Downloads ---
    // --- Camera ---
    Q_INVOKABLE void startCamera(const QString& uuid);
    Q_INVOKABLE void stopCamera(const QString& uuid);
    Q_INVOKABLE void setCameraText(const QString& uuid, const QString& text);
    // --- end of Camera ---
    // --- Files, file dialogs and devices ---
    Q_INVOKABLE void fsItemsInfo(const QString& uuid, const QVariantMap& paths);
    Q_INVOKABLE void fsItemsDelete(const QString& uuid, const QVariantMap& paths);
    Q_INVOKABLE void fsItemsCopy(const QString& uuid, const QVariantMap& paths);
    Q_INVOKABLE void fsItemsList(const QString& uuid, const QVariantMap& paths);
    Q_INVOKABLE void fsContentsRootPath(const QString& uuid);
    Q_INVOKABLE void getOpenFileName(const QString& uuid, const QString& title, const QString& dir,
                                     const QString& filter);
    Q_INVOKABLE void getSaveFileName(const QString& uuid, const QString& title, const QString& dir,
                                     const QString& filter);
    Q_INVOKABLE void getUSBDevices(const QString& uuid);
    Q_INVOKABLE void getMountedDevices(const QString& uuid);
    // --- end of Files, file dialogs and devices ---
    // --- Zip and unzip ---
    Q_INVOKABLE void archiveUnzip(const QString& uuid, const QString& relFilePath, const QString& targetPath);
    Q_INVOKABLE void abortArchiveUnzip(const QString& uuid);
    Q_INVOKABLE void zipAddFiles(const QString& uuid, const QString& archivePath, const QString& mode,
                                 const QVariantMap& files);
    Q_INVOKABLE void zipReadFiles(const QString& uuid, const QString& archivePath, const QVariantMap& filesPaths);
    Q_INVOKABLE void zipCompressDirectory(const QString& uuid, const QString& archivePath, const QString& dirPath);
    Q_INVOKABLE void zipListContents(const QString& uuid, const QString& archivePath);
    Q_INVOKABLE void zipExtractFiles(const QString& uuid, const QString& archivePath, const QVariantMap& paths);
    // --- end of zip and unzip ---

private:
    // The request interceptor that wrapper/interceptor chooses, over the
    // archive manager and the dispatcher's content file copy.
    QWebEngineUrlRequestInterceptor* createRequestInterceptor();

    // The content access outlives the dispatcher, which uses its archive.
    std::unique_ptr<WebContentSetup> webContent;
    QScopedPointer<JSInterface> jsInterface;
    QPointer<PageGate> gate;
    // The calls of the page being served now, innermost last: the uuid, the
    // document that made it, and whether its last answer was sent.
    struct PageCall
    {
        QString uuid;
        quint64 document;
        bool finished;
    };
    QList<PageCall> calls;
    // The document of each request answered later than its call, by uuid,
    // until its last answer.
    QHash<QString, quint64> laterAnswers;
    // The document asked about the window's close while a load was under
    // way, and that load.
    quint64 closeAskedOf = 0;
    quint64 closeAskedDuringLoad = 0;
};
