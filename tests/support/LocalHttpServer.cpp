#include "support/LocalHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

QByteArray LocalHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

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
}

bool LocalHttpServer::listen()
{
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
    m_routes.insert(path, response);
}

void LocalHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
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
    response = m_routes.value(request.path, m_routes.value(withoutQuery, response));
    if (response.delayMs <= 0) {
        answer(socket, request, response);
        return;
    }
    const QPointer<QTcpSocket> later(socket);
    QTimer::singleShot(response.delayMs, this, [this, later, request, response] {
        if (later)
            answer(later, request, response);
    });
}

void LocalHttpServer::answer(QTcpSocket* socket, const Request& request, const Response& response)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    for (const auto& pair : response.headers)
        out += pair.first + ": " + pair.second + "\r\n";
    const bool mayHaveBody = response.status != 204 && response.status != 304;
    if (mayHaveBody && response.mode == Body::Length)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (mayHaveBody && response.mode == Body::Chunked)
        out += "Transfer-Encoding: chunked\r\n";
    out += "Connection: close\r\n\r\n";
    const int head = out.size();

    QByteArray body = mayHaveBody && request.method != "HEAD" ? response.body : QByteArray();
    const qint64 cut = response.stallAfter >= 0 ? response.stallAfter : response.closeAfter;
    if (cut >= 0)
        body.truncate(int(qMin<qint64>(cut, body.size())));
    if (response.mode == Body::Chunked && request.method != "HEAD") {
        constexpr int piece = 64 * 1024;
        for (int at = 0; at < body.size(); at += piece) {
            const QByteArray chunk = body.mid(at, piece);
            out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        if (cut < 0)
            out += "0\r\n\r\n";
    } else {
        out += body;
    }
    if (response.pieceIntervalMs > 0) {
        socket->write(out.left(head));
        trickle(socket, out.mid(head), response.pieceIntervalMs, response.stallAfter < 0);
        return;
    }
    socket->write(out);
    if (response.stallAfter < 0)
        socket->disconnectFromHost();
}

void LocalHttpServer::trickle(QTcpSocket* socket, QByteArray rest, int intervalMs, bool disconnectAtEnd)
{
    constexpr int piece = 16 * 1024;
    socket->write(rest.left(piece));
    rest.remove(0, piece);
    if (rest.isEmpty()) {
        if (disconnectAtEnd)
            socket->disconnectFromHost();
        return;
    }
    const QPointer<QTcpSocket> later(socket);
    QTimer::singleShot(intervalMs, this, [this, later, rest, intervalMs, disconnectAtEnd] {
        if (later)
            trickle(later, rest, intervalMs, disconnectAtEnd);
    });
}
