#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "support/FakeTransport.h"

class QWebChannel;

// The page's side of a WebChannel, speaking the channel's JSON protocol over a
// FakeTransport: it asks for the published objects, connects to their
// signals and calls their methods by name, like the page's script does.
class FakePage : public QObject
{
    Q_OBJECT

public:
    struct SignalCall {
        QString object;
        QString signal;
        QJsonArray args;
    };

    // Connects to `channel`; call initialize() before anything else.
    explicit FakePage(QWebChannel* channel, QObject* parent = nullptr);

    // Reads the published objects' descriptions; false when the channel did
    // not answer.
    bool initialize();

    // Connects to `signal` of `object`, so that its emissions reach the page.
    bool connectSignal(const QString& object, const QString& signal);

    // Calls `method` of `object` with `args`; false when there is no such method.
    bool invoke(const QString& object, const QString& method, const QJsonArray& args);
    // The same by the method's name, as the page's script calls a method that
    // is not overloaded, without looking whether the object has it.
    void invokeByName(const QString& object, const QString& method, const QJsonArray& args);

    // Hands the channel a message as the page's script sends it, its JSON
    // text, through the document that the web engine makes of it on the
    // page's side (which leaves out, without a word, members that do not
    // fit its 2^27 bytes).
    void sendText(const QString& text);

    // Every signal emission that reached the page, oldest first.
    const QList<SignalCall>& signalCalls() const { return calls; }

    // The emissions of the bridge's invokeJSCall(name, data), as (name, data).
    QList<QPair<QString, QVariantMap>> replies(const QString& object = QStringLiteral("shellInterface")) const;

    // The replies named `name`.
    QList<QVariantMap> repliesNamed(const QString& name) const;

private:
    void onMessage(const QJsonObject& message);
    int indexOf(const QString& object, const char* kind, const QString& name) const;

    FakeTransport fake;
    QJsonObject objects;              // object name -> description
    QHash<int, QJsonValue> responses; // request id -> "data"
    QList<SignalCall> calls;
    int nextId = 1;
};
