/*
 * Delivers a response fixed at construction through one signal on start().
 */
#include "bridge/tasks/CSettledTask.h"

namespace Task {

CSettledTask::CSettledTask(Outcome outcome, QSharedPointer<IResponse> response)
    : m_outcome(outcome)
    , m_response(std::move(response))
{
}

void CSettledTask::start()
{
    if (m_started)
        return;
    // Set before emitting, so a handler that calls start() again cannot settle twice.
    m_started = true;
    if (m_outcome == Outcome::Resolve)
        resolve(m_response);
    else
        reject(m_response);
}

} // namespace Task
