import QtQuick 2.4
import QtQuick.Controls 1.3
import QtQuick.Window 2.2

// The one application window. Its size and title come from the configuration
// file; it shows the web view scene through a page stack, and the camera
// scene over it while the camera is active.
ApplicationWindow {
    id: mainWindow
    visible: true
    color: "white"
    title: settingsManager.get("visual", "ProductName", "")
    width: stageLength(settingsManager.get("visual", "StageX", 1024), 1024, Screen.desktopAvailableWidth)
    height: stageLength(settingsManager.get("visual", "StageY", 768), 768, Screen.desktopAvailableHeight)

    // A configured side, kept within what the screen can show: a larger
    // window is of no use, and the window system fails on the largest ones
    // (the X connection aborts at 32767). A value that is no positive number
    // gives the default.
    function stageLength(configured, fallback, available) {
        var length = Math.floor(Number(configured))
        if (!(length > 0))
            length = fallback
        return available > 0 ? Math.min(length, available) : length
    }

    StackView {
        id: pageStack
        focus: true
        anchors.fill: parent
        initialItem: Qt.resolvedUrl("Webview.qml")
    }

    // Creates the camera scene when the page initialises the camera plugin.
    // The scene binds itself to the camera manager while it is created.
    function createCameraView() {
        var component = Qt.createComponent("CameraView.qml")
        var view = component.createObject(mainWindow)
        if (view === null) {
            console.warn("The camera scene could not be created: " + component.errorString())
            return
        }
        view.anchors.fill = view.parent
        view.visible = Qt.binding(function() { return view.isCameraActive })
        pageStack.visible = Qt.binding(function() { return !view.isCameraActive })
    }

    Component.onCompleted: cameraManager.startInitialization.connect(createCameraView)
}
