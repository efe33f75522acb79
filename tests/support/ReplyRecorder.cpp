/*
 * Keeps a copy of each name and parameter map that the connected object emits through
 * invokeJSCall. Both constructors lead to record(), and named() and withUuid() search the list it
 * fills, without changing it.
 */
#include "support/ReplyRecorder.h"

#include "bridge/DesktopBridge.h"
#include "bridge/JSInterface.h"

ReplyRecorder::ReplyRecorder(JSInterface* dispatcher, QObject* parent)
    : QObject(parent)
{
    // This signal passes its map by non-const reference; record() only reads it, so other
    // receivers see it unchanged.
    connect(dispatcher, &JSInterface::invokeJSCall, this,
            [this](const QString& name, QVariantMap& params) { record(name, params); });
}

ReplyRecorder::ReplyRecorder(DesktopBridge* bridge, QObject* parent)
    : QObject(parent)
{
    connect(bridge, &DesktopBridge::invokeJSCall, this,
            [this](const QString& name, const QVariantMap& params) { record(name, params); });
}

void ReplyRecorder::record(const QString& name, const QVariantMap& params)
{
    replies.append({name, params});
}

QList<QVariantMap> ReplyRecorder::named(const QString& name) const
{
    QList<QVariantMap> result;
    for (const Reply& reply : replies) {
        if (reply.first == name)
            result.append(reply.second);
    }
    return result;
}

QList<ReplyRecorder::Reply> ReplyRecorder::withUuid(const QString& uuid) const
{
    QList<Reply> result;
    for (const Reply& reply : replies) {
        // Without the contains() test, an empty `uuid` would match replies that carry none.
        if (reply.second.contains(QStringLiteral("uuid")) && reply.second.value(QStringLiteral("uuid")).toString() == uuid)
            result.append(reply);
    }
    return result;
}
