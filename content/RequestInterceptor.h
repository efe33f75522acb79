#pragma once

#include "content/RoutingDecision.h"

#include <QByteArray>
#include <QList>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QWebEngineUrlRequestInterceptor>

class ArchiveAccessManager;

// Routes the web view's content requests between the content archive and the
// disk: a GET or HEAD of a file URL whose path the archive holds is redirected
// to the same path under the qelzip scheme (answered by the qelzip scheme
// handler), and a qelzip URL whose path the archive does not hold goes back to
// the file scheme. Everything else passes untouched.
//
// Installed as the profile's URL request interceptor, it is called by the web
// engine on the GUI thread; route() and detach() are safe from any thread all
// the same. Before the archive manager goes away its owner calls detach(),
// which waits for an interception in progress; afterwards content requests
// are blocked and the manager is never touched again. No exception ever
// leaves interceptRequest.
class RequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    enum SchemeTypes { QelZip = 0 };
    Q_ENUM(SchemeTypes)

    // Methods and schemes that are routed, compared exactly.
    static const QList<QByteArray> allowedMethods;   // "HEAD", "GET"
    static const QStringList handledSchemes;         // "qelzip", "file"

    // `archiveManager` is not owned; `contentsPath` is kept for reference.
    RequestInterceptor(ArchiveAccessManager* archiveManager, QString contentsPath, QObject* parent = nullptr);
    ~RequestInterceptor() override;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // What interceptRequest does with a request of `method` for `url`.
    RoutingDecision route(const QUrl& url, const QByteArray& method) const;

    // The entry path that a content URL names: the URL's decoded path less a
    // drive part ("/C:") and less its leading "/".
    static QString entryKey(const QUrl& url);

    // The scheme's name in lower case: "qelzip" for QelZip.
    QByteArray schemeName(SchemeTypes type) const;

    // Stops all use of the archive manager, waiting for an interception in
    // progress. Safe to call from any thread, more than once.
    void detach();

    QString contentsPath() const { return m_contentsPath; }

private:
    mutable QReadWriteLock m_lock;
    ArchiveAccessManager* m_archiveManager;   // null once detached
    const QString m_contentsPath;
};
