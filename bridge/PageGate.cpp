#include "bridge/PageGate.h"

#include "bridge/DesktopBridge.h"

#include <QLoggingCategory>

#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcPages, "quorin.bridge.pages")

} // namespace

PageGate::PageGate(QObject* parent) : QObject(parent)
{
}

void PageGate::setBridge(QObject* bridge)
{
    if (bridge == bridgeObject)
        return;
    bridgeObject = bridge;
    if (auto* desktopBridge = qobject_cast<DesktopBridge*>(bridge))
        desktopBridge->setPageGate(this);
    emit bridgeChanged();
}

void PageGate::setUrl(const QUrl& url)
{
    if (url == pageUrl)
        return;
    // The view committed another URL: a new document, or the same document
    // under another address (history.pushState, replaceState, a fragment),
    // also while a load is pending. A new document of the wrapper tells of
    // itself (documentCreated), before or after its URL; only a page of
    // elsewhere is replaced by its URL alone. The load that brought a page
    // of elsewhere is over, and so is one that brings a page of the wrapper
    // where none was served: only a page served routes inside itself.
    const bool hadPage = !pageUrl.isEmpty();
    const bool wrapperPage = isWrapperPage && isWrapperPage(url);
    pageUrl = url;
    awaitingUrl = false;
    if (!wrapperPage || !open) {
        pending = false;
        leaving = false;
    }
    if (!wrapperPage)
        admitPending = false;
    emit urlChanged();
    if (hadPage && !wrapperPage)
        replace();
    update();
    if (std::exchange(refusedUnnamed, false) && !open)
        messageRefused();
}

void PageGate::setPageTest(PageTest test)
{
    isWrapperPage = std::move(test);
    update();
}

void PageGate::setTargetTest(PageTest test)
{
    leadsToWrapper = std::move(test);
}

void PageGate::loadStarted(const QUrl& target)
{
    warned = false;
    refusedUnnamed = false;
    pending = true;
    ++loadNumber;
    const PageTest& test = leadsToWrapper ? leadsToWrapper : isWrapperPage;
    leaving = !(test && test(target));
    update();
}

void PageGate::loadSucceeded()
{
    // Whether it succeeded or not, a load that is over holds nothing back.
    loadEnded();
}

void PageGate::loadEnded()
{
    pending = false;
    leaving = false;
    awaitingUrl = false;
    update();
}

void PageGate::documentCreated()
{
    // The document of a load towards another page: which page it is, only
    // the view's URL tells; until then nothing reaches it and it reaches
    // nothing. Its URL may have been told already (the load is then over).
    awaitingUrl = pending && leaving;
    pending = false;
    leaving = false;
    admitPending = true;
    replace();
    update();
}

void PageGate::replace()
{
    called = false;
    // Before the gate's state changes: what comes due for the page that is
    // gone must not reach the new one.
    ++documentNumber;
    emit pageReplaced();
}

void PageGate::messageRefused()
{
    // A new document whose URL is not told yet: it is named once its URL is.
    if (awaitingUrl) {
        refusedUnnamed = true;
        return;
    }
    if (warned)
        return;
    warned = true;
    qCWarning(lcPages).noquote() << "A page of" << origin(pageUrl)
                                 << "called the bridge: it is no page of the wrapper, so the bridge ignores it";
}

void PageGate::noteCall()
{
    if (called)
        return;
    called = true;
    update();
}

void PageGate::noteEventDelivered()
{
    if (open)
        emit eventDelivered();
}

void PageGate::noteKept(const QString& what) const
{
    qCInfo(lcPages).noquote() << "Kept from the page of" << origin(pageUrl) << "while the bridge serves it not:"
                              << what;
}

void PageGate::noteGone(const QString& what) const
{
    qCInfo(lcPages).noquote() << "Dropped" << what << "- the page that asked for it is gone";
}

QString PageGate::origin(const QUrl& url)
{
    if (url.isLocalFile())
        return QStringLiteral("file://");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

void PageGate::update()
{
    const bool nowOpen = !awaitingUrl && isWrapperPage && isWrapperPage(pageUrl);
    const bool nowListening = nowOpen && called;
    if (nowOpen != open) {
        open = nowOpen;
        emit openChanged();
    }
    if (nowListening != listening) {
        listening = nowListening;
        emit pageListeningChanged();
    }
    if (admitPending && open) {
        admitPending = false;
        emit documentAdmitted();
    }
}
