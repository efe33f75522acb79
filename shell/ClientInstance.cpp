#include "shell/ClientInstance.h"

#include "shell/QSingleInstancePrivate.h"

#include <QString>
#include <QTimer>
#include <QtEndian>

namespace {

// The master closes a connection this long after answering, if the client
// has not closed it by then.
constexpr int DisconnectDelayMs = 5000;
// Room reserved up front for a message; longer ones grow as bytes arrive, so
// a large announced length alone costs nothing.
constexpr int InitialReserve = 64 * 1024;

} // namespace

const QByteArray ClientInstance::Acknowledgement = QByteArrayLiteral("ACK");

ClientInstance::ClientInstance(QLocalSocket* socket, QSingleInstancePrivate* parent)
    : QObject(parent)
    , guard(parent)
    , socket(socket)
{
    socket->setParent(this);
    connect(socket, &QLocalSocket::readyRead, this, &ClientInstance::newData);
    connect(socket, &QLocalSocket::errorOccurred, this, &ClientInstance::socketError);
    connect(socket, &QLocalSocket::disconnected, this, &ClientInstance::deleteLater);
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ClientInstance::newData, Qt::QueuedConnection);
}

ClientInstance::~ClientInstance()
{
    // The socket is our child and goes with us; it must not call back into
    // this half-destroyed object while it closes.
    socket->disconnect(this);
}

QByteArray ClientInstance::encodeMessage(const QStringList& arguments)
{
    const QByteArray text = arguments.join(QLatin1Char('\n')).toUtf8();
    if (text.size() > MaxMessageSize)
        return {};
    QByteArray message(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(static_cast<qint32>(text.size()), message.data());
    message.append(text);
    return message;
}

void ClientInstance::newData()
{
    if (answered) {
        socket->readAll(); // one message per connection; the rest is ignored
        return;
    }
    if (expectedLength == -1) {
        if (socket->bytesAvailable() < 4)
            return;
        char field[4];
        if (socket->read(field, sizeof(field)) != sizeof(field)) {
            qCWarning(lcSingleInstance) << "Client lost. Client send invalid data";
            drop();
            return;
        }
        const qint32 length = qFromLittleEndian<qint32>(field);
        if (length < 0 || length > MaxMessageSize) {
            qCWarning(lcSingleInstance) << "Client announced an invalid message length:" << length;
            drop();
            return;
        }
        expectedLength = length;
        received.reserve(qMin(expectedLength, InitialReserve));
    }

    received.append(socket->read(expectedLength - received.size()));
    if (received.size() < expectedLength)
        return;

    answered = true;
    const QStringList arguments = QString::fromUtf8(received).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    received = QByteArray();
    socket->readAll();

    socket->write(Acknowledgement);
    QTimer::singleShot(DisconnectDelayMs, socket, &QLocalSocket::disconnectFromServer);
    guard->newArgsReceived(arguments);
}

void ClientInstance::socketError(QLocalSocket::LocalSocketError error)
{
    if (error == QLocalSocket::PeerClosedError)
        return; // the client closes after the answer; `disconnected` ends us
    qCWarning(lcSingleInstance) << "Failed to receive arguments from client with error:"
                                << socket->errorString();
    drop();
}

void ClientInstance::drop()
{
    socket->disconnect(this);
    socket->abort();
    deleteLater();
}
