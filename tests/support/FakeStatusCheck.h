#pragma once

#include "bridge/plugins/IStatusCheck.h"

#include <QAtomicInt>

// An online state the test decides: setOnline() changes it and emits
// statusChange, as the platform's check does when the network comes or goes.
class FakeStatusCheck : public IStatusCheck
{
    Q_OBJECT

public:
    bool isOnline() const override { return m_online.loadAcquire() != 0; }
    void setOnline(bool online)
    {
        m_online.storeRelease(online ? 1 : 0);
        emit statusChange(online);
    }

private:
    QAtomicInt m_online{0};
};
