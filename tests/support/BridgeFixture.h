#pragma once

// Set-up shared by the bridge tests: files and content archives made with the
// zip tool, the program's folders inside a test's temporary folder, and a
// bridge published to a fake page.

#include <QByteArray>
#include <QString>

#include <memory>

class DesktopBridge;
class FakePage;
class QTemporaryDir;
class QWebChannel;

namespace BridgeFixture {

// Writes `data` to `path`, making the folders above it; false when it could not.
bool writeFile(const QString& path, const QByteArray& data);

// Points the program's paths into `root`: the configuration file
// root/qelshell.config, local storage root/storage (made here) and contents
// root/contents. Packs a content archive of one page, root/data.bin, with the
// installation's password and names it in the configuration. A failure fails
// the running test; check QTest::currentTestFailed() before going on.
void setUpProgramFolder(const QTemporaryDir& root);

// Makes a DesktopBridge, publishes it on a new channel as "shellInterface" and
// connects a fake page to it that receives its invokeJSCall signal. A failure
// fails the running test; check QTest::currentTestFailed() before going on.
void publishBridge(std::unique_ptr<DesktopBridge>& bridge, std::unique_ptr<QWebChannel>& channel,
                   std::unique_ptr<FakePage>& page);

} // namespace BridgeFixture
