#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QStringList>

class QSingleInstancePrivate;

// The master's side of one connection from a later instance. Reads the
// message (a 4-byte signed little-endian byte count, then the argument list as
// UTF-8 text joined by line feeds), answers "ACK" and passes the list to the
// guard. A bad length drops the connection; the master keeps serving others.
class ClientInstance : public QObject
{
    Q_OBJECT

public:
    // Longest text a message may announce; a larger (or negative) length
    // closes the connection without reading or allocating.
    static constexpr qint32 MaxMessageSize = 4 * 1024 * 1024;
    // The three bytes the master answers.
    static const QByteArray Acknowledgement;

    // Takes over `socket` (it becomes a child of this object).
    ClientInstance(QLocalSocket* socket, QSingleInstancePrivate* parent);
    ~ClientInstance() override;

    // The message that hands `arguments` over: length field, then the text.
    static QByteArray encodeMessage(const QStringList& arguments);

private slots:
    void newData();
    void socketError(QLocalSocket::LocalSocketError error);

private:
    void drop();

    QSingleInstancePrivate* guard;
    QLocalSocket* socket;
    int expectedLength = -1;
    QByteArray received;
    bool answered = false;
};
