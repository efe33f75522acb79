import QtQuick 2.4
import QZXing 2.3
import QtMultimedia 5.5
import QtQuick.Controls 1.5
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.1

// The camera scene: the camera's picture over black, Code 128 barcodes
// decoded anywhere in it, a red frame marking the middle, the page's text and
// a back button. Main.qml shows it only while the camera is active; the page
// starts and stops the camera through the camera manager.
Item {
    id: root

    readonly property alias camera: camera
    readonly property bool isCameraActive: camera.cameraState === Camera.ActiveState

    function updateText(text) {
        cameraText.text = text
    }

    Rectangle {
        color: "#000000"
        anchors.fill: parent
    }

    Camera {
        id: camera
        cameraState: Camera.LoadedState
        captureMode: Camera.CaptureViewfinder
        focus.focusMode: CameraFocus.FocusContinuous
        focus.focusPointMode: CameraFocus.FocusPointAuto
    }

    Text {
        anchors.centerIn: parent
        text: "Initializing camera, please wait..."
        visible: videoOutput.visible
    }

    VideoOutput {
        id: videoOutput
        anchors.fill: parent
        source: camera
        autoOrientation: true
        filters: [ qzxingFilter ]

        QZXingFilter {
            id: qzxingFilter
            decoder {
                enabledDecoders: QZXing.DecoderFormat_CODE_128
                tryHarder: true
            }
            // The whole picture, in source pixels; evaluated again whenever
            // the picture's place or size changes.
            captureRect: {
                videoOutput.contentRect
                videoOutput.sourceRect
                return videoOutput.mapRectToSource(videoOutput.mapNormalizedRectToItem(Qt.rect(0, 0, 1, 1)))
            }
        }

        // Marks the middle of the picture for the user; decoding uses all of it.
        Rectangle {
            id: captureZone
            color: "transparent"
            width: parent.width / 2 + border.width
            height: parent.height / 2 + border.width
            anchors.centerIn: parent
            border.width: 2
            border.color: "red"
        }
    }

    ToolBar {
        id: myTolbar
        height: Math.max(50, root.height * 0.07)
        visible: true
        opacity: 1
        anchors.top: root.top
        style: ToolBarStyle {
            padding {
                left: 8
                right: 8
                top: 3
                bottom: 3
            }
            background: Rectangle {
                color: "#55FFFFFF"
            }
        }

        RowLayout {
            anchors.fill: parent

            ToolButton {
                // A square as high as the row, centred in it.
                Layout.preferredWidth: height
                Layout.fillHeight: true
                Layout.alignment: Qt.AlignVCenter
                activeFocusOnPress: true
                onClicked: cameraManager.cameraClose()

                Image {
                    source: "images/arrow_back.png"
                    anchors.fill: parent
                    anchors.margins: 4
                }
            }

            Text {
                id: cameraText
                text: ""
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                fontSizeMode: Text.Fit
                elide: Label.ElideRight
                minimumPointSize: 10
                Layout.fillHeight: true
                Layout.fillWidth: true
            }
        }
    }

    Component.onCompleted: {
        cameraManager.initialize(camera, qzxingFilter.decoder)
        cameraManager.textChanged.connect(updateText)
        cameraManager.initializationDone()
    }
}
