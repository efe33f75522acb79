/*
 * Carries each request of the page to the dispatcher and lets an answer out only to the page that
 * asked. A request enters through serve, which notes its uuid and document in calls and runs the
 * work; what the dispatcher emits comes back through onInvokeJS to answer, where askingDocument
 * finds the document again. A request not finished when its call returns moves from calls to
 * laterAnswers and is looked up there. With no gate set, none of this is recorded and answers go
 * straight out. The dispatcher uses the archive of the web content, so the content is built first
 * and destroyed last.
 */
#include "bridge/DesktopBridge.h"

#include "bridge/CallBoundary.h"
#include "bridge/ChannelCallGuard.h"
#include "bridge/JSInterface.h"
#include "bridge/PageGate.h"
#include "bridge/Requests.h"
#include "bridge/plugins/CApplication.h"
#include "content/WebContentSetup.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

#include <utility>

namespace {

// The question to the page before the window closes.
QString closeQuestion()
{
    // This word has no enumerator in Constants::JSInvoke, so the literal here is the only place
    // that keeps it in step with the page.
    return QStringLiteral("onApplicationClose");
}

// A page's argument converted as the web channel converts it for a parameter
// of type T: one conversion of the JSON value, and no call at all (with the
// channel's warning) when the value has no form of that type. A parameter of
// type T itself would be converted twice by the channel, once to choose
// among the methods and once for the call, which for 10,000 items costs more
// than the storage does.
template <typename T>
bool pageArgument(const QJsonValue& value, T* result)
{
    // The conversion happens in place on this copy, and *result is written only after it succeeds,
    // so on false the caller's object is unchanged.
    QVariant variant = value.toVariant();
    if (!variant.convert(qMetaTypeId<T>())) {
        qWarning() << "Could not convert argument" << value << "to target type" << QMetaType::typeName(qMetaTypeId<T>());
        return false;
    }
    *result = variant.value<T>();
    return true;
}

// How many requests answered later the bridge keeps a record of.
constexpr int laterAnswersKept = 10000;

} // namespace

// A request whose argument does not convert is answered as the web channel's
// refused calls are (ChannelCallGuard): its failure name and code 610.
void DesktopBridge::refuseArgument(const QString& uuid, const QString& method, int position, const char* parameter,
                                   int type, const QJsonValue& value)
{
    answer(ChannelCallGuard::failureName(method),
           ChannelCallGuard::refusalAnswer(uuid, ChannelCallGuard::argumentRefusal(method, position, parameter, type,
                                                                                   value)));
}

// The member order in the header matters: webContent is initialised before jsInterface, whose
// constructor needs the archive manager. The dispatcher has both a QObject parent and a scoped
// pointer; the destructor resets the pointer while the bridge is still whole, so it is deleted
// once.
DesktopBridge::DesktopBridge()
    : webContent(std::make_unique<WebContentSetup>())
    , jsInterface(new JSInterface(webContent->archiveManager(), this))
{
    // The signal passes its map by non-const reference, which works only as a direct call, so
    // bridge and dispatcher have to live in the same thread.
    connect(jsInterface.data(), &JSInterface::invokeJSCall, this, &DesktopBridge::onInvokeJS);
    connect(this, &DesktopBridge::applicationEvent, jsInterface.data(), &JSInterface::applicationEvent);

    webContent->setProfilePaths();
    // Must come after the dispatcher exists, since the interceptor is given a pointer to the
    // dispatcher's content files.
    webContent->installRequestInterceptor(createRequestInterceptor());
}

DesktopBridge::~DesktopBridge()
{
    // The web engine must not reach the dispatcher or the archive once they
    // go: the content access is detached first, then the dispatcher goes,
    // then the archive it uses.
    webContent->detach();
    jsInterface.reset();
    webContent.reset();
}

QWebEngineUrlRequestInterceptor* DesktopBridge::createRequestInterceptor()
{
    return webContent->createRequestInterceptor(&jsInterface->contentFiles());
}

// The bridge keeps ownership; the pointer is good only as long as the bridge lives.
JSInterface* DesktopBridge::dispatcher() const
{
    return jsInterface.data();
}

void DesktopBridge::onInvokeJS(QString functionName, QVariantMap& params)
{
    answer(functionName, params);
}

void DesktopBridge::setPageGate(PageGate* pageGate)
{
    // Without this a former gate would go on reporting openings and page changes to the bridge. It
    // also removes the lambda connections below, because they name this object as their context.
    if (gate)
        disconnect(gate, nullptr, this, nullptr);
    gate = pageGate;
    CApplication& application = jsInterface->application();
    // Delivery is confirmed only by the gate's eventDelivered signal. Without a gate nobody would
    // ever confirm, so confirmation is switched off then.
    application.confirmDeliveries(gate != nullptr);
    if (!gate)
        return;
    // The gate holds these tests as stored functions and may outlive the bridge. The guarded
    // pointer makes them answer false once the bridge is gone.
    const QPointer<DesktopBridge> bridge(this);
    gate->setPageTest([bridge](const QUrl& url) { return bridge && bridge->servesPage(url); });
    gate->setTargetTest([bridge](const QUrl& url) { return bridge && bridge->leadsToPage(url); });
    connect(gate, &PageGate::pageReplaced, this, &DesktopBridge::pageReplaced);
    connect(gate, &PageGate::openChanged, this, [this] { jsInterface->application().setReachable(gate->isOpen()); });
    connect(gate, &PageGate::eventDelivered, this, [this] { jsInterface->application().confirmDelivered(); });
    // The openChanged signal tells of later changes only, so the present state is handed over once
    // here.
    application.setReachable(gate->isOpen());
}

void DesktopBridge::pageReplaced()
{
    // The dispatcher is told first, before a closeUnanswered signal can start the window closing.
    jsInterface->pageReplaced();
    // The page asked about the close went while the load under way then
    // brought another: the close is decided anew.
    const quint64 asked = std::exchange(closeAskedOf, 0);
    // Example: the question was put to document 3 during load 5. If document 4 now takes over and
    // the load is still 5, the question went with document 3 and the signal is sent. If the load
    // is already 6, or nothing was asked (0), nothing is sent. The exchange above clears the
    // record, so one question gives at most one signal.
    if (asked != 0 && asked != gate->document() && closeAskedDuringLoad == gate->load())
        emit closeUnanswered();
}

bool DesktopBridge::servesPage(const QUrl& url) const
{
    // webContent is null from the moment the destructor resets it, while the gate's guarded
    // pointer still sees a live bridge until the QObject part is destroyed; the null test covers
    // that interval.
    return webContent && webContent->servesPage(url);
}

bool DesktopBridge::leadsToPage(const QUrl& url) const
{
    return webContent && webContent->leadsToPage(url);
}

// The sources are tried from the surest to the weakest: the dispatcher's own tag, the calls
// running now, the records of later answers, and last the current page. This is not a pure query:
// it also marks a call finished or drops a record when the name ends a request, so it should run
// once for each answer.
quint64 DesktopBridge::askingDocument(const QString& name, const QVariantMap& data)
{
    // An operation that answers later (a dialog, a download) tells whose it is.
    const quint64 tagged = jsInterface->answerDocument();
    // 0 stands for no tag, so the search goes on by uuid.
    if (tagged != 0)
        return tagged;
    const QVariant uuidValue = data.value(QStringLiteral("uuid"));
    const QString uuid = uuidValue.type() == QVariant::String ? uuidValue.toString() : QString();
    // An event without a uuid belongs to no request and counts as the current page's, so it passes
    // the document check in answer.
    if (uuid.isEmpty())
        return gate->document();
    // An answer within the call that asked for it.
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
        // The search runs from the innermost call outwards, so if two running calls share a uuid
        // the newer one gets the answer.
        if (call->uuid == uuid) {
            // Once set, the mark stays: a progress event sent after the last answer does not make
            // the request open again.
            call->finished = call->finished || Requests::endsRequest(name);
            return call->document;
        }
    }
    const auto later = laterAnswers.find(uuid);
    if (later == laterAnswers.end())
        return gate->document();
    // Copied before the erase below, which makes the iterator invalid. Answers that do not end the
    // request leave the record, so any number of progress events can find it.
    const quint64 document = later.value();
    if (Requests::endsRequest(name))
        laterAnswers.erase(later);
    return document;
}

void DesktopBridge::answer(const QString& name, const QVariantMap& data)
{
    if (!gate) {
        emit invokeJSCall(name, data);
        return;
    }
    // Looked up before the gate is tested, because the lookup also closes the books on a finished
    // request. If the closed gate returned first, the record of a request ending meanwhile would
    // stay behind.
    const quint64 document = askingDocument(name, data);
    if (!gate->isOpen()) {
        gate->noteKept(name);
        return;
    }
    // Example: document 3 asked for a download and document 4 is now served. The answer is noted
    // as gone and not sent, even if document 4 uses the same uuid in a later request.
    if (document != gate->document()) {
        gate->noteGone(name);
        return;
    }
    emit invokeJSCall(name, data);
}

void DesktopBridge::rememberLaterAnswers(const QString& uuid, quint64 document)
{
    // Keeps the table at 10,000 records at most. Example: with 9,990 records of the current page
    // and 10 of earlier ones, the 10 stay and the new one makes 11. If all 10,000 are of earlier
    // pages, the first pass frees nothing and the table is emptied.
    if (laterAnswers.size() >= laterAnswersKept) {
        // The current page's records go first: without one its answers
        // still reach it.
        for (auto it = laterAnswers.begin(); it != laterAnswers.end();)
            it = it.value() == gate->document() ? laterAnswers.erase(it) : std::next(it);
        if (laterAnswers.size() >= laterAnswersKept)
            laterAnswers.clear();
    }
    // A uuid already in the table gets its document replaced, so the latest request under that
    // uuid counts.
    laterAnswers.insert(uuid, document);
}

// Every call of the page: served only through the open gate, and at the
// boundary that no exception gets past.
template <typename Call>
void DesktopBridge::serve(const char* method, const QString& uuid, Call&& call)
{
    if (!gate) {
        CallBoundary::run(method, uuid, std::forward<Call>(call),
                          [this](const QString& name, const QVariantMap& data) { answer(name, data); });
        return;
    }
    // The call is not run at all and the page gets no answer; the gate only takes note of the
    // method's name.
    if (!gate->isOpen()) {
        gate->noteKept(QString::fromLatin1(method));
        return;
    }
    gate->noteCall();
    // Read once, before the work starts. If the page is replaced while the call is running, the
    // gate gives another number, but the request still belongs to this one.
    const quint64 document = gate->document();
    calls.append({uuid, document, false});
    // Calls can nest, so the outer call's document is put back afterwards; otherwise the rest of
    // the outer call would run under the inner one's document.
    const quint64 outerDocument = jsInterface->callingDocument();
    jsInterface->setCallingDocument(document);
    CallBoundary::run(method, uuid, std::forward<Call>(call),
                      [this](const QString& name, const QVariantMap& data) { answer(name, data); });
    jsInterface->setCallingDocument(outerDocument);
    // Takes this call's own entry, since each nested call has removed its entry before returning.
    // This and the restore above need no guard object because CallBoundary::run lets no exception
    // through.
    const PageCall served = calls.takeLast();
    // A request that got its last answer within the call needs no record, and one without a uuid
    // could not be found again.
    if (!served.finished && !uuid.isEmpty())
        rememberLaterAnswers(uuid, document);
}

void DesktopBridge::openUrlPlatformDef(const QString& uuid, const QString& url)
{
    // __func__ is evaluated here, outside the lambda, and gives the method's name; inside the
    // lambda it would give the name of the call operator.
    serve(__func__, uuid, [&] {
        const bool opened = QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
        answer(QStringLiteral("openUrlPlatformDefFinish"),
               {{QStringLiteral("uuid"), uuid}, {QStringLiteral("result"), opened}});
    });
}

void DesktopBridge::exitApplication(const QString& uuid, int exitCode)
{
    // exit only tells the event loop to stop and returns, so serve still finishes its bookkeeping.
    // No answer is sent from here.
    serve(__func__, uuid, [&] { QCoreApplication::exit(exitCode); });
}

void DesktopBridge::setApplicationState(const QString& uuid, const QString& /*state*/)
{
    // The requested state is not applied, and the result false tells the page so.
    serve(__func__, uuid, [&] {
        answer(QStringLiteral("setApplicationStateFinish"),
               {{QStringLiteral("uuid"), uuid}, {QStringLiteral("result"), false}});
    });
}

// Called by the window, not by the page.
void DesktopBridge::onWindowClose()
{
    // Only during a load can the page be replaced before it hears the question, so only then are
    // the document and the load kept for pageReplaced to compare.
    if (gate && gate->isLoading()) {
        closeAskedOf = gate->document();
        closeAskedDuringLoad = gate->load();
    }
    // The map is empty, so without a dispatcher's tag the question counts as the current page's. A
    // closed gate holds it back like any other event.
    answer(closeQuestion(), QVariantMap());
}

void DesktopBridge::stateChanged(Qt::ApplicationState state)
{
    jsInterface->applicationStateChanged(static_cast<int>(state));
}

// Requests handled by the dispatcher.

void DesktopBridge::initialize(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->initialize(uuid); }); }
// The lambdas capture the arguments by reference, which holds only while the call runs inside
// serve. An operation that finishes later needs its own copies.
void DesktopBridge::finalize(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->finalize(uuid); }); }
void DesktopBridge::getApplicationState(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->getApplicationState(uuid); }); }
void DesktopBridge::dbSql(const QString& uuid, const QString& query, const QVariantList& data) { serve(__func__, uuid, [&] { jsInterface->dbSql(uuid, query, data); }); }
void DesktopBridge::dbSqlBatch(const QString& uuid, const QString& query, const QVariantList& data) { serve(__func__, uuid, [&] { jsInterface->dbSqlBatch(uuid, query, data); }); }
void DesktopBridge::dbTransaction(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->dbTransaction(uuid); }); }
void DesktopBridge::dbCommit(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->dbCommit(uuid); }); }
void DesktopBridge::dbRollback(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->dbRollback(uuid); }); }
void DesktopBridge::playMedia(const QString& uuid, const QString& url) { serve(__func__, uuid, [&] { jsInterface->playMedia(uuid, url); }); }
void DesktopBridge::setMediaStatus(const QString& uuid, const QVariantMap& status) { serve(__func__, uuid, [&] { jsInterface->setMediaStatus(uuid, status); }); }
void DesktopBridge::mediaStatus(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->mediaStatus(uuid); }); }
void DesktopBridge::recordAudio(const QString& uuid, const QString& url) { serve(__func__, uuid, [&] { jsInterface->recordAudio(uuid, url); }); }
void DesktopBridge::audioRecordSettings(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->audioRecordSettings(uuid); }); }
void DesktopBridge::setAudioRecordSettings(const QString& uuid, const QVariantMap& settings) { serve(__func__, uuid, [&] { jsInterface->setAudioRecordSettings(uuid, settings); }); }
void DesktopBridge::audioRecordStatus(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->audioRecordStatus(uuid); }); }
void DesktopBridge::setAudioRecordStatus(const QString& uuid, const QVariantMap& status) { serve(__func__, uuid, [&] { jsInterface->setAudioRecordStatus(uuid, status); }); }
void DesktopBridge::applicationInfo(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->applicationInfo(uuid); }); }
void DesktopBridge::initializePlugin(const QString& uuid, const QString& pluginName, const QVariantMap& params) { serve(__func__, uuid, [&] { jsInterface->initializePlugin(uuid, pluginName, params); }); }
void DesktopBridge::saveDBItem(const QString& uuid, const QString& key, const QString& value) { serve(__func__, uuid, [&] { jsInterface->saveDBItem(uuid, key, value); }); }
// The conversion runs inside serve, so a refusal is tied to the request like any other answer. An
// object such as {"a": 1} becomes the map; an array has no map form and is refused, and the
// dispatcher is not called. The 2 is the argument's place counted from 1, after the uuid.
void DesktopBridge::saveDBItems(const QString& uuid, const QJsonValue& items)
{
    serve(__func__, uuid, [&] {
        QVariantMap map;
        if (pageArgument(items, &map))
            jsInterface->saveDBItems(uuid, map);
        else
            refuseArgument(uuid, QStringLiteral("saveDBItems"), 2, "items", QMetaType::QVariantMap, items);
    });
}
void DesktopBridge::loadDBItem(const QString& uuid, const QString& key) { serve(__func__, uuid, [&] { jsInterface->loadDBItem(uuid, key); }); }
// An array such as ["a", 1] converts item by item to "a" and "1", and a single string becomes a
// list of one. An object has no list form and is refused.
void DesktopBridge::loadDBItems(const QString& uuid, const QJsonValue& keys)
{
    serve(__func__, uuid, [&] {
        QStringList list;
        if (pageArgument(keys, &list))
            jsInterface->loadDBItems(uuid, list);
        else
            refuseArgument(uuid, QStringLiteral("loadDBItems"), 2, "keys", QMetaType::QStringList, keys);
    });
}
// Takes the list already converted by the channel, unlike loadDBItems, so an argument that does
// not fit never reaches this method.
void DesktopBridge::removeDBItems(const QString& uuid, const QStringList& keys) { serve(__func__, uuid, [&] { jsInterface->removeDBItems(uuid, keys); }); }
void DesktopBridge::getDBKeys(const QString& uuid, const QString& pattern) { serve(__func__, uuid, [&] { jsInterface->getDBKeys(uuid, pattern); }); }
void DesktopBridge::checkNetworkStatus(const QString& uuid, const QString& /*host*/) { serve(__func__, uuid, [&] { jsInterface->checkNetworkStatus(uuid); }); }

// --- Downloads ---
void DesktopBridge::downloadFile(const QString& uuid, const QString& url, const QString& relFilePath, const QString& fileName) { serve(__func__, uuid, [&] { jsInterface->downloadFile(uuid, url, relFilePath, fileName); }); }
// While this call runs, answers under its uuid are matched against calls before laterAnswers, so
// they count as those of the page asking for the abort.
void DesktopBridge::abortDownloadFile(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->abortDownloadFile(uuid); }); }
// --- end of Downloads ---

// --- Camera ---
void DesktopBridge::startCamera(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->startCamera(uuid); }); }
void DesktopBridge::stopCamera(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->stopCamera(uuid); }); }
void DesktopBridge::setCameraText(const QString& uuid, const QString& text) { serve(__func__, uuid, [&] { jsInterface->setCameraText(uuid, text); }); }
// --- end of Camera ---
// --- Files, file dialogs and devices ---
void DesktopBridge::fsItemsInfo(const QString& uuid, const QVariantMap& paths) { serve(__func__, uuid, [&] { jsInterface->fsItemsInfo(uuid, paths); }); }
// With the gate closed, serve returns before the lambda runs, so nothing is deleted.
void DesktopBridge::fsItemsDelete(const QString& uuid, const QVariantMap& paths) { serve(__func__, uuid, [&] { jsInterface->fsItemsDelete(uuid, paths); }); }
void DesktopBridge::fsItemsCopy(const QString& uuid, const QVariantMap& paths) { serve(__func__, uuid, [&] { jsInterface->fsItemsCopy(uuid, paths); }); }
void DesktopBridge::fsItemsList(const QString& uuid, const QVariantMap& paths) { serve(__func__, uuid, [&] { jsInterface->fsItemsList(uuid, paths); }); }
void DesktopBridge::fsContentsRootPath(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->fsContentsRootPath(uuid); }); }
// When the choice comes after this call has returned, the dispatcher's tag or the record in
// laterAnswers still leads it to the page that opened the dialog.
void DesktopBridge::getOpenFileName(const QString& uuid, const QString& title, const QString& dir, const QString& filter) { serve(__func__, uuid, [&] { jsInterface->getOpenFileName(uuid, title, dir, filter); }); }
void DesktopBridge::getSaveFileName(const QString& uuid, const QString& title, const QString& dir, const QString& filter) { serve(__func__, uuid, [&] { jsInterface->getSaveFileName(uuid, title, dir, filter); }); }
void DesktopBridge::getUSBDevices(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->getUSBDevices(uuid); }); }
void DesktopBridge::getMountedDevices(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->getMountedDevices(uuid); }); }
// --- end of Files, file dialogs and devices ---

// --- Zip and unzip ---
void DesktopBridge::archiveUnzip(const QString& uuid, const QString& relFilePath, const QString& targetPath) { serve(__func__, uuid, [&] { jsInterface->archiveUnzip(uuid, relFilePath, targetPath); }); }
void DesktopBridge::abortArchiveUnzip(const QString& uuid) { serve(__func__, uuid, [&] { jsInterface->abortArchiveUnzip(uuid); }); }
void DesktopBridge::zipAddFiles(const QString& uuid, const QString& archivePath, const QString& mode, const QVariantMap& files) { serve(__func__, uuid, [&] { jsInterface->zipAddFiles(uuid, archivePath, mode, files); }); }
void DesktopBridge::zipReadFiles(const QString& uuid, const QString& archivePath, const QVariantMap& filesPaths) { serve(__func__, uuid, [&] { jsInterface->zipReadFiles(uuid, archivePath, filesPaths); }); }
// As with the other requests, an answer sent before this returns leaves no record if it ends the
// request; otherwise the uuid goes to laterAnswers.
void DesktopBridge::zipCompressDirectory(const QString& uuid, const QString& archivePath, const QString& dirPath) { serve(__func__, uuid, [&] { jsInterface->zipCompressDirectory(uuid, archivePath, dirPath); }); }
void DesktopBridge::zipListContents(const QString& uuid, const QString& archivePath) { serve(__func__, uuid, [&] { jsInterface->zipListContents(uuid, archivePath); }); }
void DesktopBridge::zipExtractFiles(const QString& uuid, const QString& archivePath, const QVariantMap& paths) { serve(__func__, uuid, [&] { jsInterface->zipExtractFiles(uuid, archivePath, paths); }); }
// --- end of zip and unzip ---
