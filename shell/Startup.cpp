#include "shell/Startup.h"

#include "bridge/ChannelCallGuard.h"
#include "bridge/DesktopBridge.h"
#include "bridge/JSInterface.h"
#include "bridge/PageGate.h"
#include "bridge/plugins/CameraManager.h"
#include "bridge/plugins/DownloadTemporaryFiles.h"
#include "content/ArchiveException.h"
#include "content/schemeNames.h"
#include "qzxing/QZXing.h"
#include "qzxing/QZXingFilter.h"
#include "shell/PathsManager.h"
#include "shell/QSingleInstance.h"
#include "shell/SettingsManager.h"
#include "shell/ShellApplication.h"
#include "shell/Singleton.h"
#include "shell/StateManager.h"
#include "shell/TemporaryFileRecord.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QNetworkProxyFactory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QWebEngineUrlScheme>
#include <QWindow>

void registerContentScheme()
{
    QWebEngineUrlScheme scheme(schemeQelZip().toLatin1());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Local access lets the scheme handler redirect media entries to their
    // temporary copies on disk; CORS lets the page use XHR within the scheme.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed
                    | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void setupEngine(ShellApplication* app, QQmlApplicationEngine* engine)
{
    StateManager& stateManager = Singleton<StateManager>::instance();
    PathsManager& pathsManager = Singleton<PathsManager>::instance();
    CameraManager& cameraManager = Singleton<CameraManager>::instance();
    SettingsManager& settingsManager = Singleton<SettingsManager>::instance();

    QQmlContext* context = engine->rootContext();
    context->setContextProperty(QStringLiteral("shellApp"), app);
    context->setContextProperty(QStringLiteral("pathsManager"), &pathsManager);
    context->setContextProperty(QStringLiteral("stateManager"), &stateManager);
    context->setContextProperty(QStringLiteral("cameraManager"), &cameraManager);
    context->setContextProperty(QStringLiteral("settingsManager"), &settingsManager);

    const QString storage = settingsManager.get(QStringLiteral("storage"), QStringLiteral("path"),
                                                QStringLiteral("storage")).toString();
    const QString storagePath =
        pathsManager.get(Constants::PathManager::localStorageRootPath) + QLatin1Char('/') + storage;
    pathsManager.set(Constants::pathKey(Constants::PathManager::localStoragePath), storagePath);
    QDir(storagePath).mkpath(QStringLiteral("."));
    QDir(pathsManager.get(Constants::PathManager::contentsPath)).mkpath(QStringLiteral("."));

    qmlRegisterType<QZXing>("QZXing", 2, 3, "QZXing");
    qmlRegisterType<QZXingFilter>("QZXing", 2, 3, "QZXingFilter");
    qmlRegisterType<DesktopBridge>("DesktopBridge", 1, 0, "DesktopBridge");
    qmlRegisterType<ChannelCallGuard>("DesktopBridge", 1, 0, "ChannelCallGuard");
    qmlRegisterType<PageGate>("DesktopBridge", 1, 0, "PageGate");

    QNetworkProxyFactory::setUseSystemConfiguration(true);
    engine->load(QUrl(QStringLiteral("qrc:/Main.qml")));
}

int masterStartup(ShellProcess& process)
{
    // The master is the user's only instance on this temporary folder, so no
    // running download or copy owns a temporary file there: what is left came
    // from a run that was killed. Both go by one rule of what may be removed
    // (Platform::removeOwnRegularFile).
    const int leftovers = DownloadTemporaryFiles::removeLeftovers(QDir::tempPath());
    if (leftovers > 0)
        qInfo().noquote() << "Removed" << leftovers << "temporary download file(s) left by an earlier run";
    const int copies = Singleton<TemporaryFileRecord>::instance().removeLeftovers();
    if (copies > 0)
        qInfo().noquote() << "Removed" << copies << "temporary copies left by an earlier run";

    process.engine = new QQmlApplicationEngine;
    try {
        setupEngine(process.app, process.engine);
    } catch (const ArchiveException& e) {
        // The bridge opens the content archive while the main scene is created,
        // before any event loop runs: report it as the application object does
        // for failures during event delivery, and end without a window.
        ShellApplication::exitOnArchiveError(e);
    }
    process.app->handleArguments(QCoreApplication::arguments());

    const QList<QWindow*> windows = QGuiApplication::topLevelWindows();
    const QPointer<QWindow> mainWindow = windows.isEmpty() ? nullptr : windows.first();
    process.guard->setNotifyFunction([mainWindow]() { activateMainWindow(mainWindow); });
    return 0;
}

void releaseEngineAndArguments(ShellProcess& process)
{
    // A recording that runs is stopped and its file completed while the
    // event loop can still deliver the recorder's end.
    if (process.engine) {
        for (QObject* root : process.engine->rootObjects()) {
            for (DesktopBridge* bridge : root->findChildren<DesktopBridge*>())
                bridge->dispatcher()->finishRecordings();
        }
    }
    delete process.engine;
    process.engine = nullptr;
}
