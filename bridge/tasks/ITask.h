#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "bridge/tasks/IResponse.h"

namespace Task {

// An asynchronous operation with an id of its own. It ends by resolving, by
// being rejected or by being cancelled, and may report progress on the way;
// every outcome travels as a shared IResponse. Tasks are used on the GUI thread.
//
// Hold a task only through the pointer that share() makes: it defers the
// deletion to the event loop, so that a task whose last reference goes while
// it is still emitting the signal that ended it stays alive until that
// emission has returned.
class ITask : public QObject
{
    Q_OBJECT

public:
    ~ITask() override = default;

    virtual QString id() const = 0;
    virtual void resolve(QSharedPointer<IResponse> response) = 0;
    virtual void reject(QSharedPointer<IResponse> response) = 0;
    virtual void progress(QSharedPointer<IResponse> response) = 0;
    virtual void cancel() = 0;
    // Starts watching the work; a plain task's work is started by its creator.
    virtual void start() = 0;

signals:
    void onResolved(QSharedPointer<IResponse> response);
    void onRejected(QSharedPointer<IResponse> response);
    void onProgress(QSharedPointer<IResponse> response);
    void onCanceled();

protected:
    ITask() = default;
};

using TaskPointer = QSharedPointer<ITask>;

// Takes ownership of a newly created task.
inline TaskPointer share(ITask* task)
{
    return TaskPointer(task, &QObject::deleteLater);
}

} // namespace Task
