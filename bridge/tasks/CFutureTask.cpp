#include "bridge/tasks/CFutureTask.h"

#include "bridge/tasks/CErrorResponse.h"

namespace Task {

CFutureTask::CFutureTask(QFuture<QSharedPointer<IResponse>> future)
    : m_future(std::move(future))
{
}

void CFutureTask::start()
{
    if (m_started)
        return;
    m_started = true;
    connect(&m_watcher, &QFutureWatcherBase::finished, &m_watcher,
            [this] { onFutureFinished(); }, Qt::DirectConnection);
    // A watcher given a future that has already finished still reports
    // finished() through the event loop, so the task resolves after start().
    m_watcher.setFuture(m_future);
}

void CFutureTask::onFutureFinished()
{
    if (m_future.resultCount() > 0) {
        resolve(m_future.result());
        return;
    }
    qWarning("Task %s: its work ended without a result.", qUtf8Printable(id()));
    reject(QSharedPointer<IResponse>(
        new CErrorResponse(-1, QStringLiteral("The operation ended without a result."))));
}

} // namespace Task
