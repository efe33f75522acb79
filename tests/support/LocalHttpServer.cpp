/*
 * Answers HTTP requests with responses registered beforehand and keeps a record of each complete
 * request for the test to inspect. listen() must succeed before port() or url() gives a usable
 * address. Incoming bytes gather per socket until a whole request is there; onReadyRead() then
 * records it, looks up its route and builds head and payload. The answer goes out through send()
 * in one write, or through sendInPieces() on a timer. Both find the record again by its index in
 * m_requests, where write and close times are noted on one clock.
 */
#include "support/LocalHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

QByteArray LocalHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

// Lets a test tell a missing header (0) from an empty one, which header() returns alike, and
// notice a header sent twice.
int LocalHttpServer::Request::headerCount(const QByteArray& name) const
{
    int count = 0;
    for (const auto& pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

LocalHttpServer::LocalHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
    m_clock.start();
}

bool LocalHttpServer::listen()
{
    // Port 0 lets the system pick a free port, so servers of parallel tests do not collide.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 LocalHttpServer::port() const
{
    return m_server.serverPort();
}

QUrl LocalHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void LocalHttpServer::route(const QByteArray& path, const Response& response)
{
    // A second call for the same path replaces the earlier response.
    m_routes.insert(path, response);
}

void LocalHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Only a connection whose request was complete has an entry here; others leave no
            // close time.
            if (m_answering.contains(socket))
                m_requests[m_answering.take(socket)].closedNs = m_clock.nsecsElapsed();
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    bool hasLength = false;
    const int length = request.header("Content-Length").toInt(&hasLength);
    // The 4 is the blank line's "\r\n\r\n". With headerEnd at 80 and a Content-Length of 10, the
    // request is complete at 94 bytes; until then the buffer stays and the next readyRead parses
    // it afresh.
    if (hasLength && buffer.size() - headerEnd - 4 < length)
        return; // wait for the rest of the body
    request.hasBody = hasLength;
    request.body = buffer.mid(headerEnd + 4, hasLength ? length : 0);
    buffer.clear();
    m_requests.append(request);

    Response response;
    response.status = 404;
    response.reason = "Not Found";
    // A path with a query takes the route of its own, else that of the path alone.
    const QByteArray withoutQuery = request.path.left(request.path.indexOf('?'));
    // The inner lookup is the fallback of the outer one: exact path first, then the path without
    // its query, then the 404 prepared above.
    response = m_routes.value(request.path, m_routes.value(withoutQuery, response));
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    for (const auto& pair : response.headers)
        out += pair.first + ": " + pair.second + "\r\n";
    const bool mayHaveBody = response.status != 204 && response.status != 304;
    // The length is that of the full body, even for HEAD or when the body is cut below. With
    // closeAfter 10 and a body of 50 bytes, the head announces 50 and 10 follow.
    if (mayHaveBody && response.mode == Body::Length)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (mayHaveBody && response.mode == Body::Chunked)
        out += "Transfer-Encoding: chunked\r\n";
    out += "Connection: close\r\n\r\n";

    QByteArray body = mayHaveBody && request.method != "HEAD" ? response.body : QByteArray();
    // stallAfter wins when both limits are set.
    const qint64 cut = response.stallAfter >= 0 ? response.stallAfter : response.closeAfter;
    if (cut >= 0)
        body.truncate(int(qMin<qint64>(cut, body.size())));
    QByteArray payload;
    if (response.mode == Body::Chunked && request.method != "HEAD") {
        // A body of 100000 bytes becomes chunks of 65536 and 34464 bytes, with the sizes written
        // in hexadecimal as 10000 and 86a0.
        constexpr int piece = 64 * 1024;
        for (int at = 0; at < body.size(); at += piece) {
            const QByteArray chunk = body.mid(at, piece);
            payload += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        // A cut body gets no final chunk, so the client can tell that it is incomplete.
        if (cut < 0)
            payload += "0\r\n\r\n";
    } else {
        payload = body;
    }
    // Entries are only ever appended to m_requests, so the index stays right while later requests
    // arrive.
    const int index = m_requests.size() - 1;
    m_answering.insert(socket, index);
    const auto answer = [this, socket, index, response, out, payload] {
        // Pieces are counted over the payload, chunk framing included. A payload that fits in one
        // piece goes out whole.
        if (response.pieceBytes > 0 && response.pieceIntervalMs > 0 && payload.size() > response.pieceBytes) {
            sendInPieces(socket, index, response, out, payload);
            return;
        }
        send(socket, index, out + payload);
        if (response.stallAfter < 0)
            socket->disconnectFromHost();
    };
    qint64 wait = response.delayMs;
    if (response.startAtPhaseMs >= 0) {
        QElapsedTimer now;
        now.start();
        // With startAtPhaseMs 200 and the clock at 950 ms past the second, (200 - 950 + 1000) %
        // 1000 gives a wait of 250 ms. Adding 1000 keeps the remainder from going negative.
        wait = (response.startAtPhaseMs - now.msecsSinceReference() % 1000 + 1000) % 1000;
    }
    if (wait <= 0) {
        answer();
        return;
    }
    // The socket is the timer's context, so the answer is dropped if the socket is deleted during
    // the wait.
    QTimer::singleShot(int(wait), Qt::PreciseTimer, socket, answer);
}

void LocalHttpServer::send(QTcpSocket* socket, int index, const QByteArray& data)
{
    socket->write(data);
    socket->flush();
    // Each piece overwrites the time, which leaves that of the last write.
    m_requests[index].lastWriteNs = m_clock.nsecsElapsed();
}

void LocalHttpServer::sendInPieces(QTcpSocket* socket, int index, const Response& response, const QByteArray& head,
                                   const QByteArray& payload)
{
    // The head goes with the first piece of the body.
    const qint64 headBytes = head.size();
    struct Pacing {
        QByteArray answer;
        qint64 sent = 0;
        qint64 startNs = 0;
        int pieces = 0;
    };
    // The direct call below and the copy of sendNext held by the connection must share one state,
    // hence the shared pointer.
    auto pacing = std::make_shared<Pacing>();
    pacing->answer = head + payload;
    pacing->startNs = m_clock.nsecsElapsed();
    auto timer = new QTimer(socket);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    const auto sendNext = [this, socket, index, response, headBytes, pacing, timer] {
        // With a head of 120 bytes, pieces of 1000 and a payload of 2500, the writes are 1120,
        // 1000 and 500 bytes.
        const qint64 size = qMin<qint64>(pacing->answer.size() - pacing->sent,
                                         (pacing->pieces == 0 ? headBytes : 0) + response.pieceBytes);
        send(socket, index, pacing->answer.mid(int(pacing->sent), int(size)));
        pacing->sent += size;
        ++pacing->pieces;
        if (pacing->sent >= pacing->answer.size()) {
            if (response.stallAfter < 0)
                socket->disconnectFromHost();
            return;
        }
        const qint64 dueNs = pacing->startNs + qint64(pacing->pieces) * response.pieceIntervalMs * 1000000;
        // Rounded up to whole milliseconds so that a piece never starts early: 1.2 ms left becomes
        // 2. A piece that is already late goes out at once.
        timer->start(int(qMax<qint64>(0, (dueNs - m_clock.nsecsElapsed() + 999999) / 1000000)));
    };
    connect(timer, &QTimer::timeout, this, sendNext);
    sendNext();
}
