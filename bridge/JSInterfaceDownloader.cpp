// The page's downloads: downloadFile and abortDownloadFile, and the slots that
// turn the downloader's signals into the events "fileDownloadStart",
// "fileDownloadProgress", "fileDownloadFinish", "fileDownloadError" and
// "fileDownloadAbort". The request being served is kept as dynamic properties
// of the downloader ("uuid", "file_name", "file_path", "last_progress_bytes",
// "abort_uuid").

#include "bridge/JSInterface.h"

#include "bridge/Constants.h"
#include "bridge/plugins/FileDownloader.h"
#include "content/copyDeviceData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace {

// Progress events come one per this many bytes, plus the one where the file
// reaches its announced length.
constexpr qint64 ProgressStepBytes = 512000;

std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Copies `source` into `target` through a new file beside the target that
// replaces it only once it is complete.
bool copyReplacing(const QString& source, const QString& target)
{
    QFile in(source);
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    const BlockCopyEnd end = copyBlocks([&in](char* data, qint64 size) { return in.read(data, size); },
                                        [&out](const char* data, qint64 size) { return writeWhole(&out, data, size); },
                                        block.data(), block.size());
    return end == BlockCopyEnd::SourceEnd && out.commit();
}

// Puts the file `source` at `target`, replacing a file that is there in one
// step: until the new file is complete the old one stays untouched.
bool moveReplacing(const QString& source, const QString& target)
{
    std::error_code error;
    std::filesystem::rename(nativePath(source), nativePath(target), error);
    if (!error)
        return true;
    if (error != std::errc::cross_device_link || QFileInfo(target).isDir())
        return false;
    if (!copyReplacing(source, target))
        return false;
    QFile::remove(source);
    return true;
}

} // namespace

void JSInterface::setUpFileDownloader()
{
    fileDownloader = std::make_unique<FileDownloader>();
    FileDownloader* downloader = fileDownloader.get();
    connect(downloader, &IFileDownloader::onStart, this, &JSInterface::_fileDownloadStart);
    connect(downloader, &IFileDownloader::onProgress, this, &JSInterface::_fileDownloadProgress);
    connect(downloader, &IFileDownloader::onError, this, &JSInterface::_fileDownloadError);
    connect(downloader, qOverload<QString>(&IFileDownloader::onFinish), this,
            qOverload<QString>(&JSInterface::_fileDownloadFinish));
    connect(downloader, qOverload<QByteArray>(&IFileDownloader::onFinish), this,
            qOverload<QByteArray>(&JSInterface::_fileDownloadFinish));
    connect(downloader, &IFileDownloader::onAbort, this, &JSInterface::_fileDownloadAbort);
}

FileDownloader& JSInterface::downloader()
{
    return *fileDownloader;
}

void JSInterface::downloadFile(const QString& uuid, const QString& url, const QString& relFilePath,
                               const QString& fileName)
{
    // One transfer at a time, from its acceptance to its end.
    if (fileDownloader->isBusy()) {
        reply(QStringLiteral("fileDownloadError"),
              {{QStringLiteral("uuid"), uuid},
               {QStringLiteral("file_name"), fileName},
               {QStringLiteral("file_path"), relFilePath},
               {QStringLiteral("code"), Constants::ErrorCode::DownloaderBusy}});
        return;
    }
    fileDownloader->setProperty("last_progress_bytes", qlonglong(0));
    fileDownloader->setProperty("uuid", uuid);
    fileDownloader->setProperty("document", callerDocument);
    fileDownloader->setProperty("file_name", fileName);
    fileDownloader->setProperty("file_path", relFilePath);
    fileDownloader->download(QUrl(url, QUrl::TolerantMode));
}

void JSInterface::abortDownloadFile(const QString& uuid)
{
    fileDownloader->setProperty("abort_uuid", uuid);
    fileDownloader->setProperty("abort_document", callerDocument);
    fileDownloader->abort();
}

QVariantMap JSInterface::downloadRecord() const
{
    return {{QStringLiteral("uuid"), fileDownloader->property("uuid")},
            {QStringLiteral("file_name"), fileDownloader->property("file_name")},
            {QStringLiteral("file_path"), fileDownloader->property("file_path")}};
}

void JSInterface::replyForDownload(const QString& name, const QVariantMap& map)
{
    replyFor(fileDownloader->property("document").toULongLong(), name, map);
}

void JSInterface::_fileDownloadStart(qlonglong total)
{
    QVariantMap map = downloadRecord();
    map.insert(QStringLiteral("total"), total);
    map.insert(QStringLiteral("progress"), qlonglong(0));
    replyForDownload(QStringLiteral("fileDownloadStart"), map);
}

void JSInterface::_fileDownloadProgress(qlonglong total, qlonglong progress)
{
    const qlonglong last = fileDownloader->property("last_progress_bytes").toLongLong();
    if (progress != total && progress - last < ProgressStepBytes)
        return;
    fileDownloader->setProperty("last_progress_bytes", progress);
    QVariantMap map = downloadRecord();
    map.insert(QStringLiteral("total"), total);
    map.insert(QStringLiteral("progress"), progress);
    replyForDownload(QStringLiteral("fileDownloadProgress"), map);
}

QString JSInterface::downloadTarget() const
{
    const QString name = fileDownloader->property("file_name").toString();
    const QString folder = fileDownloader->property("file_path").toString();
    // A relative folder is taken from the process's current folder.
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    return QDir(folder).absoluteFilePath(name);
}

void JSInterface::_fileDownloadFinish(QString filePath)
{
    const QString target = downloadTarget();
    QVariantMap map = downloadRecord();
    if (moveReplacing(filePath, target)) {
        map.insert(QStringLiteral("downloaded_path"), target);
        replyForDownload(QStringLiteral("fileDownloadFinish"), map);
        return;
    }
    // The page cannot reach the temporary file by any name: it goes.
    QFile::remove(filePath);
    map.insert(QStringLiteral("code"), Constants::ErrorCode::DownloadNotPlaced);
    replyForDownload(QStringLiteral("fileDownloadError"), map);
}

void JSInterface::_fileDownloadFinish(QByteArray data)
{
    const QString target = downloadTarget();
    QVariantMap map = downloadRecord();
    QSaveFile file(target);
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit()) {
        map.insert(QStringLiteral("downloaded_path"), target);
        replyForDownload(QStringLiteral("fileDownloadFinish"), map);
        return;
    }
    map.insert(QStringLiteral("code"), Constants::ErrorCode::DownloadNotPlaced);
    replyForDownload(QStringLiteral("fileDownloadError"), map);
}

void JSInterface::_fileDownloadError(QNetworkReply::NetworkError code)
{
    QVariantMap map = downloadRecord();
    map.insert(QStringLiteral("code"), static_cast<int>(code));
    replyForDownload(QStringLiteral("fileDownloadError"), map);
}

void JSInterface::_fileDownloadAbort()
{
    QVariantMap map = downloadRecord();
    const QVariant abortUuid = fileDownloader->property("abort_uuid");
    map.insert(QStringLiteral("uuid"), abortUuid);
    // Each abort request is answered once, to the page that asked; an abort
    // that no request asked for (the silence limit) carries no request's id.
    const quint64 document = fileDownloader->property(abortUuid.isNull() ? "document" : "abort_document").toULongLong();
    fileDownloader->setProperty("abort_uuid", QVariant());
    replyFor(document, QStringLiteral("fileDownloadAbort"), map);
}
