#pragma once

#include <QFuture>
#include <QFutureWatcher>

#include "bridge/tasks/CTask.h"

namespace Task {

// A task over work that runs on the thread pool. start() watches the future;
// its one result resolves the task on the thread that created the task (the
// GUI thread), also when the work finished before start(). A future task never
// rejects and never reports progress, unless its work ends without a result.
class CFutureTask : public CTask
{
    Q_OBJECT

public:
    explicit CFutureTask(QFuture<QSharedPointer<IResponse>> future);

    void start() override;

private:
    void onFutureFinished();

    QFuture<QSharedPointer<IResponse>> m_future;
    QFutureWatcher<QSharedPointer<IResponse>> m_watcher;
    bool m_started = false;
};

} // namespace Task
