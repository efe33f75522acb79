import QtQuick 2.4

// Chooses the web view scene. Only the desktop scene ships with this shell.
Item {
    id: root

    Loader {
        id: webviewContainer
        anchors.fill: parent
        focus: true
        source: stateManager.isMobile() ? "MobileWebView.qml" : "DesktopWebView.qml"
    }
}
