#pragma once

#include <QJsonObject>
#include <QWebChannelAbstractTransport>

// A WebChannel transport that stands in for the web page's end of the
// channel: it passes on every message the channel sends and lets a test
// deliver messages as if the page had sent them.
class FakeTransport : public QWebChannelAbstractTransport
{
    Q_OBJECT

public:
    using QWebChannelAbstractTransport::QWebChannelAbstractTransport;

    void sendMessage(const QJsonObject& message) override;

    // Hands `message` to the channel as a message from the page.
    void deliver(const QJsonObject& message);

signals:
    void messageSent(const QJsonObject& message);
};
