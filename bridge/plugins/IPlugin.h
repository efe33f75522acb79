#pragma once

#include <QObject>
#include <QSharedPointer>

#include "bridge/tasks/ITask.h"

// A service of the dispatcher that the page can prepare and release. Each
// operation returns the task that reports when it is done, or a null pointer
// when there is nothing to wait for.
class IPlugin : public QObject
{
public:
    virtual QSharedPointer<Task::ITask> initialize() = 0;
    virtual QSharedPointer<Task::ITask> finalize() = 0;

protected:
    IPlugin() = default;
};
