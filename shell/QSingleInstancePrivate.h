#pragma once

#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QObject>
#include <QScopedPointer>
#include <QStringList>

#include <functional>

class ClientInstance;
class QLocalServer;
class QSingleInstance;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcSingleInstance)

// The state and steps of a QSingleInstance. Internal to the guard and the
// master's per-connection readers (ClientInstance).
class QSingleInstancePrivate : public QObject
{
    Q_OBJECT

public:
    explicit QSingleInstancePrivate(QSingleInstance* q);
    ~QSingleInstancePrivate() override;

    // Derives the id from the application's names and, unless global, the
    // user's session; then rebuilds the lock file.
    void deriveInstanceId();
    // A fresh lock file in the temporary folder for the current id.
    void updateLockFile();

private slots:
    void startInstance();
    void recover(int exitCode);
    bool recoverAction();
    void sendArgs();
    void clientConnected();
    void performSend(QStringList arguments);
    void sendResultReady();
    void clientError(QLocalSocket::LocalSocketError error);
    void newConnection();
    void newArgsReceived(QStringList args);

private:
    void sendTimedOut();
    void retryConnection();
    void writeMessage(const QStringList& arguments);
    bool becomeMasterAfterFailure();
    // Runs the start function of a new master. When it succeeds and
    // `closeWithApplication` is set, the guard closes when the application
    // quits; when it fails, the guard closes at once if that is set.
    int runStartFunction(bool closeWithApplication);
    // Runs the start function in a process that became master after it had
    // begun to hand over its arguments.
    void continueAsMaster();
    void dropClient();

    QSingleInstance* q;
    QString instanceId;
    QString lockFilePath;
    QLocalServer* server = nullptr;
    QScopedPointer<QLockFile> lockFile;
    bool master = false;
    bool autoRecovery = false;
    bool global = false;
    bool autoClose = false;
    bool running = false;
    std::function<int()> startFunction = [] { return 0; };
    std::function<void()> notifyFunction;
    QLocalSocket* clientSocket = nullptr;
    QTimer* sendTimer = nullptr;
    // A failed connection attempt that is being retried until the send timer
    // runs out (a master that has taken the lock but is not listening yet).
    int pendingConnectError = -1;

    friend class QSingleInstance;
    friend class ClientInstance;
};
