#include "content/WebContentSetup.h"

#include "content/ArchiveException.h"
#include "content/ForwardRequestInterceptor.h"
#include "content/QelboxArchiveManager.h"
#include "content/RequestInterceptor.h"
#include "content/ZipArchiveAccessManager.h"
#include "content/ZipHandler.h"
#include "content/schemeNames.h"
#include "shell/ArchiveErrorExit.h"
#include "shell/PathsManager.h"
#include "shell/SettingsManager.h"
#include "shell/Singleton.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QLoggingCategory>
#include <QWebEngineProfile>

namespace {

Q_LOGGING_CATEGORY(lcContentSetup, "quorin.content.setup")

QString setting(const char* key, const char* defValue)
{
    return Singleton<SettingsManager>::instance()
        .get(QStringLiteral("wrapper"), QLatin1String(key), QLatin1String(defValue))
        .toString();
}

QString path(const char* key)
{
    return Singleton<PathsManager>::instance().get(QLatin1String(key), QString());
}

std::unique_ptr<ArchiveAccessManager> createArchiveManager()
{
    const QString archivePath = Singleton<SettingsManager>::instance().archivePath();
    const QString format = setting("archiveManager", "zip");
    try {
        if (format == QLatin1String("qelbox"))
            return std::make_unique<QelboxArchiveManager>(archivePath);
        return std::make_unique<ZipArchiveAccessManager>(archivePath);
    } catch (const ArchiveException& e) {
        qCCritical(lcContentSetup).noquote() << "The content archive" << archivePath
                                             << "cannot be opened as" << format;
        Shell::exitOnArchiveError(e.code(), e.message());
    }
}

} // namespace

WebContentSetup::WebContentSetup(QObject* parent)
    : QObject(parent)
    , m_archiveManager(createArchiveManager())
    , profile(QWebEngineProfile::defaultProfile())
{
}

WebContentSetup::~WebContentSetup()
{
    detach();
}

void WebContentSetup::setProfilePaths()
{
    // Cache and persistent storage share the local storage folder.
    profile->setCachePath(path("localStoragePath"));
    profile->setPersistentStoragePath(path("localStoragePath"));
}

QWebEngineUrlRequestInterceptor* WebContentSetup::createRequestInterceptor(ContentFiles* contentFiles)
{
    if (setting("interceptor", "RequestInterceptor") == QLatin1String("ForwardRequestInterceptor")) {
        // Folder mode: the folder that holds the archive's default place (the
        // program's folder), whatever archive the configuration names. No
        // scheme handler is installed.
        servedFolder = QFileInfo(path("wrapperArchivePath")).absolutePath();
        return new ForwardRequestInterceptor(servedFolder, this);
    }

    auto* routing = new RequestInterceptor(m_archiveManager.get(), path("contentsPath"), this);
    auto* handler = new ZipHandler(m_archiveManager.get(), contentFiles, this);
    profile->installUrlSchemeHandler(routing->schemeName(RequestInterceptor::QelZip), handler);
    schemeHandler = handler;
    routingInterceptor = routing;
    return routing;
}

bool WebContentSetup::servesPage(const QUrl& url) const
{
    if (servedFolder.isEmpty())
        return url.scheme() == schemeQelZip();
    return url.isLocalFile() && url.host().isEmpty()
        && ForwardRequestInterceptor::isBelowFolder(servedFolder, QDir::cleanPath(url.toLocalFile()));
}

bool WebContentSetup::leadsToPage(const QUrl& url) const
{
    if (servesPage(url))
        return true;
    if (!routingInterceptor)
        return false;
    const RoutingDecision decision = routingInterceptor->route(url, QByteArrayLiteral("GET"));
    return decision.action == RoutingDecision::Redirect && servesPage(decision.target);
}

void WebContentSetup::installRequestInterceptor(QWebEngineUrlRequestInterceptor* interceptor)
{
    // Installed as the profile's URL request interceptor, which the web
    // engine calls on the GUI thread.
    profile->setUrlRequestInterceptor(interceptor);
}

void WebContentSetup::detach()
{
    // Nothing may reach the content file copy or the archive through the web
    // engine from here on: take the interceptor and the handler off the
    // profile and detach them (waiting for a request in progress) before the
    // objects they point to go.
    if (profile) {
        if (schemeHandler)
            profile->removeUrlSchemeHandler(schemeHandler);
        profile->setUrlRequestInterceptor(nullptr);
    }
    if (schemeHandler)
        schemeHandler->detach();
    if (routingInterceptor)
        routingInterceptor->detach();
}
