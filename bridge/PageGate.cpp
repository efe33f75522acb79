#include "bridge/PageGate.h"

#include "bridge/DesktopBridge.h"

#include <QLoggingCategory>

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
    // A new page has committed: the load that was taking the view elsewhere
    // has arrived.
    pageUrl = url;
    leaving = false;
    emit urlChanged();
    update();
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
    loaded = false;
    called = false;
    warned = false;
    const PageTest& test = leadsToWrapper ? leadsToWrapper : isWrapperPage;
    leaving = !(test && test(target));
    update();
}

void PageGate::loadSucceeded()
{
    loaded = true;
    leaving = false;
    update();
}

void PageGate::loadEnded()
{
    leaving = false;
    update();
}

void PageGate::messageRefused()
{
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

void PageGate::noteKept(const QString& what) const
{
    qCInfo(lcPages).noquote() << "Kept from the page of" << origin(pageUrl) << "while the bridge serves it not:"
                              << what;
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
    const bool nowOpen = !leaving && isWrapperPage && isWrapperPage(pageUrl);
    const bool nowListening = nowOpen && (loaded || called);
    if (nowOpen != open) {
        open = nowOpen;
        emit openChanged();
    }
    if (nowListening != listening) {
        listening = nowListening;
        emit pageListeningChanged();
    }
}
