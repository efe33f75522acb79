// The dispatcher's unzip requests and the events of the unzip thread.
#include "bridge/JSInterface.h"

#include "bridge/Constants.h"

namespace {
const QString uuidKey = QStringLiteral("uuid");
const QString filePathKey = QStringLiteral("file_path");
const QString targetPathKey = QStringLiteral("target_path");
const QString codeKey = QStringLiteral("code");
} // namespace

void JSInterface::connectZipServices()
{
    connect(&zipExtractionThread, &ZipExtractionThread::zipError, this, &JSInterface::_zipError);
    connect(&zipExtractionThread, &ZipExtractionThread::zipProgress, this, &JSInterface::_zipProgress);
    connect(&zipExtractionThread, &ZipExtractionThread::zipFinish, this, &JSInterface::_zipFinish);
    connect(&zipExtractionThread, &ZipExtractionThread::onAbort, this, &JSInterface::_zipAbort);
    connect(&zipPlugin, &Zip::invokeJSCall, this, &JSInterface::onInvokeJSCall);
}

void JSInterface::stopZipServices()
{
    // The page is going: answers that come now reach nobody. A zip job that
    // has not started yet runs on this thread while it is waited for, so its
    // answer would otherwise come in the middle of this destruction.
    disconnect(&zipExtractionThread, nullptr, this, nullptr);
    disconnect(&zipPlugin, nullptr, this, nullptr);
    zipExtractionThread.abort();
    zipExtractionThread.wait();
    zipPlugin.waitForJobs();
}

QVariantMap JSInterface::unzipEventMap() const
{
    return {{uuidKey, zipExtractionThread.property("uuid")},
            {filePathKey, zipExtractionThread.property("file_path")},
            {targetPathKey, zipExtractionThread.property("target_path")}};
}

void JSInterface::archiveUnzip(const QString& uuid, const QString& relFilePath, const QString& targetPath)
{
    // Busy until the running job's last event has reached the page, so that
    // no event of an earlier job goes out under a later request's uuid. Once
    // it has, the job is done, even when its thread is still returning: the
    // page may start the next one at once.
    if (unzipPending) {
        reply(QStringLiteral("archiveUnzipError"), {{filePathKey, relFilePath},
                                                    {targetPathKey, targetPath},
                                                    {uuidKey, uuid},
                                                    {codeKey, Constants::ErrorCode::UnzipBusy}});
        return;
    }
    zipExtractionThread.setProperty("file_path", relFilePath);
    zipExtractionThread.setProperty("target_path", targetPath);
    zipExtractionThread.setProperty("uuid", uuid);
    unzipPending = true;
    zipExtractionThread.start(relFilePath, targetPath);
}

void JSInterface::abortArchiveUnzip(const QString& uuid)
{
    zipExtractionThread.setProperty("abort_uuid", uuid);
    zipExtractionThread.abort();
}

void JSInterface::_zipProgress(int total, int progress)
{
    QVariantMap map = unzipEventMap();
    map.insert(QStringLiteral("total"), total);
    map.insert(QStringLiteral("progress"), progress);
    reply(QStringLiteral("archiveUnzipProgress"), map);
}

void JSInterface::_zipFinish(QString path)
{
    unzipPending = false;
    QVariantMap map = unzipEventMap();
    map.insert(QStringLiteral("extracted_path"), QStringLiteral("/") + path);
    reply(QStringLiteral("archiveUnzipFinish"), map);
}

void JSInterface::_zipError(ZipExtractionThread::ExtractionError code)
{
    unzipPending = false;
    QVariantMap map = unzipEventMap();
    map.insert(codeKey, static_cast<int>(code));
    reply(QStringLiteral("archiveUnzipError"), map);
}

void JSInterface::_zipAbort()
{
    QVariantMap map = unzipEventMap();
    map.insert(uuidKey, zipExtractionThread.property("abort_uuid"));
    reply(QStringLiteral("archiveUnzipAbort"), map);
}
