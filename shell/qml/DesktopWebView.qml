import QtQml 2.12
import QtQuick 2.5
import QtWebEngine 1.2
import QtWebChannel 1.0
import DesktopBridge 1.0
import QtQuick.Window 2.2

// Shows the wrapper page and publishes the bridge to it as "shellInterface".
Item {
    anchors.fill: parent

    // Whether leaving the page's full-screen mode brings the window back to normal.
    property var showNormal: true

    // An address as the log may show it: without the user name, password,
    // query and fragment, which can carry credentials and tokens.
    function loggableUrl(url) {
        return String(url).replace(/[?#].*$/, "").replace(/^([A-Za-z][A-Za-z0-9+.-]*:\/\/)[^\/]*@/, "$1")
    }

    LoggingCategory {
        id: pageLog
        name: "page"
    }

    // Declared before the view: constructing it prepares the web profile.
    DesktopBridge {
        id: bridge
        WebChannel.id: "shellInterface"
    }

    // The bridge serves the wrapper's own pages only. Declared before the view,
    // so that it follows the view's address from the start.
    PageGate {
        id: pageGate
        bridge: bridge
        url: webview.url
        onDocumentAdmitted: callGuard.admitDocument()
    }

    // Answers the page's calls that the channel cannot deliver to the bridge,
    // and keeps the messages of pages the bridge does not serve from it.
    ChannelCallGuard {
        id: callGuard
        channel: webview.webChannel
        admitting: pageGate.open
        onMessageRefused: pageGate.messageRefused()
        onDocumentCreated: pageGate.documentCreated()
        onPageConnected: pageGate.noteCall()
        onEventDelivered: pageGate.noteEventDelivered()
    }

    // A close that the page was asked about but that never reached it (the
    // page was replaced meanwhile) is decided anew.
    Connections {
        target: bridge
        function onCloseUnanswered() { Qt.callLater(mainWindow.close) }
    }

    WebEngineView {
        id: webview
        visible: true
        anchors.fill: parent
        url: pathsManager.get("wrapperStartupPath")
        webChannel.registeredObjects: [bridge]
        // Each new document of the main frame announces itself to the gate;
        // and in every page, before its own scripts, a call too large for the
        // channel's message is answered by the guard instead of arriving with
        // parts missing.
        userScripts: [
            WebEngineScript {
                name: "documentCreated"
                injectionPoint: WebEngineScript.DocumentCreation
                worldId: WebEngineScript.MainWorld
                runOnSubframes: false
                sourceCode: callGuard.documentScript
            },
            WebEngineScript {
                name: "channelCallSize"
                sourceCode: callGuard.pageScript
                injectionPoint: WebEngineScript.DocumentCreation
                worldId: WebEngineScript.MainWorld
                runOnSubframes: true
            }
        ]

        // The page's console messages go through the shell's message handler
        // into the log file, under the category "page".
        onJavaScriptConsoleMessage: {
            if (level === WebEngineView.ErrorMessageLevel)
                console.error(pageLog, message + " (" + sourceID + ":" + lineNumber + ")")
            else if (level === WebEngineView.WarningMessageLevel)
                console.warn(pageLog, message + " (" + sourceID + ":" + lineNumber + ")")
            else
                console.info(pageLog, message)
        }

        onRenderProcessTerminated: {
            console.warn("Render process ended (status " + terminationStatus
                         + ", exit code " + exitCode + "); quitting.")
            Qt.quit()
        }

        onLoadingChanged: {
            if (loadRequest.status === WebEngineView.LoadStartedStatus) {
                pageGate.loadStarted(loadRequest.url)
            } else if (loadRequest.status === WebEngineView.LoadSucceededStatus) {
                pageGate.loadSucceeded()
            } else {
                if (loadRequest.status === WebEngineView.LoadFailedStatus)
                    console.warn("The page " + loggableUrl(loadRequest.url) + " did not load: "
                                 + loadRequest.errorString + " (" + loadRequest.errorCode + ")")
                pageGate.loadEnded()
            }
        }

        onFullScreenRequested: {
            if (request.toggleOn) {
                showNormal = mainWindow.visibility !== Window.FullScreen
                mainWindow.showFullScreen()
            } else if (showNormal) {
                mainWindow.showNormal()
            }
            request.accept()
            console.info("Full-screen request (" + (request.toggleOn ? "enter" : "leave")
                         + ") accepted; window visibility " + mainWindow.visibility)
        }

        Component.onCompleted: {
            settings.autoLoadImages = true
            settings.playbackRequiresUserGesture = false
            // A page of the wrapper that can hear it decides on the close (it
            // has opened its channel to the bridge, loaded or still loading);
            // otherwise nobody could answer, and the window closes. A
            // navigation still waiting for its server is abandoned: the page
            // it would replace is the one asked.
            mainWindow.closing.connect(function(ev) {
                if (!pageGate.pageListening)
                    return
                ev.accepted = false
                bridge.onWindowClose()
                if (webview.loading)
                    webview.stop()
            })
        }

        Connections {
            target: shellApp
            function onApplicationStateChanged() { bridge.stateChanged(Qt.application.state) }
            function onApplicationEvent(event) { bridge.applicationEvent(event) }
        }
    }
}
