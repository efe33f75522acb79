#include "bridge/plugins/FileDownloader.h"

#include "bridge/plugins/DownloadTemporaryFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslError>

#include <utility>

namespace {

// The most a reply buffers before the network stops reading: memory holds at
// most this much of a transfer at any time.
constexpr qint64 ReplyBufferBytes = 4 * 1024 * 1024;
// The block in which received data move to the file.
constexpr int BlockBytes = 1024 * 1024;

} // namespace

FileDownloader::FileDownloader(int silenceLimitMs)
    : networkManager(new QNetworkAccessManager(this))
    , silenceLimitMs(silenceLimitMs)
{
    // The silence limit is a lower bound: a coarse timer may fire up to 5 %
    // of its interval early, cutting off a server that is slow but within it.
    timeoutTimer.setTimerType(Qt::PreciseTimer);
    connect(&timeoutTimer, &QTimer::timeout, this, &FileDownloader::onTimeout);
}

FileDownloader::~FileDownloader()
{
    endTransfer(false);
}

bool FileDownloader::isStarted() const
{
    return started;
}

bool FileDownloader::isBusy() const
{
    return currentReply != nullptr;
}

void FileDownloader::download(QUrl url)
{
    downloadToFile(url, DownloadTemporaryFiles::newPath(QDir::tempPath()));
}

void FileDownloader::downloadToFile(const QUrl& url, const QString& filePath)
{
    // Whatever ran before is cut off here and can never touch this transfer.
    endTransfer(false);

    targetPath = filePath;
    timedOut = false;
    received = 0;

    // A fresh file only: never one that someone placed under that name.
    targetFile = std::make_unique<QFile>(targetPath);
    if (!targetFile->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        targetFile.reset();
        emit onError(QNetworkReply::UnknownContentError);
        return;
    }

    currentReply = networkManager->get(QNetworkRequest(url));
    currentReply->setReadBufferSize(ReplyBufferBytes);
    connect(currentReply, &QNetworkReply::errorOccurred, this, &FileDownloader::onNetworkError);
    connect(currentReply, &QNetworkReply::readyRead, this, &FileDownloader::onReadyRead);
    connect(currentReply, &QNetworkReply::finished, this, &FileDownloader::onFinished);
#ifndef QT_NO_SSL
    connect(currentReply, &QNetworkReply::sslErrors, this, &FileDownloader::sslErrors);
#endif
    timeoutTimer.start(silenceLimitMs);
}

bool FileDownloader::drainReply()
{
    if (block.size() != BlockBytes)
        block.resize(BlockBytes);
    for (;;) {
        const qint64 count = currentReply->read(block.data(), block.size());
        if (count <= 0)
            return true;
        if (targetFile->write(block.constData(), count) != count)
            return false;
        received += count;
    }
}

void FileDownloader::onReadyRead()
{
    if (sender() != currentReply || !targetFile)
        return;
    timeoutTimer.start(silenceLimitMs);

    const qint64 total = currentReply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (!started) {
        started = true;
        emit onStart(total);
    }
    if (!drainReply()) {
        failWrite();
        return;
    }
    emit onProgress(total, received);
}

void FileDownloader::onFinished()
{
    if (sender() != currentReply)
        return;
    if (currentReply->error() != QNetworkReply::NoError) {
        onNetworkError(currentReply->error());
        return;
    }
    if (targetFile && currentReply->bytesAvailable() > 0) {
        // Data that came with the end go the same way as any other block.
        if (!drainReply()) {
            failWrite();
            return;
        }
        emit onProgress(currentReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), received);
    }
    const bool hadFile = targetFile != nullptr;
    endTransfer(true);
    if (hadFile)
        emit onFinish(targetPath);
}

void FileDownloader::onNetworkError(QNetworkReply::NetworkError code)
{
    if (sender() != currentReply)
        return;
    endTransfer(false);
    if (code == QNetworkReply::OperationCanceledError)
        emit onAbort();
    if (!timedOut || code == QNetworkReply::TimeoutError)
        emit onError(code);
}

void FileDownloader::onTimeout()
{
    timedOut = true;
    if (!currentReply) {
        timeoutTimer.stop();
        return;
    }
    endTransfer(false);
    emit onAbort();
    emit onError(QNetworkReply::TimeoutError);
}

void FileDownloader::abort()
{
    const bool running = currentReply != nullptr;
    endTransfer(false);
    emit onAbort();
    if (running)
        emit onError(QNetworkReply::OperationCanceledError);
}

void FileDownloader::failWrite()
{
    endTransfer(false);
    emit onError(QNetworkReply::UnknownContentError);
}

void FileDownloader::sslErrors(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        qDebug() << error.errorString();
}

void FileDownloader::endTransfer(bool keepFile)
{
    timeoutTimer.stop();
    started = false;
    if (QNetworkReply* reply = std::exchange(currentReply, nullptr)) {
        disconnect(reply, nullptr, this, nullptr);
        // A reply that reported an error is ending already.
        if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
            reply->abort();
        reply->deleteLater();
    }
    if (targetFile) {
        targetFile->close();
        targetFile.reset();
        if (!keepFile)
            QFile::remove(targetPath);
    }
}
