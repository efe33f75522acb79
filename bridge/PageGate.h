#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

// Which page the bridge serves: the wrapper's own pages only. The web view
// tells the gate its main frame's URL (as it changes once a page has
// committed, and as the page routes inside itself), the steps of each page
// load, and each new document that its main frame creates (documentCreated).
// The gate is open while the page that the view has committed is a page of
// the wrapper: a load that has only started decides nothing, since a
// navigation may never commit (a server's "204 No Content", a download, a
// server that never answers) and the view then keeps the page, which is
// served all the while.
//
// While the gate is closed the page's messages do not reach the web channel
// (ChannelCallGuard drops them, see its `admitting`) and the bridge sends the
// page no answers and no events. A page refused gets one warning in the log
// per page load, naming its origin only.
//
// Only a new document, or a page of elsewhere, replaces the page: a new URL
// of the same document (history.pushState, replaceState, a fragment) never
// does, whenever it comes. Each page the gate serves is one `document`, a
// number that grows with every replacement; the bridge records which
// document made each request and sends no answer to a later one.
// pageReplaced() tells that the page the bridge served is gone.
//
// The view tells of a commit only once it is done, while the renderer may
// already show the new document: a message on its way then reaches the new
// document. So each new document receives nothing until the gate admits it
// (documentAdmitted(), see ChannelCallGuard::admitDocument): once it is the
// page the gate serves; a page of elsewhere never is.
//
// `pageListening` tells whether a page of the wrapper can hear that the window
// is being closed: the gate is open and the page has opened its channel to
// the bridge (noteCall). A page that has not, loaded or not, hears nothing.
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
    // A main-frame load has started and has neither ended nor brought a document.
    bool isLoading() const { return pending; }
    // The page served now; a replacement makes it a higher number.
    quint64 document() const { return documentNumber; }
    // The main-frame load started last; each start makes it a higher number.
    quint64 load() const { return loadNumber; }
    bool isPageListening() const { return listening; }

    void setPageTest(PageTest test);
    // Whether a load towards a URL ends on a page of the wrapper (a redirect
    // may take it there); the page test when none is set. The new document
    // of a load that does not is refused until the view tells its URL.
    void setTargetTest(PageTest test);

    // The steps of a main-frame load: started towards `target`, then
    // succeeded, or failed or stopped.
    Q_INVOKABLE void loadStarted(const QUrl& target);
    Q_INVOKABLE void loadSucceeded();
    Q_INVOKABLE void loadEnded();
    // The main frame created a new document (before any script of its own ran).
    Q_INVOKABLE void documentCreated();
    // The page shown sent a message the gate kept from the channel.
    Q_INVOKABLE void messageRefused();

    // The page opened its channel or called the bridge (through the open gate).
    Q_INVOKABLE void noteCall();
    // The page served received an application event (see ChannelCallGuard).
    Q_INVOKABLE void noteEventDelivered();
    // A call or an answer (`what`, a request or answer name) was kept back
    // because the gate is closed; logged, so that a lost answer can be traced.
    void noteKept(const QString& what) const;
    // An answer or event (`what`) was dropped: the page that made its
    // request has been replaced.
    void noteGone(const QString& what) const;

    // `url`'s origin as the log may show it: scheme, host and port only.
    static QString origin(const QUrl& url);

signals:
    void bridgeChanged();
    void urlChanged();
    void openChanged();
    void pageListeningChanged();
    // The page that the bridge served is no longer the page shown.
    void pageReplaced();
    // The new document is the page served: it may receive from now on.
    void documentAdmitted();
    void eventDelivered();

private:
    void update();
    // Another document replaced the page shown.
    void replace();

    QObject* bridgeObject = nullptr;
    PageTest isWrapperPage;
    PageTest leadsToWrapper;
    QUrl pageUrl;
    bool pending = false;      // a load has started and has neither ended nor brought a document
    bool leaving = false;      // that load goes towards another page
    bool admitPending = false; // a new document, not admitted yet
    bool awaitingUrl = false;  // a document of a load towards elsewhere, its URL not told yet
    bool called = false;       // the page opened its channel or called the bridge
    bool warned = false;       // this load's page was named in the log
    bool refusedUnnamed = false; // a page was refused before its URL was told
    bool open = false;
    bool listening = false;
    quint64 documentNumber = 1;
    quint64 loadNumber = 0;
};
