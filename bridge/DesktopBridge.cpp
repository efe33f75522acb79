#include "bridge/DesktopBridge.h"

#include "bridge/JSInterface.h"
#include "content/ArchiveException.h"
#include "content/RequestInterceptor.h"
#include "content/ZipArchiveAccessManager.h"
#include "content/ZipHandler.h"
#include "shell/PathsManager.h"
#include "shell/ShellApplication.h"
#include "shell/SettingsManager.h"
#include "shell/Singleton.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>
#include <QWebEngineProfile>

namespace {

Q_LOGGING_CATEGORY(lcBridge, "quorin.bridge")

// Code of the archive failure for an archive format this build cannot read.
constexpr int UnsupportedArchiveFormat = -102;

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

} // namespace

DesktopBridge::DesktopBridge()
    : archiveManager(createArchiveManager())
    , jsInterface(new JSInterface(archiveManager.get(), this))
{
    connect(jsInterface.data(), &JSInterface::invokeJSCall, this, &DesktopBridge::onInvokeJS);
    connect(this, &DesktopBridge::applicationEvent, jsInterface.data(), &JSInterface::applicationEvent);

    // Cache and persistent storage share the local storage folder.
    profile = QWebEngineProfile::defaultProfile();
    profile->setCachePath(path("localStoragePath"));
    profile->setPersistentStoragePath(path("localStoragePath"));

    if (archiveManager)
        installRequestInterceptor();
}

DesktopBridge::~DesktopBridge()
{
    // Nothing may reach the dispatcher or the archive through the web engine
    // from here on: take the interceptor and the handler off the profile and
    // detach them (waiting for a request in progress) before the objects they
    // point to go.
    if (profile) {
        if (schemeHandler)
            profile->removeUrlSchemeHandler(schemeHandler);
        profile->setUrlRequestInterceptor(nullptr);
    }
    if (schemeHandler)
        schemeHandler->detach();
    if (routingInterceptor)
        routingInterceptor->detach();

    // The dispatcher refers to the archive manager: it goes first.
    jsInterface.reset();
    archiveManager.reset();
}

std::unique_ptr<ArchiveAccessManager> DesktopBridge::createArchiveManager()
{
    const QString archivePath = Singleton<SettingsManager>::instance().archivePath();
    const QString format = setting("archiveManager", "zip");
    try {
        if (format == QLatin1String("qelbox"))
            throw ArchiveException(UnsupportedArchiveFormat,
                                   QStringLiteral("the qelbox archive format is not supported by this build"));
        return std::make_unique<ZipArchiveAccessManager>(archivePath);
    } catch (const ArchiveException& e) {
        qCCritical(lcBridge).noquote() << "The content archive" << archivePath
                                       << "cannot be opened as" << format;
        ShellApplication::exitOnArchiveError(e);
    }
}

void DesktopBridge::installRequestInterceptor()
{
    if (setting("interceptor", "RequestInterceptor") == QLatin1String("ForwardRequestInterceptor"))
        qCWarning(lcBridge) << "Folder mode is not available in this build; the content is served"
                               " from the archive";

    // The interceptor runs on the GUI thread (the profile's URL request
    // interceptor); it and the handler belong to the bridge, which takes them
    // off the profile before it goes.
    auto* routing = new RequestInterceptor(archiveManager.get(), path("contentsPath"), this);
    auto* handler = new ZipHandler(archiveManager.get(), jsInterface.data(), this);
    profile->installUrlSchemeHandler(routing->schemeName(RequestInterceptor::QelZip), handler);
    schemeHandler = handler;
    profile->setUrlRequestInterceptor(routing);
    routingInterceptor = routing;
}

JSInterface* DesktopBridge::dispatcher() const
{
    return jsInterface.data();
}

void DesktopBridge::onInvokeJS(QString functionName, QVariantMap& params)
{
    emit invokeJSCall(functionName, params);
}

void DesktopBridge::openUrlPlatformDef(const QString& uuid, const QString& url)
{
    const bool opened = QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
    emit invokeJSCall(QStringLiteral("openUrlPlatformDefFinish"),
                      {{QStringLiteral("uuid"), uuid}, {QStringLiteral("result"), opened}});
}

void DesktopBridge::exitApplication(const QString& /*uuid*/, int exitCode)
{
    QCoreApplication::exit(exitCode);
}

void DesktopBridge::setApplicationState(const QString& uuid, const QString& /*state*/)
{
    emit invokeJSCall(QStringLiteral("setApplicationStateFinish"),
                      {{QStringLiteral("uuid"), uuid}, {QStringLiteral("result"), false}});
}

void DesktopBridge::onWindowClose()
{
    emit invokeJSCall(QStringLiteral("onApplicationClose"), QVariantMap());
}

void DesktopBridge::stateChanged(Qt::ApplicationState state)
{
    jsInterface->applicationStateChanged(static_cast<int>(state));
}

// Requests handled by the dispatcher.

void DesktopBridge::initialize(const QString& uuid) { jsInterface->initialize(uuid); }
void DesktopBridge::finalize(const QString& uuid) { jsInterface->finalize(uuid); }
void DesktopBridge::getApplicationState(const QString& uuid) { jsInterface->getApplicationState(uuid); }
void DesktopBridge::dbSql(const QString& uuid, const QString& query, const QVariantList& data) { jsInterface->dbSql(uuid, query, data); }
void DesktopBridge::dbSqlBatch(const QString& uuid, const QString& query, const QVariantList& data) { jsInterface->dbSqlBatch(uuid, query, data); }
void DesktopBridge::dbTransaction(const QString& uuid) { jsInterface->dbTransaction(uuid); }
void DesktopBridge::dbCommit(const QString& uuid) { jsInterface->dbCommit(uuid); }
void DesktopBridge::dbRollback(const QString& uuid) { jsInterface->dbRollback(uuid); }
void DesktopBridge::applicationInfo(const QString& uuid) { jsInterface->applicationInfo(uuid); }
void DesktopBridge::initializePlugin(const QString& uuid, const QString& pluginName, const QVariantMap& params) { jsInterface->initializePlugin(uuid, pluginName, params); }
void DesktopBridge::saveDBItem(const QString& uuid, const QString& key, const QString& value) { jsInterface->saveDBItem(uuid, key, value); }
void DesktopBridge::saveDBItems(const QString& uuid, const QVariantMap& items) { jsInterface->saveDBItems(uuid, items); }
void DesktopBridge::loadDBItem(const QString& uuid, const QString& key) { jsInterface->loadDBItem(uuid, key); }
void DesktopBridge::loadDBItems(const QString& uuid, const QStringList& keys) { jsInterface->loadDBItems(uuid, keys); }
void DesktopBridge::removeDBItems(const QString& uuid, const QStringList& keys) { jsInterface->removeDBItems(uuid, keys); }
void DesktopBridge::getDBKeys(const QString& uuid, const QString& pattern) { jsInterface->getDBKeys(uuid, pattern); }
void DesktopBridge::checkNetworkStatus(const QString& uuid, const QString& /*host*/) { jsInterface->checkNetworkStatus(uuid); }

// --- Zip and unzip ---
void DesktopBridge::archiveUnzip(const QString& uuid, const QString& relFilePath, const QString& targetPath) { jsInterface->archiveUnzip(uuid, relFilePath, targetPath); }
void DesktopBridge::abortArchiveUnzip(const QString& uuid) { jsInterface->abortArchiveUnzip(uuid); }
void DesktopBridge::zipAddFiles(const QString& uuid, const QString& archivePath, const QString& mode, const QVariantMap& files) { jsInterface->zipAddFiles(uuid, archivePath, mode, files); }
void DesktopBridge::zipReadFiles(const QString& uuid, const QString& archivePath, const QVariantMap& filesPaths) { jsInterface->zipReadFiles(uuid, archivePath, filesPaths); }
void DesktopBridge::zipCompressDirectory(const QString& uuid, const QString& archivePath, const QString& dirPath) { jsInterface->zipCompressDirectory(uuid, archivePath, dirPath); }
void DesktopBridge::zipListContents(const QString& uuid, const QString& archivePath) { jsInterface->zipListContents(uuid, archivePath); }
void DesktopBridge::zipExtractFiles(const QString& uuid, const QString& archivePath, const QVariantMap& paths) { jsInterface->zipExtractFiles(uuid, archivePath, paths); }
// --- end of zip and unzip ---
