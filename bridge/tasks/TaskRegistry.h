#pragma once

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "bridge/tasks/ITask.h"

namespace Task {

// The tasks that run, by id. A task stays registered from runTask() until it
// resolves, is rejected or is cancelled; progress does not end it.
//
// The registry is a QObject so that the callbacks that drop a task are tied to
// its lifetime: a task that outlives the registry (an HTTP request still held
// by its network reply) never reaches it afterwards.
class TaskRegistry : public QObject
{
    Q_OBJECT

public:
    TaskRegistry() = default;

    bool contains(const QString& id) const;
    QSharedPointer<ITask> value(const QString& id) const;
    int size() const;
    bool isEmpty() const;

    // Inserts the task under its id; an entry with the same id is replaced.
    void insert(const QSharedPointer<ITask>& task);
    // Removes the entry with this id when it holds this very task.
    void remove(const QString& id, const ITask* task);

private:
    QMap<QString, QSharedPointer<ITask>> m_tasks;
};

// Registers the task and drops it again when it ends. Connect the answer's
// handlers to the task before calling this: they then run before the registry
// lets the task go.
void registerTask(QSharedPointer<ITask> task, TaskRegistry& tasks);

// registerTask(), then task->start().
void runTask(QSharedPointer<ITask> task, TaskRegistry& tasks);

} // namespace Task
