#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

// A downloader that fetches one URL at a time and reports through its
// signals. A transfer ends exactly once: with onFinish, or with onError (an
// abort reports onAbort first).
class IFileDownloader : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IFileDownloader() override = default;

    // Begins fetching `url`; everything else is reported through the signals.
    virtual void download(QUrl url) = 0;
    // True from the first block of data until the transfer ends.
    virtual bool isStarted() const = 0;
    // Cancels the running transfer, or reports an abort when none runs.
    virtual void abort() = 0;
    // True from the moment a transfer was accepted until it ends.
    virtual bool isBusy() const = 0;

signals:
    void onStart(qlonglong total);
    void onProgress(qlonglong total, qlonglong progress);
    // The content, handed over in memory.
    void onFinish(QByteArray data);
    // The content, in the file at `filePath`, which the receiver takes over.
    void onFinish(QString filePath);
    void onError(QNetworkReply::NetworkError code);
    void onAbort();
};
