/*
 * Plays the page's end of a web channel: requests go out through the fake transport, and whatever
 * the channel sends back arrives in onMessage(), which files responses by request id and signal
 * emissions in order. initialize() fetches the object descriptions that the other methods use to
 * turn names into the channel's indexes, and onMessage() to turn indexes back into names. The
 * reply methods only filter the recorded emissions, so they can be called repeatedly.
 */
#include "support/FakePage.h"

#include <QJsonDocument>

#include <QWebChannel>

namespace {

// Message types of the WebChannel protocol.
enum MessageType {
    // These numbers travel in the messages and must match the channel's own.
    Signal = 1,
    PropertyUpdate = 2,
    Init = 3,
    Idle = 4,
    InvokeMethod = 6,
    ConnectToSignal = 7,
    Response = 10,
};

} // namespace

FakePage::FakePage(QWebChannel* channel, QObject* parent)
    : QObject(parent)
{
    // Connected before the channel gets the transport, so that no message is missed.
    connect(&fake, &FakeTransport::messageSent, this, &FakePage::onMessage);
    channel->connectTo(&fake);
}

void FakePage::onMessage(const QJsonObject& message)
{
    const int type = message.value(QStringLiteral("type")).toInt();
    if (type == Response) {
        responses.insert(message.value(QStringLiteral("id")).toInt(), message.value(QStringLiteral("data")));
        return;
    }
    if (type != Signal)
        return;
    const QString object = message.value(QStringLiteral("object")).toString();
    const int index = message.value(QStringLiteral("signal")).toInt();
    QString name;
    // Both the plain name and the signature carry the same index, so the first match gives the
    // plain name. With no match the emission is still recorded, its name empty.
    const QJsonArray known = objects.value(object).toObject().value(QStringLiteral("signals")).toArray();
    for (const QJsonValue& entry : known) {
        // The plain name comes first, then the signature.
        if (entry.toArray().at(1).toInt() == index) {
            name = entry.toArray().at(0).toString();
            break;
        }
    }
    calls.append({object, name, message.value(QStringLiteral("args")).toArray()});
}

bool FakePage::initialize()
{
    const int id = nextId++;
    fake.deliver({{QStringLiteral("type"), Init}, {QStringLiteral("id"), id}});
    // Nothing waits here: the response must have come in before deliver() returned.
    if (!responses.contains(id))
        return false;
    objects = responses.take(id).toObject();
    // The channel holds property updates back until the page reports itself idle; onMessage()
    // ignores them.
    fake.deliver({{QStringLiteral("type"), Idle}});
    return !objects.isEmpty();
}

int FakePage::indexOf(const QString& object, const char* kind, const QString& name) const
{
    const QJsonArray entries = objects.value(object).toObject().value(QLatin1String(kind)).toArray();
    for (const QJsonValue& entry : entries) {
        if (entry.toArray().at(0).toString() == name)
            return entry.toArray().at(1).toInt();
    }
    // Also the result for an unknown object, and for every name before initialize() has succeeded.
    return -1;
}

bool FakePage::connectSignal(const QString& object, const QString& signal)
{
    const int index = indexOf(object, "signals", signal);
    if (index < 0)
        return false;
    fake.deliver({{QStringLiteral("type"), ConnectToSignal},
                  {QStringLiteral("object"), object},
                  {QStringLiteral("signal"), index}});
    return true;
}

bool FakePage::invoke(const QString& object, const QString& method, const QJsonArray& args)
{
    const int index = indexOf(object, "methods", method);
    if (index < 0)
        return false;
    // A fresh id for each call keeps its response from overwriting another's.
    fake.deliver({{QStringLiteral("type"), InvokeMethod},
                  {QStringLiteral("object"), object},
                  {QStringLiteral("method"), index},
                  {QStringLiteral("args"), args},
                  {QStringLiteral("id"), nextId++}});
    fake.deliver({{QStringLiteral("type"), Idle}});
    return true;
}

void FakePage::invokeByName(const QString& object, const QString& method, const QJsonArray& args)
{
    // The name goes in place of the index, so this works without the descriptions from
    // initialize().
    fake.deliver({{QStringLiteral("type"), InvokeMethod},
                  {QStringLiteral("object"), object},
                  {QStringLiteral("method"), method},
                  {QStringLiteral("args"), args},
                  {QStringLiteral("id"), nextId++}});
    fake.deliver({{QStringLiteral("type"), Idle}});
}

void FakePage::sendText(const QString& text)
{
    const QJsonDocument parsed = QJsonDocument::fromJson(text.toUtf8());
    int size = 0;
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    const char* const raw = parsed.rawData(&size);
    if (!raw || size == 0)
        return;
    // fromRawData() reads the bytes in place without copying them, so `parsed` has to stay alive
    // until the message is delivered.
    fake.deliver(QJsonDocument::fromRawData(raw, size).object());
QT_WARNING_POP
    fake.deliver({{QStringLiteral("type"), Idle}});
}

QList<QPair<QString, QVariantMap>> FakePage::replies(const QString& object) const
{
    QList<QPair<QString, QVariantMap>> result;
    for (const SignalCall& call : calls) {
        // Matches the plain name that onMessage() resolved; an argument of another type turns into
        // an empty string or map.
        if (call.object == object && call.signal == QLatin1String("invokeJSCall"))
            result.append({call.args.at(0).toString(), call.args.at(1).toObject().toVariantMap()});
    }
    return result;
}

QList<QVariantMap> FakePage::repliesNamed(const QString& name) const
{
    QList<QVariantMap> result;
    for (const auto& reply : replies()) {
        if (reply.first == name)
            result.append(reply.second);
    }
    return result;
}
