/*
 * Prepares a bridge test in two independent steps: folders, paths and a one-page archive on disk,
 * then a live bridge with a fake page attached through a channel. The paths go into a singleton,
 * so they outlast the call that set them.
 */
#include "support/BridgeFixture.h"

#include "bridge/DesktopBridge.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"
#include "support/FakePage.h"
#include "support/TestArchives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QtTest>

namespace BridgeFixture {

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure; a folder that could not be made shows up here, when the
    // open fails.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

void setUpProgramFolder(const QTemporaryDir& root)
{
    // QVERIFY returns from this helper only, not from the test that called it.
    QVERIFY(root.isValid());
    const QString configPath = root.filePath("qelshell.config");
    PathsManager& paths = Singleton<PathsManager>::instance();
    paths.set("configPath", configPath);
    paths.set("localStoragePath", root.filePath("storage"));
    paths.set("contentsPath", root.filePath("contents"));
    QVERIFY(QDir().mkpath(root.filePath("storage")));

    // A content archive as the program ships it.
    QVERIFY(writeFile(root.filePath("pack/wrapper/wrapper/index.html"), "<html>wrapper</html>"));
    const QString archivePath = root.filePath("data.bin");
    QVERIFY(TestArchives::packFolder(root.filePath("pack"), archivePath, TestArchives::contentPassword()));
    QSettings settings(configPath, QSettings::IniFormat);
    settings.setValue("wrapper/archivePath", archivePath);
    settings.sync();
}

void publishBridge(std::unique_ptr<DesktopBridge>& bridge, std::unique_ptr<QWebChannel>& channel,
                   std::unique_ptr<FakePage>& page)
{
    bridge = std::make_unique<DesktopBridge>();
    channel = std::make_unique<QWebChannel>();
    // Registered before the page initializes, because the page learns of objects from the answer
    // to its Init message. The channel does not own the bridge.
    channel->registerObject("shellInterface", bridge.get());
    page = std::make_unique<FakePage>(channel.get());
    QVERIFY(page->initialize());
    QVERIFY(page->connectSignal("shellInterface", "invokeJSCall"));
}

} // namespace BridgeFixture
