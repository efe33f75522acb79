// Measures a large download through the dispatcher's downloadFile against
// `curl -s -o` of the same URL, side by side in one run, and the growth of
// this program's resident memory while the downloader works. Not a test: run
//   build/tests/helpers/download_bench [MiB] [rounds]
// (default 1024 MiB, 3 rounds). The data come from a server on 127.0.0.1 in a
// thread of this program that sends one 1 MiB block over and over, so that the
// server itself holds no more memory than that.

#include "bridge/JSInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A minimal HTTP server: every GET is answered with `size` bytes and a
// Content-Length header, then the connection closes.
class BlockServer
{
public:
    // The socket is bound and listening before the constructor returns, so url() names the final
    // port and a client may connect at once: until serve() accepts it, its connection waits in the
    // listen queue.
    explicit BlockServer(qint64 size)
        : size(size)
        , block(MiB)
    {
        // The bytes start 7, 138, 13 (2 * 131 + 7 = 269, less 256). As 131 is odd, each run of 256
        // bytes holds every byte value once.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char((i * 131 + 7) & 0xff);
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it
        // picked.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 4) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("server");
            std::exit(1);
        }
        port = ntohs(address.sin_port);
        // Started last, because serve() uses the listening socket and the filled block from its
        // first moment.
        worker = std::thread([this] { serve(); });
    }

    // The flag is set before the socket is shut down, so the thread ends whether it is waiting in
    // accept(), which the shutdown wakes, or about to test the flag. An answer in progress is
    // completed or broken off by its client first, as join() waits for it. Without the join,
    // destroying the running thread object would terminate the program.
    ~BlockServer()
    {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        worker.join();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/data.bin").arg(port); }

private:
    // Clients are served one after another on this one thread, so a second download starts only
    // when the answer to the first has ended.
    void serve()
    {
        while (!stopping) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            answer(client);
            ::close(client);
        }
    }

    void answer(int client)
    {
        std::string request;
        char buffer[4096];
        // The blank line that ends the request may be split between two reads, so the search
        // covers all that has come so far, not just the latest piece.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0)
                return;
            request.append(buffer, size_t(count));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                 + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        if (!sendAll(client, head.data(), head.size()))
            return;
        // For 3 MiB, `left` goes 3, 2, 1, 0 MiB and the same block is sent three times. A size
        // that is no multiple of the block ends with a shorter piece; a size of 0 sends the header
        // alone.
        for (qint64 left = size; left > 0;) {
            const size_t piece = size_t(std::min<qint64>(left, qint64(block.size())));
            if (!sendAll(client, block.data(), piece))
                return;
            left -= qint64(piece);
        }
        ::shutdown(client, SHUT_WR);
    }

    // send() may take fewer bytes than offered, so the rest is offered again until nothing is
    // left. False means that the connection can take no more, and the caller gives up the answer.
    static bool sendAll(int client, const char* data, size_t size)
    {
        while (size > 0) {
            // Without MSG_NOSIGNAL, a client that closes early would raise SIGPIPE, which by
            // default ends the whole program and not just this answer.
            const ssize_t count = ::send(client, data, size, MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            data += count;
            size -= size_t(count);
        }
        return true;
    }

    const qint64 size;
    std::vector<char> block;
    int listener = -1;
    quint16 port = 0;
    // Atomic because the destructor sets it on one thread while serve() reads it on another.
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// This process's resident memory in KiB.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   51200 kB" loses its six-character label and the spaces around it,
    // and the first field left, 51200, is the result. -1 stands for a value that could not be
    // read.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

struct Run
{
    double seconds = 0;
    qint64 growthKiB = 0;
    bool ok = false;
};

// `baseline` is the resident memory before the first download: memory that a
// run freed may stay resident and would hide the growth of later runs.
Run downloadThroughDispatcher(JSInterface& dispatcher, const QString& url, const QString& folder, qint64 size,
                              qint64 baseline)
{
    Run run;
    qint64 peak = residentKiB();
    QTimer sampler;
    // The timer fires only while an event loop runs, so these samples come from loop.exec() below.
    // The readings before and after the download cover the rest.
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKiB()); });
    sampler.start(5);

    QEventLoop loop;
    QString outcome;
    // Connected before the download starts, as the outcome may be announced within the
    // downloadFile() call itself. It is disconnected after the run because the dispatcher lives
    // on, while the lambda refers to locals of this function.
    const auto connection = QObject::connect(&dispatcher, &JSInterface::invokeJSCall, &loop,
                                             [&](const QString& name, QVariantMap& map) {
        if (name == QLatin1String("fileDownloadFinish") || name == QLatin1String("fileDownloadError")) {
            outcome = name == QLatin1String("fileDownloadError")
                          ? name + QLatin1Char(' ') + map.value(QStringLiteral("code")).toString()
                          : name;
            loop.quit();
        }
    });
    QElapsedTimer clock;
    clock.start();
    dispatcher.downloadFile(QStringLiteral("bench"), url, folder, QStringLiteral("shell.bin"));
    // A quit() before exec() has no effect on it, so entering the loop after the outcome has
    // already come would wait for a signal that is not sent again.
    if (outcome.isEmpty())
        loop.exec();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    QObject::disconnect(connection);
    peak = std::max(peak, residentKiB());
    run.growthKiB = peak - baseline;
    // The finish signal alone does not count as success: the file must also have the full size, or
    // a cut-off download would pass as a fast one.
    run.ok = outcome == QLatin1String("fileDownloadFinish") && QFileInfo(folder + "/shell.bin").size() == size;
    if (!run.ok)
        std::fprintf(stderr, "shell download failed: %s\n", qPrintable(outcome));
    QFile::remove(folder + "/shell.bin");
    return run;
}

Run downloadWithCurl(const QString& url, const QString& folder, qint64 size)
{
    Run run;
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), folder + "/curl.bin", url});
    // -1 waits without limit; the default would give up after 30 seconds, which a large download
    // may exceed. The time measured includes starting the curl process.
    curl.waitForFinished(-1);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.ok = curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0
             && QFileInfo(folder + "/curl.bin").size() == size;
    if (!run.ok)
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
    QFile::remove(folder + "/curl.bin");
    return run;
}

// Takes a copy, so the caller's list keeps its order. Three values give the one at index 1, the
// middle; four give index 2, the upper of the middle two.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 3;
    const qint64 size = mib * MiB;

    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    BlockServer server(size);
    JSInterface dispatcher(nullptr, nullptr);
    // Taken once the server and the dispatcher exist, so that the server's block does not count as
    // growth of a download.
    const qint64 baseline = residentKiB();

    std::printf("download of %lld MiB from 127.0.0.1, %d rounds (after one warm-up of each)\n", mib, rounds);
    // The results of these two runs are dropped: they keep the costs of first use out of the timed
    // rounds.
    downloadWithCurl(server.url(), folder.path(), size);
    downloadThroughDispatcher(dispatcher, server.url(), folder.path(), size, baseline);

    std::vector<double> shellTimes, curlTimes;
    qint64 worstGrowth = 0;
    std::printf("warm-up: resident memory growth %.1f MiB\n", double(residentKiB() - baseline) / 1024.0);
    for (int round = 0; round < rounds; ++round) {
        // Alternate which goes first, so that neither always meets a cache
        // still busy writing out the other's file.
        Run shell, curl;
        if (round % 2 == 0) {
            curl = downloadWithCurl(server.url(), folder.path(), size);
            shell = downloadThroughDispatcher(dispatcher, server.url(), folder.path(), size, baseline);
        } else {
            shell = downloadThroughDispatcher(dispatcher, server.url(), folder.path(), size, baseline);
            curl = downloadWithCurl(server.url(), folder.path(), size);
        }
        if (!shell.ok || !curl.ok)
            return 1;
        shellTimes.push_back(shell.seconds);
        curlTimes.push_back(curl.seconds);
        // Only the dispatcher's growth is tracked, since curl runs in a process of its own.
        worstGrowth = std::max(worstGrowth, shell.growthKiB);
        std::printf("round %d: downloadFile %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s), "
                    "resident memory growth %.1f MiB\n",
                    round + 1, shell.seconds, double(mib) / shell.seconds, curl.seconds,
                    double(mib) / curl.seconds, double(shell.growthKiB) / 1024.0);
    }
    // A ratio of 1.10 means that downloadFile took a tenth longer than curl. The targets are only
    // printed; the exit code does not depend on them.
    const double ratio = median(shellTimes) / median(curlTimes);
    std::printf("median: downloadFile %.3f s, curl %.3f s, ratio %.2f (target at most 1.10)\n",
                median(shellTimes), median(curlTimes), ratio);
    std::printf("largest resident memory growth during a download: %.1f MiB (target below 64 MiB)\n",
                double(worstGrowth) / 1024.0);
    return 0;
}
