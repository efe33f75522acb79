/*
 * Fronts the private object, which holds the state and does the socket work. singleExec lets
 * startInstance settle the role: a master runs the start function and then the event loop, while a
 * later process queues the hand-over and stays in the loop until that ends it with an exit code.
 */
#include "shell/QSingleInstance.h"

#include "shell/QSingleInstancePrivate.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QMetaObject>

QSingleInstance::QSingleInstance(QObject* parent)
    : QObject(parent)
    , d(new QSingleInstancePrivate(this))
{
    resetInstanceID();
}

// The private object is a child of this one and is deleted with it.
QSingleInstance::~QSingleInstance() = default;

QString QSingleInstance::instanceID() const
{
    return d->instanceId;
}

bool QSingleInstance::autoRecovery() const
{
    return d->autoRecovery;
}

bool QSingleInstance::global() const
{
    return d->global;
}

bool QSingleInstance::isMaster() const
{
    return d->master;
}

bool QSingleInstance::setStartupFunction(const std::function<int()>& function)
{
    if (d->running)
        return false;
    // An empty function becomes one that returns 0, so the master can call it unchecked.
    d->startFunction = function ? function : [] { return 0; };
    return true;
}

void QSingleInstance::setNotifyFunction(const std::function<void()>& function)
{
    d->notifyFunction = function;
}

int QSingleInstance::singleExec(bool autoClose)
{
    d->running = true;
    d->startInstance();

    int result = 0;
    if (d->master) {
        result = d->runStartFunction(autoClose);
        if (result == 0)
            result = QCoreApplication::exec();
    } else {
        // Kept for the case that this process turns master inside the loop: continueAsMaster then
        // passes it to the start function's run.
        d->autoClose = autoClose;
        // The hand-over starts from inside the event loop, so that a
        // connection that fails at once can still end that loop.
        QMetaObject::invokeMethod(d, "sendArgs", Qt::QueuedConnection);
        result = QCoreApplication::exec();
        d->autoClose = false;
    }

    d->running = false;
    return result;
}

void QSingleInstance::closeInstance()
{
    if (!d->master)
        return;
    // The server closes before the lock is released, so the next process to take the lock finds
    // the socket name free.
    if (d->server) {
        d->server->close();
        d->server->deleteLater();
        d->server = nullptr;
    }
    d->lockFile->unlock();
    d->master = false;
}

bool QSingleInstance::setInstanceID(QString instanceID)
{
    // updateLockFile replaces the lock object, which would give up a lock held by a master.
    if (d->running || d->master)
        return false;
    if (instanceID != d->instanceId) {
        d->instanceId = instanceID;
        d->updateLockFile();
        emit instanceIDChanged(instanceID);
    }
    return true;
}

bool QSingleInstance::resetInstanceID()
{
    if (d->running || d->master)
        return false;
    d->deriveInstanceId();
    return true;
}

void QSingleInstance::setAutoRecovery(bool autoRecovery)
{
    if (d->autoRecovery == autoRecovery)
        return;
    d->autoRecovery = autoRecovery;
    emit autoRecoveryChanged(autoRecovery);
}

bool QSingleInstance::setGlobal(bool global, bool recreateId)
{
    if (d->running || d->master)
        return false;
    d->global = global;
    // The derived id has a session part only when not global, so it is derived again unless the
    // caller wants to keep the present id.
    return recreateId ? resetInstanceID() : true;
}
