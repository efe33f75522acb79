// Fuzz target: the single-instance framing, on a real master listening on a
// real local socket.
//
// The input's first byte chooses the size of the pieces in which a client
// sends the rest; the rest is what it sends. What the master promises:
// - a complete valid message (a length field of 0 to the largest message
//   size, then at least that many bytes) gives exactly one argument list,
//   the text of the announced length split at line feeds, and exactly one
//   "ACK" to the client;
// - anything else gives no argument list and no answer;
// - no connection outlives its client: once the client has gone, the master
//   keeps no reader for it.

#include "shell/ClientInstance.h"
#include "shell/QSingleInstance.h"
#include "shell/QSingleInstancePrivate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QStringList>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "single instance: %s\n", what);
        abort();
    }
}

// Runs the event loop until `done` holds; false after 30 s.
bool waitFor(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

struct Master
{
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QSingleInstance> guard;
    QSingleInstancePrivate* d = nullptr;
    QString name;
    QList<QStringList> received;
};

Master& master()
{
    static Master m = [] {
        Master made;
        static int argc = 1;
        static char arg0[] = "fuzz_single_instance";
        static char* argv[] = {arg0, nullptr};
        made.app = std::make_unique<QCoreApplication>(argc, argv);
        made.guard = std::make_unique<QSingleInstance>();
        made.name = QStringLiteral("quorin-fuzz-%1").arg(QCoreApplication::applicationPid());
        check(made.guard->setInstanceID(made.name), "the instance id was refused");
        made.d = made.guard->findChild<QSingleInstancePrivate*>();
        check(made.d != nullptr, "no private object");
        QMetaObject::invokeMethod(made.d, "startInstance", Qt::DirectConnection);
        check(made.guard->isMaster(), "the fuzzer's guard did not become master");
        return made;
    }();
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    Q_UNUSED(silenced);
    Master& m = master();
    static QList<QStringList>* received = [&m] {
        QObject::connect(m.guard.get(), &QSingleInstance::instanceMessage,
                         [&m](const QStringList& arguments) { m.received.append(arguments); });
        return &m.received;
    }();
    received->clear();
    if (size == 0)
        return 0;

    const int piece = 1 + data[0] % 64;
    const QByteArray message(reinterpret_cast<const char*>(data) + 1, int(size - 1));

    // The master's expectation.
    bool valid = false;
    QStringList expected;
    if (message.size() >= 4) {
        const qint32 length = qFromLittleEndian<qint32>(message.constData());
        if (length >= 0 && length <= ClientInstance::MaxMessageSize && message.size() - 4 >= length) {
            valid = true;
            expected = QString::fromUtf8(message.mid(4, length)).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        }
    }

    QLocalSocket client;
    client.connectToServer(m.name);
    check(client.waitForConnected(30000), "cannot connect to the master");
    for (int at = 0; at < message.size(); at += piece) {
        client.write(message.mid(at, piece));
        client.flush();
        QCoreApplication::processEvents();
    }

    QByteArray answer;
    if (valid) {
        check(waitFor([&] {
                  answer += client.readAll();
                  return answer.size() >= 3 || client.state() != QLocalSocket::ConnectedState;
              }),
              "no answer to a valid message");
        check(answer == "ACK", "the answer to a valid message is not ACK");
    }

    // The client goes; so must the master's reader, and then nothing more
    // may arrive.
    client.disconnectFromServer();
    if (client.state() != QLocalSocket::UnconnectedState)
        client.waitForDisconnected(30000);
    check(waitFor([&] { return m.d->findChildren<ClientInstance*>().isEmpty(); }),
          "a connection outlives its client");
    QCoreApplication::processEvents();
    answer += client.readAll();

    if (valid) {
        check(received->size() == 1, "a valid message did not give exactly one argument list");
        check(received->first() == expected, "the argument list differs from the message");
        check(answer == "ACK", "more than one answer");
    } else {
        check(received->isEmpty(), "an invalid or incomplete message gave an argument list");
        check(answer.isEmpty(), "an invalid or incomplete message was answered");
    }
    return 0;
}
