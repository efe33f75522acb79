#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

// Which page the bridge serves: the wrapper's own pages only. The web view
// tells the gate its main frame's URL (as it changes when a page commits) and
// the steps of each page load; the gate is open while the view shows a page
// of the wrapper and no load is taking it elsewhere.
//
// While the gate is closed the page's messages do not reach the web channel
// (ChannelCallGuard drops them, see its `admitting`) and the bridge sends the
// page no answers and no events. It closes as soon as a load towards another
// page starts, and opens only once a page of the wrapper has committed, so
// that neither a call nor an event crosses a navigation to or from another
// page. A page refused gets one warning in the log per page load, naming its
// origin only.
//
// `pageListening` tells whether a page of the wrapper can hear that the window
// is being closed: the gate is open and the page has finished loading or has
// called the bridge since its load started.
class PageGate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* bridge READ bridge WRITE setBridge NOTIFY bridgeChanged)
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(bool pageListening READ isPageListening NOTIFY pageListeningChanged)

public:
    // Whether a URL is a page of the wrapper.
    using PageTest = std::function<bool(const QUrl&)>;

    explicit PageGate(QObject* parent = nullptr);

    // The bridge (a DesktopBridge) that the gate serves; it gives the gate its
    // page test and asks the gate before each answer and event.
    QObject* bridge() const { return bridgeObject; }
    void setBridge(QObject* bridge);

    QUrl url() const { return pageUrl; }
    void setUrl(const QUrl& url);

    bool isOpen() const { return open; }
    bool isPageListening() const { return listening; }

    void setPageTest(PageTest test);
    // Whether a load towards a URL ends on a page of the wrapper (a redirect
    // may take it there); the page test when none is set. The view may tell
    // of a load's start only after its page has committed, so a load whose
    // target leads to the wrapper does not close the gate.
    void setTargetTest(PageTest test);

    // The steps of a main-frame load: started towards `target`, then
    // succeeded, or failed or stopped.
    Q_INVOKABLE void loadStarted(const QUrl& target);
    Q_INVOKABLE void loadSucceeded();
    Q_INVOKABLE void loadEnded();
    // The page shown sent a message the gate kept from the channel.
    Q_INVOKABLE void messageRefused();

    // The page called the bridge (through the open gate).
    void noteCall();
    // A call or an answer (`what`, a request or answer name) was kept back
    // because the gate is closed; logged, so that a lost answer can be traced.
    void noteKept(const QString& what) const;

    // `url`'s origin as the log may show it: scheme, host and port only.
    static QString origin(const QUrl& url);

signals:
    void bridgeChanged();
    void urlChanged();
    void openChanged();
    void pageListeningChanged();

private:
    void update();

    QObject* bridgeObject = nullptr;
    PageTest isWrapperPage;
    PageTest leadsToWrapper;
    QUrl pageUrl;
    bool leaving = false;  // a load towards another page has started
    bool loaded = false;   // the page's load succeeded
    bool called = false;   // the page called the bridge since its load started
    bool warned = false;   // this load's page was named in the log
    bool open = false;
    bool listening = false;
};
