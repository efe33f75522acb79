#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests. It answers each
// path with a canned response, closes the connection after each answer and
// records every request it received.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // How the body goes out.
    enum class Body {
        Length,   // with a Content-Length header
        Chunked,  // with Transfer-Encoding: chunked, in pieces of 64 KiB
        UntilClose // no length: the body ends when the connection closes
    };

    struct Response {
        int status = 200;
        QByteArray reason = "OK";
        Headers headers;
        QByteArray body;
        Body mode = Body::Length;
        // When not negative: after the head and this many bytes of the body
        // the server falls silent and keeps the connection open.
        qint64 stallAfter = -1;
        // When not negative: the connection is closed after the head and this
        // many bytes of the body, short of what the head announced.
        qint64 closeAfter = -1;
        // The whole answer goes out this many milliseconds after the request.
        int delayMs = 0;
        // When positive: the body goes out in pieces of 16 KiB, one every
        // this many milliseconds (a transfer that keeps going for a while).
        int pieceIntervalMs = 0;
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        Headers headers;
        QByteArray body;
        bool hasBody = false; // a Content-Length header was sent
        // The value of the first header of that name (any letter case).
        QByteArray header(const QByteArray& name) const;
        int headerCount(const QByteArray& name) const;
    };

    explicit LocalHttpServer(QObject* parent = nullptr);

    bool listen();
    quint16 port() const;
    QUrl url(const QString& path) const;

    // A path with a query that has no route of its own takes the route of the
    // path without the query. Paths without a route answer 404 with an empty body.
    void route(const QByteArray& path, const Response& response);

    const QList<Request>& requests() const { return m_requests; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request, const Response& response);
    void trickle(QTcpSocket* socket, QByteArray rest, int intervalMs, bool disconnectAtEnd);

    QTcpServer m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
};
