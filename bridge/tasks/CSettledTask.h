#pragma once

#include "bridge/tasks/CTask.h"

namespace Task {

// A task whose outcome is known when it is created (for instance a request that
// is refused before any work starts). It settles when it is started, that is
// after its caller has connected the answer to its signals.
class CSettledTask : public CTask
{
    Q_OBJECT

public:
    enum class Outcome { Resolve, Reject };

    CSettledTask(Outcome outcome, QSharedPointer<IResponse> response);

    void start() override;

private:
    const Outcome m_outcome;
    const QSharedPointer<IResponse> m_response;
    bool m_started = false;
};

} // namespace Task
