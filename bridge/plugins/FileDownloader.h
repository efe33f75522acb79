#pragma once

#include "bridge/plugins/IFileDownloader.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>

#include <memory>

class QFile;
class QNetworkAccessManager;
class QSslError;

// Fetches one URL at a time with a network access manager of its own into a
// fresh temporary file in the user's temporary folder (named as
// DownloadTemporaryFiles.h says), written block by block as the data arrive,
// so that memory stays flat whatever the file's size.
// Redirects are not followed. A transfer that receives nothing for
// `silenceLimitMs` is given up.
//
// On success onFinish(filePath) hands the temporary file over to the
// receiver. Every other end (an error, an abort, the silence limit, a failed
// write) removes the temporary file before it is reported; a file that a
// killed run left is removed by the next master instance at its start. Lives
// and works on the thread that made it.
class FileDownloader : public IFileDownloader
{
    Q_OBJECT

public:
    static constexpr int DefaultSilenceLimitMs = 12000;

    explicit FileDownloader(int silenceLimitMs = DefaultSilenceLimitMs);
    ~FileDownloader() override;

    void download(QUrl url) override;
    bool isStarted() const override;
    void abort() override;
    bool isBusy() const override;

    // The silence after which a transfer is given up; from the next start of
    // the timer on.
    void setSilenceLimit(int milliseconds) { silenceLimitMs = milliseconds; }
    int silenceLimit() const { return silenceLimitMs; }

    // The temporary file of the latest transfer.
    QString temporaryFilePath() const { return targetPath; }

private slots:
    void onNetworkError(QNetworkReply::NetworkError code);
    void onReadyRead();
    void onFinished();
    void onTimeout();
    void sslErrors(const QList<QSslError>& errors);

private:
    void downloadToFile(const QUrl& url, const QString& filePath);
    // Moves what the reply holds into the temporary file; false when a write
    // failed (a full disk).
    bool drainReply();
    // Ends the running transfer without reporting: stops the timer, releases
    // the reply (cut off first, so that nothing of it reaches a later
    // transfer) and closes the file, which is removed unless `keepFile`.
    void endTransfer(bool keepFile);
    // Ends the transfer on a failed write to the temporary file.
    void failWrite();

    QNetworkAccessManager* networkManager;
    QNetworkReply* currentReply = nullptr;
    std::unique_ptr<QFile> targetFile;
    QString targetPath;
    QTimer timeoutTimer;
    bool started = false;
    bool timedOut = false;

    int silenceLimitMs;
    qint64 received = 0;
    QByteArray block;
};
