/*
 * Keeps one fixed table of the page's requests and answers lookups by method name or by answer
 * name. The table is built and indexed once, at the first lookup, and is read only from then on,
 * so the pointers and references handed out stay good while the program runs. Lookups by method go
 * through find; lookups by answer use a second hash that leads straight to the failure name.
 * Whether an answer is final is judged by its ending alone, and the plugin names come from an
 * enum, not from the rows.
 */
#include "bridge/Requests.h"

#include "bridge/Constants.h"

#include <QHash>
#include <QMetaEnum>

namespace Requests {

namespace {

constexpr Failure service = Failure::Service;
constexpr Failure chosen = Failure::Chosen;

// Order counts twice here. The first answer in a row is the one answerName returns, so
// downloadFile lists fileDownloadFinish before its start event. Of two rows that share an answer
// name, the earlier one decides which failure stands for it.
std::vector<Request> makeTable()
{
    // method, answers and events, failure answer, where its name comes from, plugin
    return {
        {"initialize", {"initializeDone"}, "initializeError", service, {}},
        {"finalize", {"finalizeDone"}, "finalizeError", chosen, {}},
        {"downloadFile", {"fileDownloadFinish", "fileDownloadStart", "fileDownloadProgress"}, "fileDownloadError",
         service, "FileDownloader"},
        {"archiveUnzip", {"archiveUnzipFinish", "archiveUnzipProgress"}, "archiveUnzipError", service, "Archive"},
        {"checkNetworkStatus", {"networkStatusChange"}, "checkNetworkStatusError", chosen, "Network"},
        {"fsItemsInfo", {"fsItemsInfoFinish"}, "fsItemsInfoError", chosen, "FileSystem"},
        {"fsItemsDelete", {"fsItemsDeleteFinish"}, "fsItemsDeleteError", chosen, "FileSystem"},
        {"fsItemsCopy", {"fsItemsCopyFinish"}, "fsItemsCopyError", chosen, "FileSystem"},
        {"fsItemsList", {"fsItemsListDone"}, "fsItemsListError", chosen, "FileSystem"},
        {"fsContentsRootPath", {"fsContentsRootPathFinish"}, "fsContentsRootPathError", chosen, "FileSystem"},
        {"abortDownloadFile", {"fileDownloadAbort"}, "abortDownloadFileError", chosen, "FileDownloader"},
        {"abortArchiveUnzip", {"archiveUnzipAbort"}, "abortArchiveUnzipError", chosen, "Archive"},
        {"openUrlPlatformDef", {"openUrlPlatformDefFinish"}, "openUrlPlatformDefError", chosen, {}},
        // Ends the program; only a call that the channel refuses is answered.
        {"exitApplication", {}, "exitApplicationError", chosen, {}},
        {"setApplicationState", {"setApplicationStateFinish"}, "setApplicationStateError", chosen, {}},
        {"getApplicationState", {"getApplicationStateFinish"}, "getApplicationStateError", chosen, {}},
        {"stateChanged", {"applicationStateChanged"}, {}, Failure::None, {}},
        {"dbSql", {"dbSqlDone"}, "dbSqlFail", service, "Storage"},
        {"dbSqlBatch", {"dbSqlBatchDone"}, "dbSqlBatchFail", service, "Storage"},
        {"dbTransaction", {"dbTransactionFinish"}, "dbTransactionError", service, "Storage"},
        {"dbCommit", {"dbCommitFinish"}, "dbCommitError", service, "Storage"},
        {"dbRollback", {"dbRollbackFinish"}, "dbRollbackError", service, "Storage"},
        // Answered only by the player's events.
        {"playMedia", {"playMediaStarted", "playMediaDone", "mediaStatusChanged"}, "playMediaError", service, {}},
        {"setMediaStatus", {"setMediaStatusDone"}, "setMediaStatusError", service, {}},
        {"mediaStatus", {"mediaStatusDone"}, "mediaStatusError", chosen, {}},
        {"recordAudio", {"recordAudioStarted", "recordAudioDone", "audioRecordStatusChanged",
                         "audioRecordSettingsChanged"},
         "recordAudioError", service, "AudioRecorder"},
        {"audioRecordSettings", {"audioRecordSettingsDone"}, "audioRecordSettingsError", chosen, "AudioRecorder"},
        {"setAudioRecordSettings", {"setAudioRecordSettingsDone"}, "setAudioRecordSettingsError", service,
         "AudioRecorder"},
        {"audioRecordStatus", {"audioRecordStatusDone"}, "audioRecordStatusError", chosen, "AudioRecorder"},
        {"setAudioRecordStatus", {"setAudioRecordStatusDone"}, "setAudioRecordStatusError", service, "AudioRecorder"},
        {"onWindowClose", {"onApplicationClose"}, {}, Failure::None, {}},
        {"getOpenFileName", {"getOpenFileNameFinish"}, "getOpenFileNameError", service, "FileSystem"},
        {"getSaveFileName", {"getSaveFileNameFinish"}, "getSaveFileNameError", service, "FileSystem"},
        {"zipAddFiles", {"zipAddFilesDone"}, "zipAddFilesFail", service, "Zip"},
        {"zipReadFiles", {"zipReadFilesDone"}, "zipReadFilesFail", service, "Zip"},
        {"zipCompressDirectory", {"zipCompressDirectoryDone"}, "zipCompressDirectoryFail", service, "Zip"},
        {"zipListContents", {"zipListContentsDone"}, "zipListContentsFail", service, "Zip"},
        // Answered with the listing job's names.
        {"zipExtractFiles", {"zipListContentsDone"}, "zipListContentsFail", service, "Zip"},
        {"startCamera", {"startCameraDone"}, "startCameraFail", service, "Camera"},
        {"stopCamera", {"stopCameraDone"}, "stopCameraFail", service, "Camera"},
        {"setCameraText", {"setCameraTextDone"}, "setCameraTextError", chosen, "Camera"},
        {"getUSBDevices", {"getUSBDevicesDone"}, "getUSBDevicesFail", service, "Hardware"},
        {"getMountedDevices", {"getMountedDevicesDone"}, "getMountedDevicesError", chosen, "Hardware"},
        // The events of the plugins it prepares follow its answer.
        {"initializePlugin", {"initializePluginDone", "applicationEvent", "barcodeScanned", "cameraClose"},
         "initializePluginFail", service, {}},
        {"applicationInfo", {"applicationInfoDone"}, "applicationInfoError", chosen, {}},
        {"saveDBItem", {"saveDBItemDone"}, "saveDBItemError", service, "Storage"},
        {"saveDBItems", {"saveDBItemsDone"}, "saveDBItemsError", service, "Storage"},
        {"loadDBItem", {"loadDBItemDone"}, "loadDBItemError", chosen, "Storage"},
        {"loadDBItems", {"loadDBItemsDone"}, "loadDBItemsError", chosen, "Storage"},
        {"removeDBItems", {"removeDBItemsFinish"}, "removeDBItemsError", service, "Storage"},
        {"getDBKeys", {"getDBKeysFinish"}, "getDBKeysError", service, "Storage"},
    };
}

// The hash by method holds pointers into `rows`, so the vector must be complete before it is
// indexed and must not grow afterwards. A copied Index would still point into the rows of the one
// it was copied from.
struct Index
{
    std::vector<Request> rows = makeTable();
    QHash<QString, const Request*> byMethod;
    // Answer and event names, and failure names, to the failure answer.
    QHash<QString, QString> failureOf;

    Index()
    {
        // The loop must go by reference: the address stored below has to be that of the element in
        // the vector, not of a copy that ends with the pass.
        for (const Request& row : rows) {
            byMethod.insert(row.method, &row);
            // Rows without a failure, stateChanged and onWindowClose, can still be found by
            // method, but their events stay out of failureOf. So failureForAnswer gives an empty
            // text for applicationStateChanged.
            if (row.failure.isEmpty())
                continue;
            // A failure name leads to itself, so a failure answer that cannot be delivered is
            // replaced by one of the same name.
            failureOf.insert(row.failure, row.failure);
            // Example: zipListContents enters zipListContentsDone first; when zipExtractFiles
            // brings the same name, the entry is left as it is.
            for (const QString& answer : row.answers) {
                // A name that two requests send is the first one's.
                if (!failureOf.contains(answer))
                    failureOf.insert(answer, row.failure);
            }
        }
    }
};

const Index& index()
{
    // Built on the first call, and the language guarantees that this happens once even when
    // several threads arrive together. Being const, it can be read afterwards without a lock.
    static const Index table;
    return table;
}

} // namespace

const std::vector<Request>& all()
{
    return index().rows;
}

// The match is exact, including case. The row belongs to the table: callers must not delete it,
// and must check for null.
const Request* find(const QString& method)
{
    return index().byMethod.value(method, nullptr);
}

QString failureName(const QString& method)
{
    const Request* const row = find(method);
    // A row with an empty failure name takes the fallback too: stateChanged gives
    // "stateChangedError", a name that failureForAnswer does not know. dbSql gives "dbSqlFail"
    // from its row.
    if (row && !row->failure.isEmpty())
        return row->failure;
    return method + QStringLiteral("Error");
}

QString answerName(const QString& method)
{
    const Request* const row = find(method);
    // An unknown method and a row without answers, such as exitApplication, both give an empty
    // text, so the result does not tell them apart.
    return row && !row->answers.isEmpty() ? row->answers.first() : QString();
}

QString failureForAnswer(const QString& answerName)
{
    return index().failureOf.value(answerName);
}

// The name is not looked up in the table, so an unknown or empty name counts as final. A new event
// that is followed by more must therefore end in one of these words, or its request is taken as
// over too early.
bool endsRequest(const QString& answerName)
{
    // The comparison is case-sensitive and looks at the end only. "fileDownloadStart" and
    // "playMediaStarted" need separate entries, while "networkStatusChange" does not end in
    // "Changed" and so is final.
    for (const char* ongoing : {"Start", "Started", "Progress", "Changed"}) {
        if (answerName.endsWith(QLatin1String(ongoing)))
            return false;
    }
    return true;
}

QStringList pluginNames()
{
    // The order is that of the enum's declaration, and a key added there appears here without
    // further change. A row's plugin text is not checked against these keys.
    const QMetaEnum names = QMetaEnum::fromType<Constants::Plugins::_Plugins>();
    QStringList list;
    for (int i = 0; i < names.keyCount(); ++i)
        list << QString::fromLatin1(names.key(i));
    return list;
}

} // namespace Requests
