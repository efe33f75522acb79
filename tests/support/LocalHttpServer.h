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

    struct Response {
        int status = 200;
        QByteArray reason = "OK";
        Headers headers;
        QByteArray body;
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

    // Paths without a route answer 404 with an empty body.
    void route(const QByteArray& path, const Response& response);

    const QList<Request>& requests() const { return m_requests; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    QTcpServer m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
};
