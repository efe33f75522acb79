import QtQuick 2.4
import QtQuick.Controls 1.3

// The one application window. Its size and title come from the configuration
// file; it shows the web view scene through a page stack.
ApplicationWindow {
    id: mainWindow
    visible: true
    color: "white"
    title: settingsManager.get("visual", "ProductName", "")
    width: settingsManager.get("visual", "StageX", 1024)
    height: settingsManager.get("visual", "StageY", 768)

    StackView {
        id: pageStack
        focus: true
        anchors.fill: parent
        initialItem: Qt.resolvedUrl("Webview.qml")
    }
}
