#include "bridge/ChannelCallGuard.h"

#include "bridge/AnswerLimit.h"
#include "bridge/Constants.h"
#include "bridge/Requests.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QMutex>
#include <QThread>
#include <QVariant>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>

// The process-wide hook on signal emissions; Qt has no public way to reach
// the transport that the web engine gives the channel.
#include <QtCore/private/qobject_p.h>

#include <algorithm>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcGuard, "quorin.bridge.channel")

// The web channel's message type of a method call.
constexpr int invokeMethodType = 6;
// A message type that the channel does not know and passes over.
constexpr int unknownType = 0;
// The members of the messages between the document script and the guard:
// a new document's announcement (with the document's token), the guard's
// admission of the document (with the same token), and the document's
// notice that it received an application event (with its token).
constexpr char documentMember[] = "quorinDocumentCreated";
constexpr char admissionMember[] = "quorinDocumentAdmitted";
constexpr char deliveryMember[] = "quorinEventDelivered";

// The key of the page script's notice of a call too large for the channel.
const QLatin1String oversizedNoticeKey("oversizedCall");

QString kindOf(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("a map");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

QString typeWord(int type)
{
    switch (type) {
    case QMetaType::QString:
        return QStringLiteral("a text");
    case QMetaType::QVariantMap:
        return QStringLiteral("a map");
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QStringLiteral("a list");
    case QMetaType::Bool:
        return QStringLiteral("a boolean");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return QStringLiteral("a number");
    default:
        return QString::fromLatin1(QMetaType::typeName(type));
    }
}

// Whether the channel hands `value` to a parameter of `type`: it converts the
// JSON value to a variant and the variant to the type, and drops the call
// when that fails. JSON and variant parameters and object pointers take
// anything (the channel converts them otherwise).
bool channelConverts(const QJsonValue& value, int type)
{
    if (type == QMetaType::QVariant || type == QMetaType::QJsonValue || type == QMetaType::QJsonObject
        || type == QMetaType::QJsonArray || (QMetaType::typeFlags(type) & QMetaType::PointerToQObject)
        || type == QMetaType::UnknownType)
        return true;
    QVariant variant = value.toVariant();
    return variant.convert(type);
}

bool isCallable(const QMetaMethod& method)
{
    return method.access() == QMetaMethod::Public
        && (method.methodType() == QMetaMethod::Method || method.methodType() == QMetaMethod::Slot);
}

bool isRequest(const QMetaMethod& method)
{
    return method.parameterCount() > 0 && method.parameterType(0) == QMetaType::QString
        && method.parameterNames().value(0) == "uuid";
}

// Every callable method of `meta` named `name`.
std::vector<QMetaMethod> methodsNamed(const QMetaObject* meta, const QString& name)
{
    // Compared as bytes: method names are ASCII, so no other text matches.
    const QByteArray calledName = name.toUtf8();
    std::vector<QMetaMethod> named;
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (isCallable(method) && method.name() == calledName)
            named.push_back(method);
    }
    return named;
}

} // namespace

// The hook: while a guard exists, Qt reports every signal emission of the
// process to it; the transports' messageReceived(message, transport) are
// passed on to the guards of the same thread.
struct ChannelCallGuardHook
{
    static QMutex mutex;
    static std::vector<ChannelCallGuard*> guards;
    static int messageReceivedIndex;
    static QSignalSpyCallbackSet callbacks;

    // The index among all signals (as the hook counts them) of the
    // transports' messageReceived.
    static int signalIndexOfMessageReceived()
    {
        const QMetaObject& meta = QWebChannelAbstractTransport::staticMetaObject;
        int signalIndex = 0;
        for (int i = 0; i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            if (method.name() == "messageReceived")
                return signalIndex;
            ++signalIndex;
        }
        return -1;
    }

    // Not checked by the sanitizer's vptr check: the web engine's transport
    // comes from code built without run-time type information, which the
    // check cannot tell from a damaged object. Only the meta-object is asked.
#if defined(__clang__) || defined(__GNUC__)
    __attribute__((no_sanitize("vptr")))
#endif
    static void signalBegins(QObject* caller, int signalIndex, void** argv)
    {
        if (signalIndex != messageReceivedIndex || !argv || !argv[1])
            return;
        if (!caller->metaObject()->inherits(&QWebChannelAbstractTransport::staticMetaObject))
            return;
        // The emitter's own message object, which the channel reads next.
        QJsonObject& delivered = *static_cast<QJsonObject*>(argv[1]);
        const QJsonObject message = delivered;
        std::vector<QPointer<ChannelCallGuard>> here;
        {
            const QMutexLocker locker(&mutex);
            for (ChannelCallGuard* guard : guards) {
                if (guard->thread() == QThread::currentThread())
                    here.emplace_back(guard);
            }
        }
        if (ChannelCallGuard::isDocumentAnnouncement(message)) {
            // Told before anything else of the new document reaches the
            // channel; the channel itself never sees it.
            delivered = QJsonObject{{QStringLiteral("type"), unknownType}};
            for (const QPointer<ChannelCallGuard>& guard : here) {
                if (guard) {
                    guard->connected = false;
                    ++guard->documents;
                    guard->documentTransport = caller;
                    guard->documentToken = message.value(QLatin1String(documentMember)).toString();
                    emit guard->documentCreated();
                }
            }
            return;
        }
        const QJsonValue delivery = message.value(QLatin1String(deliveryMember));
        if (message.value(QStringLiteral("type")).toInt(-1) == unknownType && delivery.isString()) {
            delivered = QJsonObject{{QStringLiteral("type"), unknownType}};
            for (const QPointer<ChannelCallGuard>& guard : here) {
                if (guard && guard->admitting && delivery.toString() == guard->documentToken)
                    emit guard->eventDelivered();
            }
            return;
        }
        for (const QPointer<ChannelCallGuard>& guard : here) {
            if (guard && !guard->admitting) {
                // A message of a type the channel does not know, and of no
                // object: the channel passes over it without a word.
                delivered = QJsonObject{{QStringLiteral("type"), unknownType}};
                emit guard->messageRefused();
                return;
            }
        }
        for (const QPointer<ChannelCallGuard>& guard : here) {
            if (guard && !guard->connected) {
                guard->connected = true;
                emit guard->pageConnected();
            }
        }
        for (const QPointer<ChannelCallGuard>& guard : here) {
            if (guard)
                guard->inspect(message);
        }
    }

    static void add(ChannelCallGuard* guard)
    {
        const QMutexLocker locker(&mutex);
        guards.push_back(guard);
        if (guards.size() == 1) {
            messageReceivedIndex = signalIndexOfMessageReceived();
            qt_register_signal_spy_callbacks(&callbacks);
        }
    }

    static void remove(ChannelCallGuard* guard)
    {
        const QMutexLocker locker(&mutex);
        guards.erase(std::remove(guards.begin(), guards.end(), guard), guards.end());
        if (guards.empty())
            qt_register_signal_spy_callbacks(nullptr);
    }
};

QMutex ChannelCallGuardHook::mutex;
std::vector<ChannelCallGuard*> ChannelCallGuardHook::guards;
int ChannelCallGuardHook::messageReceivedIndex = -1;
QSignalSpyCallbackSet ChannelCallGuardHook::callbacks = {&ChannelCallGuardHook::signalBegins, nullptr, nullptr,
                                                         nullptr};

ChannelCallGuard::ChannelCallGuard(QObject* parent) : QObject(parent)
{
    ChannelCallGuardHook::add(this);
}

ChannelCallGuard::~ChannelCallGuard()
{
    ChannelCallGuardHook::remove(this);
}

QObject* ChannelCallGuard::channel() const
{
    return watched.data();
}

void ChannelCallGuard::setChannel(QObject* channel)
{
    QWebChannel* const webChannel = qobject_cast<QWebChannel*>(channel);
    if (webChannel == watched)
        return;
    watched = webChannel;
    emit channelChanged();
}

void ChannelCallGuard::setAdmitting(bool admit)
{
    if (admit == admitting)
        return;
    admitting = admit;
    emit admittingChanged();
}

QString ChannelCallGuard::documentScript()
{
    // The document keeps the transport's messages from the page's own
    // handler (`onmessage`, which the engine reads at each message) until the
    // guard admits it; the engine's `qt` and its transport cannot be replaced
    // by the page afterwards. A received application event is told back.
    return QStringLiteral(
               "(function () {"
               " var qtObject = window.qt;"
               " var transport = qtObject && qtObject.webChannelTransport;"
               " if (!transport) return;"
               " var send = transport.send.bind(transport);"
               " var token = Math.random().toString(36).slice(2) + '-' + Date.now().toString(36);"
               " var admitted = false;"
               " var handler = null;"
               " function receive(message) {"
               "  var text = String(message && message.data);"
               "  if (!admitted) {"
               "   try { var parsed = JSON.parse(text); } catch (error) { return; }"
               "   admitted = !!parsed && parsed.type === %1 && parsed.%3 === token;"
               "   return;"
               "  }"
               "  if (typeof handler !== 'function') return;"
               "  handler.call(transport, message);"
               "  if (text.indexOf('\"applicationEvent\"') < 0) return;"
               "  try { var event = JSON.parse(text); } catch (error) { return; }"
               "  if (event && event.type === 1 && event.args && event.args[0] === 'applicationEvent')"
               "   send(JSON.stringify({ type: %1, %4: token }));"
               " }"
               " Object.defineProperty(transport, 'onmessage', { configurable: false, enumerable: true,"
               "  get: function () { return receive; }, set: function (value) { handler = value; } });"
               " Object.defineProperty(qtObject, 'webChannelTransport', { value: transport, writable: false,"
               "  configurable: false, enumerable: true });"
               " Object.defineProperty(window, 'qt', { value: qtObject, writable: false, configurable: false,"
               "  enumerable: true });"
               " send(JSON.stringify({ type: %1, %2: token }));"
               " })();")
        .arg(unknownType)
        .arg(QLatin1String(documentMember), QLatin1String(admissionMember), QLatin1String(deliveryMember));
}

bool ChannelCallGuard::isDocumentAnnouncement(const QJsonObject& message)
{
    return message.value(QStringLiteral("type")).toInt(-1) == unknownType
        && message.value(QLatin1String(documentMember)).isString();
}

void ChannelCallGuard::admitDocument()
{
    if (!documentTransport || documentToken.isEmpty())
        return;
    // Through the transport's slot: the engine's transport comes from code
    // built without run-time type information, so it is never cast to its class.
    QMetaObject::invokeMethod(
        documentTransport, "sendMessage", Qt::DirectConnection,
        Q_ARG(QJsonObject,
              QJsonObject({{QStringLiteral("type"), unknownType}, {QLatin1String(admissionMember), documentToken}})));
}

QString ChannelCallGuard::failureName(const QString& method)
{
    return Requests::failureName(method);
}

QString ChannelCallGuard::argumentRefusal(const QString& method, int position, const QByteArray& parameter, int type,
                                          const QJsonValue& value)
{
    return QStringLiteral("%1: argument %2 (%3) must be %4, not %5")
        .arg(method)
        .arg(position)
        .arg(QString::fromLatin1(parameter))
        .arg(typeWord(type))
        .arg(kindOf(value));
}

namespace {

QVariantMap failureAnswer(int code, const QJsonValue& uuid, const QString& reason)
{
    QVariantMap answer{{QStringLiteral("code"), code}, {QStringLiteral("message"), reason}};
    if (uuid.isString())
        answer.insert(QStringLiteral("uuid"), uuid.toString());
    return answer;
}

} // namespace

QVariantMap ChannelCallGuard::refusalAnswer(const QJsonValue& uuid, const QString& reason)
{
    return failureAnswer(Constants::ErrorCode::InvalidRequest, uuid, reason);
}

QVariantMap ChannelCallGuard::oversizedAnswer(const QJsonValue& uuid, const QString& reason)
{
    return failureAnswer(Constants::ErrorCode::AnswerTooLarge, uuid, reason);
}

QString ChannelCallGuard::pageScript()
{
    return AnswerLimit::pageCallScript(oversizedNoticeKey);
}

QString ChannelCallGuard::refusal(const QJsonObject& message, QString* methodName) const
{
    if (!watched || message.value(QStringLiteral("type")).toInt(-1) != invokeMethodType)
        return QString();
    QObject* const target = watched->registeredObjects().value(message.value(QStringLiteral("object")).toString());
    if (!target)
        return QString();
    const QMetaObject* const meta = target->metaObject();
    const QJsonArray args = message.value(QStringLiteral("args")).toArray();
    const QJsonValue called = message.value(QStringLiteral("method"));

    // The methods the call may mean: by name, every callable method of that
    // name; by index, that one.
    std::vector<QMetaMethod> named;
    if (called.isString()) {
        named = methodsNamed(meta, called.toString());
    } else if (called.isDouble()) {
        const QMetaMethod method = meta->method(called.toInt(-1));
        if (method.isValid() && isCallable(method))
            named.push_back(method);
    }
    if (named.empty() || !isRequest(named.front()))
        return QString();
    *methodName = QString::fromLatin1(named.front().name());

    std::vector<QMetaMethod> fitting;
    for (const QMetaMethod& method : named) {
        if (method.parameterCount() == args.size())
            fitting.push_back(method);
    }
    if (fitting.empty()) {
        // By index the channel's handling of a count that does not fit is
        // its own; only a call by name is known to be dropped.
        if (!called.isString() || named.size() != 1)
            return QString();
        return QStringLiteral("%1 takes %2 arguments, not %3")
            .arg(*methodName)
            .arg(named.front().parameterCount())
            .arg(args.size());
    }
    // Of several overloads the channel picks the one that fits best; any
    // that takes every argument will do.
    QString reason;
    for (const QMetaMethod& method : fitting) {
        QString failed;
        for (int i = 0; i < args.size() && failed.isEmpty(); ++i) {
            if (!channelConverts(args.at(i), method.parameterType(i)))
                failed = argumentRefusal(*methodName, i + 1, method.parameterNames().value(i),
                                         method.parameterType(i), args.at(i));
        }
        if (failed.isEmpty())
            return QString();
        if (reason.isEmpty())
            reason = failed;
    }
    return reason;
}

void ChannelCallGuard::inspect(const QJsonObject& message)
{
    const QJsonValue notice = message.value(oversizedNoticeKey);
    if (notice.isObject()) {
        answerOversized(notice.toObject());
        return;
    }
    QString method;
    const QString reason = refusal(message, &method);
    if (reason.isEmpty())
        return;
    QObject* const target = watched->registeredObjects().value(message.value(QStringLiteral("object")).toString());
    const QVariantMap answer = refusalAnswer(message.value(QStringLiteral("args")).toArray().at(0), reason);
    const QString name = failureName(method);
    qCWarning(lcGuard).noquote() << "Answered a call the web channel cannot deliver with" << name << "-" << reason;
    answerLater(target, name, answer);
}

QObject* ChannelCallGuard::requestTarget(const QJsonValue& objectId, const QJsonValue& called, QString* method) const
{
    if (!watched)
        return nullptr;
    QObject* const target = watched->registeredObjects().value(objectId.toString());
    if (!target)
        return nullptr;
    // By name (a method that is not overloaded) or by index, as the page's
    // script calls it.
    QMetaMethod found;
    if (called.isString()) {
        const std::vector<QMetaMethod> named = methodsNamed(target->metaObject(), called.toString());
        if (!named.empty())
            found = named.front();
    } else if (called.isDouble()) {
        found = target->metaObject()->method(called.toInt(-1));
    }
    if (!found.isValid() || !isCallable(found) || !isRequest(found))
        return nullptr;
    *method = QString::fromLatin1(found.name());
    return target;
}

void ChannelCallGuard::answerOversized(const QJsonObject& notice)
{
    QString method;
    QObject* const target =
        requestTarget(notice.value(QStringLiteral("object")), notice.value(QStringLiteral("method")), &method);
    if (!target) {
        qCWarning(lcGuard) << "A call too large for the web channel was not sent; it names no request";
        return;
    }
    const QString reason =
        QStringLiteral("%1: the call takes more than the %2 bytes of one web channel message and would arrive "
                       "with parts missing")
            .arg(method)
            .arg(AnswerLimit::MaxDocumentBytes);
    const QString name = failureName(method);
    qCWarning(lcGuard).noquote() << "Answered a call too large for the web channel with" << name << "-" << reason;
    answerLater(target, name, oversizedAnswer(notice.value(QStringLiteral("uuid")), reason));
}

void ChannelCallGuard::answerLater(QObject* target, const QString& name, const QVariantMap& answer)
{
    // Queued: the answer follows the channel's own handling of the message;
    // it is dropped when the page has gone meanwhile, or another document
    // came. An object that screens its own answers (the bridge, see its slot
    // answer) takes it that way.
    const QPointer<QObject> receiver(target);
    const quint64 document = documents;
    QMetaObject::invokeMethod(
        this,
        [this, receiver, name, answer, document] {
            if (!receiver || !admitting || document != documents)
                return;
            const bool screens = receiver->metaObject()->indexOfMethod("answer(QString,QVariantMap)") >= 0;
            QMetaObject::invokeMethod(receiver, screens ? "answer" : "invokeJSCall", Qt::DirectConnection,
                                      Q_ARG(QString, name), Q_ARG(QVariantMap, answer));
        },
        Qt::QueuedConnection);
}
