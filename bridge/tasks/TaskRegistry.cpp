#include "bridge/tasks/TaskRegistry.h"

namespace Task {

bool TaskRegistry::contains(const QString& id) const
{
    return m_tasks.contains(id);
}

QSharedPointer<ITask> TaskRegistry::value(const QString& id) const
{
    return m_tasks.value(id);
}

int TaskRegistry::size() const
{
    return m_tasks.size();
}

bool TaskRegistry::isEmpty() const
{
    return m_tasks.isEmpty();
}

void TaskRegistry::insert(const QSharedPointer<ITask>& task)
{
    if (task)
        m_tasks.insert(task->id(), task);
}

void TaskRegistry::remove(const QString& id, const ITask* task)
{
    const auto it = m_tasks.find(id);
    if (it != m_tasks.end() && it.value().data() == task)
        m_tasks.erase(it);
}

void registerTask(QSharedPointer<ITask> task, TaskRegistry& tasks)
{
    if (!task)
        return;
    tasks.insert(task);

    // The registry is the context: its destruction cuts these connections.
    // The task itself is deleted later, so dropping the last reference here
    // never destroys it while it is still emitting.
    const QString id = task->id();
    ITask* const raw = task.data();
    TaskRegistry* const registry = &tasks;
    const auto done = [registry, id, raw] { registry->remove(id, raw); };
    QObject::connect(raw, &ITask::onResolved, registry, done, Qt::DirectConnection);
    QObject::connect(raw, &ITask::onRejected, registry, done, Qt::DirectConnection);
    QObject::connect(raw, &ITask::onCanceled, registry, done, Qt::DirectConnection);
}

void runTask(QSharedPointer<ITask> task, TaskRegistry& tasks)
{
    if (!task)
        return;
    registerTask(task, tasks);
    task->start();
}

} // namespace Task
