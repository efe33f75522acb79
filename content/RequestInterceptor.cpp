/*
 * Decides for each web request whether it passes, is redirected or is blocked, depending on
 * whether the content archive holds the path it names. interceptRequest hands the URL and method
 * to route, which filters them, turns the URL into an archive key with entryKey and looks that key
 * up. The archive manager pointer is the shared state: lookups use it under a read lock, and
 * detach clears it under the write lock.
 */
#include "content/RequestInterceptor.h"

#include "content/ArchiveAccessManager.h"
#include "content/ArchiveException.h"
#include "content/schemeNames.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QWebEngineUrlRequestInfo>

#include <exception>

namespace {
Q_LOGGING_CATEGORY(lcRouting, "quorin.content.routing")
}

const QList<QByteArray> RequestInterceptor::allowedMethods{QByteArrayLiteral("HEAD"), QByteArrayLiteral("GET")};
const QStringList RequestInterceptor::handledSchemes{schemeQelZip(), schemeFile()};

RequestInterceptor::RequestInterceptor(ArchiveAccessManager* archiveManager, QString contentsPath, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), m_archiveManager(archiveManager), m_contentsPath(std::move(contentsPath))
{
}

RequestInterceptor::~RequestInterceptor()
{
    detach();
}

void RequestInterceptor::detach()
{
    const QWriteLocker locker(&m_lock);
    m_archiveManager = nullptr;
}

QString RequestInterceptor::entryKey(const QUrl& url)
{
    // Decoding comes first so that escapes match entry names: "/C:/app/a%20b.html" becomes
    // "/C:/app/a b.html", then "/app/a b.html", and finally "app/a b.html".
    QString path = url.path(QUrl::FullyDecoded);
    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        path.remove(0, colon + 1);
    const int slash = path.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        path.remove(0, slash + 1);
    return path;
}

RoutingDecision RequestInterceptor::route(const QUrl& url, const QByteArray& method) const
{
    if (!allowedMethods.contains(method))
        return {};
    const QString scheme = url.scheme();
    if (!handledSchemes.contains(scheme))
        return {};
    const bool qelzip = scheme == schemeQelZip();
    const QString key = entryKey(url);

    bool held = false;
    {
        // The read lock spans both the null test and the lookup, so detach cannot clear the
        // pointer between them. It is released before the target URL is built, which needs no
        // manager.
        const QReadLocker locker(&m_lock);
        if (!m_archiveManager)
            return {RoutingDecision::Block, QUrl()};
        try {
            held = m_archiveManager->exists(key);
        } catch (const CustomBaseException& e) {
            // Without an answer from the lookup neither scheme can be chosen, so the request is
            // blocked rather than passed.
            qCWarning(lcRouting) << "Content lookup failed, code" << e.code() << e.message();
            return {RoutingDecision::Block, QUrl()};
        } catch (const std::exception& e) {
            qCWarning(lcRouting) << "Content lookup failed:" << e.what();
            return {RoutingDecision::Block, QUrl()};
        } catch (...) {
            qCWarning(lcRouting) << "Content lookup failed";
            return {RoutingDecision::Block, QUrl()};
        }
    }

    if (held && !qelzip) {
        // The key goes into the path as a path, so that characters which URL
        // syntax reserves ("?", "#", "%") stay part of it. The query is kept
        // and always present, empty when the request had none.
        QUrl target;
        target.setScheme(schemeQelZip());
        target.setPath(QLatin1Char('/') + key, QUrl::DecodedMode);
        QString query = url.query(QUrl::FullyEncoded);
        if (query.isNull())
            query = QLatin1String("");
        // QUrl drops the query altogether when given a null string, whereas an empty one leaves a
        // bare "?" at the end, hence the replacement above.
        target.setQuery(query, QUrl::StrictMode);
        return {RoutingDecision::Redirect, target};
    }
    if (!held && qelzip) {
        QUrl target = url;
        target.setScheme(schemeFile());
        return {RoutingDecision::Redirect, target};
    }
    // A held qelzip URL or an unheld file URL is already where it belongs. A redirected request
    // ends here on its second pass, so the two redirects do not loop while the lookup's answer
    // stays the same.
    return {};
}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    // Called from the web engine's code, which is not built for exceptions:
    // nothing may leave it as one.
    try {
        const RoutingDecision decision = route(info.requestUrl(), info.requestMethod());
        switch (decision.action) {
        case RoutingDecision::Pass:
            break;
        case RoutingDecision::Redirect:
            info.redirect(decision.target);
            break;
        case RoutingDecision::Block:
            info.block(true);
            break;
        }
    } catch (...) {
        info.block(true);
    }
}

QByteArray RequestInterceptor::schemeName(SchemeTypes type) const
{
    const QMetaObject* meta = metaObject();
    const QMetaEnum types = meta->enumerator(meta->indexOfEnumerator("SchemeTypes"));
    // The name is derived from the enumerator's spelling, so renaming QelZip would change the
    // scheme returned.
    return QString::fromLatin1(types.valueToKey(type)).toLower().toLocal8Bit();
}
