// The dispatcher itself: its services and their order, the one road of
// answers to the page, and the initialisation of the page's plugins.

#include "bridge/JSInterface.h"

#include "bridge/AnswerLimit.h"
#include "bridge/Constants.h"
#include "bridge/Requests.h"

#include <QDebug>
#include <QPointer>

#include <utility>

JSInterface::JSInterface(ArchiveAccessManager* archiveManager, QObject* parent)
    : QObject(parent)
    , contentCopies(archiveManager)
{
    // The media player is made by the first media request: making one loads
    // and probes the whole media framework, which a start must not wait for.

    // Services that answer the page by themselves put their answers on the
    // same road. Their signals may come from other threads; the automatic
    // connection queues those to the GUI thread.
    connect(&storagePlugin, &Storage::invokeJSCall, this, &JSInterface::onInvokeJSCall);
    connectZipServices();

    setUpFileDownloader();

    // The application plugin holds the page's application events until the
    // page initialises it, and the registry of the tasks that run. It
    // registers QMLEvent for queued connections.
    applicationPlugin = QSharedPointer<CApplication>(new CApplication);
    connect(this, &JSInterface::applicationEvent, applicationPlugin.data(), &CApplication::applicationEvent);
    connect(applicationPlugin.data(), &CApplication::invokeJSCall, this, &JSInterface::onInvokeJSCall);

    // The plugin names that initializePlugin accepts, in their fixed order.
    pluginNames = Requests::pluginNames();
}

JSInterface::~JSInterface()
{
    // Work on other threads ends before the members it answers through go.
    stopZipServices();
}

void JSInterface::reply(const QString& name, QVariantMap params)
{
    deliver(name, params);
}

void JSInterface::replyFor(quint64 document, const QString& name, QVariantMap params)
{
    const quint64 outer = std::exchange(answeringDocument, document);
    deliver(name, params);
    answeringDocument = outer;
}

void JSInterface::deliver(const QString& name, QVariantMap& params)
{
    if (AnswerLimit::fits(name, params)) {
        emit invokeJSCall(name, params);
        return;
    }
    // The web channel would drop the message without a word: the request
    // hears of it as its failure, never as a success with parts missing.
    const QString failure = Requests::failureForAnswer(name);
    qWarning().noquote() << "An answer" << name << "of about" << AnswerLimit::estimatedBytes(name, params)
                         << "bytes does not fit the largest message the page can receive;"
                         << (failure.isEmpty() ? QStringLiteral("not sent") : QStringLiteral("answered ") + failure);
    if (failure.isEmpty())
        return;
    QVariantMap answer = tooLargeAnswer(QStringLiteral("the answer is too large for the page"));
    const auto uuid = params.constFind(QStringLiteral("uuid"));
    if (uuid != params.constEnd())
        answer.insert(QStringLiteral("uuid"), uuid.value());
    emit invokeJSCall(failure, answer);
}

QVariantMap JSInterface::tooLargeAnswer(const QString& message)
{
    return {{QStringLiteral("code"), Constants::ErrorCode::AnswerTooLarge}, {QStringLiteral("message"), message}};
}

QVariantMap JSInterface::uuidMap(const QString& uuid)
{
    return {{QStringLiteral("uuid"), uuid}};
}

void JSInterface::onInvokeJSCall(QString functionName, QVariantMap params)
{
    deliver(functionName, params);
}

void JSInterface::initializePlugin(const QString& uuid, const QString& pluginName,
                                   const QVariantMap& params)
{
    QVariantMap map{{QStringLiteral("uuid"), uuid}};
    qDebug() << "Initialize: " << pluginName;

    if (!pluginNames.contains(pluginName)) {
        map.insert(QStringLiteral("code"), Constants::ErrorCode::UnknownPlugin);
        reply(QStringLiteral("initializePluginFail"), map);
        return;
    }

    if (pluginName == QLatin1String("Storage")) {
        initializeStoragePlugin(map, params);
        return;
    }
    if (pluginName == QLatin1String("AudioRecorder")) {
        initializeAudioRecorderPlugin(map);
        return;
    }
    if (pluginName == QLatin1String("Camera")) {
        initializeCameraPlugin(map);
        return;
    }
    if (pluginName == QLatin1String("Network")) {
        initializeNetworkPlugin(map);
        return;
    }
    if (pluginName == QLatin1String("Application")) {
        initializeApplicationPlugin(map);
        return;
    }

    // The remaining names need no preparation.
    reply(QStringLiteral("initializePluginDone"), map);
}

JSInterface::TaskAnswer JSInterface::sendTaskResponse(const QString& name, const QString& uuid)
{
    // A task may end while the dispatcher goes (the last answers at exit).
    const QPointer<JSInterface> self(this);
    return [self, name, uuid](QSharedPointer<IResponse> response) {
        if (!self)
            return;
        QVariantMap map = response ? response->toVariantMap() : QVariantMap();
        map.insert(Constants::name(Constants::Other::uuid), uuid);
        self->reply(name, map);
    };
}
