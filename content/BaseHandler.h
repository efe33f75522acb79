#pragma once

#include "content/MimeNameCache.h"

#include <QReadWriteLock>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

// Base of the web view's scheme handlers: finds MIME types by file name (the
// database's answers, remembered per suffix where the suffix decides) and
// deletes the data stream that a handler attaches to each answered job.
//
// Its owner calls detach() before the services that a handler uses go away;
// detach() waits for a request in progress, and every later request fails.
class BaseHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    explicit BaseHandler(QObject* parent = nullptr);
    ~BaseHandler() override;

    // The name of the MIME type that the file name of `path` gives (by its
    // extension alone; the content is never examined).
    QString mimeNameFor(const QString& path) const;

    // Whether a MIME type is served as media (audio or video).
    static bool isMediaMime(const QString& mimeName);

    // Stops all use of the handler's services. Safe from any thread and more
    // than once; waits for a request that is being handled.
    void detach();

public slots:
    // Deletes the QDataStream held by the property "stream" of `object`.
    void cleanStream(QObject* object);

protected:
    // Held for reading while a request is handled; `isDetached` is only
    // meaningful with it held.
    QReadWriteLock& useLock() const { return m_useLock; }
    bool isDetached() const { return m_detached; }

    MimeNameCache mimeDatabase;

private:
    mutable QReadWriteLock m_useLock;
    bool m_detached = false;
};
