#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSingleInstancePrivate;

// Keeps one process of the program running per user session: the master.
//
// The first process to take the lock file (in the temporary folder, named
// after instanceID()) becomes master: it listens on a local socket of the same
// name, runs the start function and then the event loop. Any later process
// hands its QCoreApplication::arguments() to the master over that socket,
// waits for the acknowledgement and ends. In the master each received argument
// list first runs the notify function and is then emitted as instanceMessage().
//
// singleExec() returns the program's exit code: the event loop's result in
// the master; in a later process 0 after the acknowledgement, 3
// (QLocalSocket::SocketAccessError) when the master belongs to another user
// and is not given the arguments, 5 (QLocalSocket::SocketTimeoutError) when
// the master did not answer in time, -1 when its answer was wrong or the
// argument list is too long to hand over, or the QLocalSocket::LocalSocketError
// value of a failed connection (also of the last attempt when no master could
// be reached in time). With autoRecovery set, such a process becomes the
// master instead when it can.
class QSingleInstance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString instanceID READ instanceID WRITE setInstanceID RESET resetInstanceID NOTIFY instanceIDChanged)
    Q_PROPERTY(bool autoRecovery READ autoRecovery WRITE setAutoRecovery NOTIFY autoRecoveryChanged)
    Q_PROPERTY(bool global READ global WRITE setGlobal)

public:
    // Derives the instance id from the organisation and application names
    // (set them before) and the user's session.
    explicit QSingleInstance(QObject* parent = nullptr);
    ~QSingleInstance() override;

    QString instanceID() const;
    bool autoRecovery() const;
    bool global() const;

    // The function a new master runs before its event loop; a result other
    // than 0 ends singleExec() with that result. Refused while running.
    bool setStartupFunction(const std::function<int()>& function);
    // Runs in the master whenever another instance's arguments arrive, before
    // instanceMessage() is emitted. Never refused.
    void setNotifyFunction(const std::function<void()>& function);

    Q_INVOKABLE bool isMaster() const;

signals:
    // In the master, once per received argument list (queued).
    void instanceMessage(QStringList arguments);
    void instanceIDChanged(QString instanceID);
    void autoRecoveryChanged(bool autoRecovery);

public slots:
    int singleExec(bool autoClose = true);
    // Master only: stops listening and releases the lock.
    void closeInstance();

    // The id and `global` can be changed only before singleExec(): these
    // return false while running or master.
    bool setInstanceID(QString instanceID);
    bool resetInstanceID();
    void setAutoRecovery(bool autoRecovery);
    bool setGlobal(bool global, bool recreateId = true);

private:
    QSingleInstancePrivate* d;
    friend class QSingleInstancePrivate;
};
