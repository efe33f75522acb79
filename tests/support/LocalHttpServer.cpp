#include "support/LocalHttpServer.h"

#include <QTcpSocket>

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
    response = m_routes.value(request.path, response);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    for (const auto& pair : response.headers)
        out += pair.first + ": " + pair.second + "\r\n";
    const bool mayHaveBody = response.status != 204 && response.status != 304;
    if (mayHaveBody)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (mayHaveBody && request.method != "HEAD")
        out += response.body;
    socket->write(out);
    socket->disconnectFromHost();
}
