/*
 * Turns both directions of a web channel into signals a test controls.
 */
#include "support/FakeTransport.h"

void FakeTransport::sendMessage(const QJsonObject& message)
{
    emit messageSent(message);
}

void FakeTransport::deliver(const QJsonObject& message)
{
    emit messageReceived(message, this);
}
