#pragma once

#include "content/RoutingDecision.h"

#include <QByteArray>
#include <QHash>
#include <QMimeDatabase>
#include <QSharedPointer>
#include <QString>
#include <QTemporaryFile>
#include <QWebEngineUrlRequestInterceptor>

// Folder mode: the wrapper is served from a folder on disk (the program's
// own) instead of the content archive. For local-file URLs:
// - a file outside the folder that does not exist is looked for below the
//   folder: the request goes to the same path, less its drive, below the
//   folder, with its query and fragment. This is how the wrapper's start URL
//   (at the root of the file system) reaches the wrapper's files;
// - an audio or video file below the folder that begins with the wrapped-file
//   signature is unwrapped once into a temporary file without the signature,
//   and the request goes to that file.
// "Below the folder" is decided by whole path components: a sibling folder
// whose name merely begins with the folder's name is outside.
//
// A media file that cannot be read, or a temporary file that cannot be made
// or written, is logged and the request passes untouched; nothing is thrown
// out of interceptRequest. The temporary files live as long as the
// interceptor. Calls come from one thread at a time (the web engine's).
class ForwardRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    // `folderPath`: the absolute path of the folder served, without a closing "/".
    explicit ForwardRequestInterceptor(QString folderPath, QObject* parent = nullptr);
    ~ForwardRequestInterceptor() override;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // What interceptRequest does with a request for `url`: pass or redirect.
    // Never throws.
    RoutingDecision route(const QUrl& url);

    // The 8 bytes that begin a wrapped media file: 78 9C AB 34 98 42 7A 0B.
    static QByteArray wrappedFileSignature();

    QString folder() const { return folderPath; }

    // Whether the local path `local` lies in `folder` (an absolute path),
    // decided by whole path components.
    static bool isBelowFolder(const QString& folder, const QString& local);

private:
    QSharedPointer<QTemporaryFile> temporaryFileFor(const QString& path);
    QSharedPointer<QTemporaryFile> unwrapToTemporaryFile(const QString& path);
    static QUrl localFileUrl(const QUrl& request, const QString& path);

    const QString folderPath;
    QMimeDatabase mimeDatabase;
    // By local path: the unwrapped file of a wrapped media file, or null for
    // a media file that is not wrapped and for each temporary file's own path.
    QHash<QString, QSharedPointer<QTemporaryFile>> temporaryFiles;
};
