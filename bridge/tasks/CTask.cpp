/*
 * Turns each operation on a task into its signal and stores no outcome, so settling it only once
 * is up to the callers.
 */
#include "bridge/tasks/CTask.h"

#include <QUuid>

namespace Task {

CTask::CTask()
    : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_canceled(0)
{
    // Lets the signals' argument travel through queued connections and spies.
    static const int responseType = qRegisterMetaType<QSharedPointer<IResponse>>("QSharedPointer<IResponse>");
    Q_UNUSED(responseType)
}

QString CTask::id() const
{
    return m_id;
}

void CTask::resolve(QSharedPointer<IResponse> response)
{
    emit onResolved(response);
}

void CTask::reject(QSharedPointer<IResponse> response)
{
    emit onRejected(response);
}

void CTask::progress(QSharedPointer<IResponse> response)
{
    emit onProgress(response);
}

void CTask::cancel()
{
    // The flag is stored before the signal goes out, so a directly connected handler already finds
    // isCanceled() true.
    m_canceled.storeRelease(1);
    emit onCanceled();
}

void CTask::start()
{
}

bool CTask::isCanceled() const
{
    return m_canceled.loadAcquire() != 0;
}

} // namespace Task
