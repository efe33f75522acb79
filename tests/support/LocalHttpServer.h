#pragma once

#include <QByteArray>
#include <QElapsedTimer>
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
        // When positive: the body goes out in pieces of `pieceBytes`, the
        // first with the head and one more every `pieceIntervalMs` (timed
        // from the head, so that delays do not add up).
        qint64 pieceBytes = 0;
        int pieceIntervalMs = 0;
        // When not negative: the answer waits until this many milliseconds
        // past a whole second of the monotonic clock (that of QElapsedTimer
        // and of timers) before its first byte.
        int startAtPhaseMs = -1;
        // When positive (and startAtPhaseMs is not set): the answer waits this
        // many milliseconds after the request before its first byte.
        int delayMs = 0;
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        Headers headers;
        QByteArray body;
        bool hasBody = false; // a Content-Length header was sent
        // On the server's clock (nanoseconds): when the last byte of the
        // answer was handed to the system, and when the connection closed
        // (by the client, for an answer that the server leaves open); -1
        // until then.
        qint64 lastWriteNs = -1;
        qint64 closedNs = -1;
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
    // Writes `data` at once and notes the time on the request `index`.
    void send(QTcpSocket* socket, int index, const QByteArray& data);
    // Sends `head`, then `payload` in pieces, as Response::pieceBytes describes.
    void sendInPieces(QTcpSocket* socket, int index, const Response& response, const QByteArray& head,
                      const QByteArray& payload);

    QTcpServer m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    // The request that each open connection answers, by index.
    QHash<QTcpSocket*, int> m_answering;
    QElapsedTimer m_clock;
};
