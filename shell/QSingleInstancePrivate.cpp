#include "shell/QSingleInstancePrivate.h"

#include "platform/Platform.h"
#include "shell/ClientInstance.h"
#include "shell/QSingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QRegularExpression>
#include <QTimer>

Q_LOGGING_CATEGORY(lcSingleInstance, "QSingleInstance")

namespace {

// How long a later instance waits for the master: for the connection, and
// again after connecting and after each partial answer.
constexpr int SendTimeoutMs = 5000;
// Pause between connection attempts while the master is still coming up.
constexpr int ConnectRetryMs = 50;

} // namespace

QSingleInstancePrivate::QSingleInstancePrivate(QSingleInstance* q)
    : QObject(q)
    , q(q)
{
}

QSingleInstancePrivate::~QSingleInstancePrivate() = default;

void QSingleInstancePrivate::deriveInstanceId()
{
    static const QRegularExpression notIdCharacter(QStringLiteral("[^a-zA-Z0-9_]"));
    QString name = QCoreApplication::applicationName().toLower();
    name.remove(notIdCharacter);
    name.truncate(8);

    const QByteArray names = (QCoreApplication::organizationName() + QLatin1Char('_')
                              + QCoreApplication::applicationName()).toUtf8();
    const quint16 checksum = qChecksum(names.constData(), static_cast<uint>(names.size()));

    QString id = QStringLiteral("qsingleinstance-") + name + QLatin1Char('-')
                 + QString::number(checksum, 16);
    if (!global)
        id += QLatin1Char('-') + Platform::userSessionId();

    instanceId = id;
    updateLockFile();
}

void QSingleInstancePrivate::updateLockFile()
{
    lockFilePath = QDir(QDir::temp().absolutePath()).absoluteFilePath(instanceId + QStringLiteral(".lock"));
    lockFile.reset(new QLockFile(lockFilePath));
    // A held lock never goes stale by its age; one left by a process that no
    // longer runs is still taken over.
    lockFile->setStaleLockTime(0);
}

void QSingleInstancePrivate::startInstance()
{
    if (master)
        return;
    master = lockFile->tryLock(0);
    if (!master)
        return;

    server = new QLocalServer(this);
    server->setSocketOptions(global ? QLocalServer::WorldAccessOption : QLocalServer::UserAccessOption);
    if (!server->listen(instanceId)) {
        // We hold the lock, so a socket of that name is left over from a
        // master that ended without cleaning up.
        if (server->serverError() == QAbstractSocket::AddressInUseError
            && QLocalServer::removeServer(instanceId))
            server->listen(instanceId);
        if (!server->isListening()) {
            qCWarning(lcSingleInstance) << "Failed to listen for other instances with error:"
                                        << server->errorString();
            return;
        }
    }
    connect(server, &QLocalServer::newConnection, this, &QSingleInstancePrivate::newConnection);
}

void QSingleInstancePrivate::dropClient()
{
    if (sendTimer) {
        sendTimer->stop();
        sendTimer->deleteLater();
        sendTimer = nullptr;
    }
    if (clientSocket) {
        clientSocket->disconnect(this);
        clientSocket->deleteLater();
        clientSocket = nullptr;
    }
}

bool QSingleInstancePrivate::becomeMasterAfterFailure()
{
    qCInfo(lcSingleInstance) << "Trying to create a new master instance...";
    bool ok = !(QFile::exists(lockFilePath) && !QFile::remove(lockFilePath));
    if (ok) {
        startInstance();
        ok = master;
    }
    if (!ok) {
        qCWarning(lcSingleInstance) << "Failed to create new master instance. The application cannot recover!";
        return false;
    }
    qCInfo(lcSingleInstance) << "Recovery Successful - This instance is now the master.";
    return true;
}

void QSingleInstancePrivate::recover(int exitCode)
{
    dropClient();
    if (!autoRecovery || !becomeMasterAfterFailure()) {
        QCoreApplication::exit(exitCode);
        return;
    }

    continueAsMaster();
}

int QSingleInstancePrivate::runStartFunction(bool closeWithApplication)
{
    const int result = startFunction();
    if (result == 0) {
        if (closeWithApplication)
            connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, q,
                    &QSingleInstance::closeInstance, Qt::UniqueConnection);
    } else if (closeWithApplication) {
        q->closeInstance();
    }
    return result;
}

void QSingleInstancePrivate::continueAsMaster()
{
    const int result = runStartFunction(autoClose);
    if (result != 0)
        QCoreApplication::exit(result);
    // Otherwise the event loop goes on, now as master.
}

bool QSingleInstancePrivate::recoverAction()
{
    if (clientSocket) {
        clientSocket->disconnect(this);
        clientSocket->deleteLater();
        clientSocket = nullptr;
    }
    if (!autoRecovery)
        return false;
    return becomeMasterAfterFailure();
}

void QSingleInstancePrivate::sendArgs()
{
    // The timer exists before the connection attempt, so that an attempt
    // that fails at once finds it and ends it together with the socket.
    sendTimer = new QTimer(this);
    sendTimer->setSingleShot(true);
    sendTimer->setTimerType(Qt::PreciseTimer);
    sendTimer->setInterval(SendTimeoutMs);
    connect(sendTimer, &QTimer::timeout, this, &QSingleInstancePrivate::sendTimedOut);
    sendTimer->start();

    clientSocket = new QLocalSocket(this);
    connect(clientSocket, &QLocalSocket::connected, this, &QSingleInstancePrivate::clientConnected,
            Qt::QueuedConnection);
    connect(clientSocket, &QLocalSocket::readyRead, this, &QSingleInstancePrivate::sendResultReady,
            Qt::QueuedConnection);
    connect(clientSocket, &QLocalSocket::errorOccurred, this, &QSingleInstancePrivate::clientError);
    pendingConnectError = -1;
    clientSocket->connectToServer(instanceId, QIODevice::ReadWrite);
}

void QSingleInstancePrivate::retryConnection()
{
    if (!clientSocket || clientSocket->state() != QLocalSocket::UnconnectedState)
        return;
    // The master may have ended meanwhile and released the lock: then this
    // process is the one that runs.
    startInstance();
    if (master) {
        qCInfo(lcSingleInstance) << "The master has ended; this instance is now the master.";
        dropClient();
        continueAsMaster();
        return;
    }
    clientSocket->connectToServer(instanceId, QIODevice::ReadWrite);
}

void QSingleInstancePrivate::clientConnected()
{
    if (!clientSocket || !sendTimer)
        return; // the attempt has already ended
    pendingConnectError = -1;
    sendTimer->start();

    // Anyone may create a socket of this name in the temporary folder: hand
    // the arguments only to a master of our own user.
    if (!global && !Platform::isLocalPeerOfSameUser(clientSocket->socketDescriptor())) {
        qCWarning(lcSingleInstance) << "The master instance belongs to another user; arguments not sent";
        recover(QLocalSocket::SocketAccessError);
        return;
    }
    writeMessage(QCoreApplication::arguments());
}

void QSingleInstancePrivate::performSend(QStringList arguments)
{
    if (clientSocket && clientSocket->state() == QLocalSocket::ConnectedState)
        writeMessage(arguments);
}

void QSingleInstancePrivate::writeMessage(const QStringList& arguments)
{
    const QByteArray message = ClientInstance::encodeMessage(arguments);
    if (message.isEmpty()) {
        qCWarning(lcSingleInstance) << "The arguments are too long to hand over to the master";
        recover(-1);
        return;
    }
    clientSocket->write(message);
}

void QSingleInstancePrivate::sendResultReady()
{
    if (!clientSocket)
        return;
    if (clientSocket->bytesAvailable() < ClientInstance::Acknowledgement.size()) {
        if (sendTimer)
            sendTimer->start();
        return;
    }
    const QByteArray answer = clientSocket->read(ClientInstance::Acknowledgement.size());
    if (answer == ClientInstance::Acknowledgement) {
        QLocalSocket* const socket = clientSocket;
        socket->disconnect();
        socket->close();
        dropClient();
        QCoreApplication::quit();
        return;
    }
    qCWarning(lcSingleInstance) << "Master didn't ackknowledge the sent arguments";
    recover(-1);
}

void QSingleInstancePrivate::clientError(QLocalSocket::LocalSocketError error)
{
    if (!clientSocket)
        return;
    // The master takes the lock before it listens: a later process started in
    // that moment finds no server, or the socket of an earlier master. It
    // tries again until the send timer runs out.
    if ((error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError)
        && clientSocket->state() != QLocalSocket::ConnectedState) {
        if (pendingConnectError < 0)
            qCDebug(lcSingleInstance) << "No master listening yet, trying again:" << clientSocket->errorString();
        pendingConnectError = error;
        QTimer::singleShot(ConnectRetryMs, clientSocket, [this] { retryConnection(); });
        return;
    }
    // A master that answers and closes at once: its answer is still to be read.
    if (error == QLocalSocket::PeerClosedError && clientSocket->bytesAvailable() > 0) {
        sendResultReady();
        if (!clientSocket)
            return;
    }
    qCWarning(lcSingleInstance) << "Failed to transfer arguments to master with error:"
                                << clientSocket->errorString();
    recover(error);
}

void QSingleInstancePrivate::sendTimedOut()
{
    if (pendingConnectError >= 0 && clientSocket) {
        const int error = pendingConnectError;
        pendingConnectError = -1;
        qCWarning(lcSingleInstance) << "Failed to transfer arguments to master with error:"
                                    << clientSocket->errorString();
        recover(error);
        return;
    }
    qCWarning(lcSingleInstance) << "Master did not respond in time";
    recover(QLocalSocket::SocketTimeoutError);
}

void QSingleInstancePrivate::newConnection()
{
    while (server && server->hasPendingConnections()) {
        QLocalSocket* const socket = server->nextPendingConnection();
        if (!global && !Platform::isLocalPeerOfSameUser(socket->socketDescriptor())) {
            qCWarning(lcSingleInstance) << "Refused a connection from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new ClientInstance(socket, this);
    }
}

void QSingleInstancePrivate::newArgsReceived(QStringList args)
{
    if (notifyFunction)
        notifyFunction();
    QMetaObject::invokeMethod(q, "instanceMessage", Qt::QueuedConnection, Q_ARG(QStringList, args));
}
