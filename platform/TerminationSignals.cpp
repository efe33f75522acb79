#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The socket pair, made once and kept until the process ends: [0] is written
// by the handler, [1] read by the notifier. -1 while there is none.
int signalSockets[2] = {-1, -1};

// Whether an object delivers the signals now.
bool delivering = false;

extern "C" void onTerminationSignal(int number)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full socket drops the byte: the quit is on its way already.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = savedErrno;
}

bool setNonBlockingAndCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != -1;
}

} // namespace

bool TerminationSignals::catchSignals()
{
    if (signalSockets[0] != -1)
        return true;
    int sockets[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0)
        return false;
    if (!setNonBlockingAndCloseOnExec(sockets[0]) || !setNonBlockingAndCloseOnExec(sockets[1])) {
        ::close(sockets[0]);
        ::close(sockets[1]);
        return false;
    }
    signalSockets[0] = sockets[0];
    signalSockets[1] = sockets[1];

    // Never given back their default action: a signal that comes while the
    // process takes itself down, after the event loop and every object are
    // gone, must not cut that short.
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : handledSignals)
        ::sigaction(number, &action, nullptr);
    return true;
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (delivering || !catchSignals())
        return;
    delivering = true;
    // Signals caught before the object existed are waiting in the socket:
    // the notifier reports them as soon as the event loop runs.
    notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
}

TerminationSignals::~TerminationSignals()
{
    if (notifier)
        delivering = false;
}

QString TerminationSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

void TerminationSignals::readSignals()
{
    unsigned char byte = 0;
    while (::read(signalSockets[1], &byte, 1) == 1)
        emit received(int(byte));
}
