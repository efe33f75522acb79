#pragma once

#include "bridge/tasks/IResponse.h"

// The platform's online state: {"status": "online"} or {"status": "offline"}.
class CNetworkOnlineResponse : public IResponse
{
public:
    explicit CNetworkOnlineResponse(bool online);

    QVariantMap toVariantMap() const override;

    // The map of a state change, as sent without a request.
    static QVariantMap statusMap(bool online);

private:
    const bool m_online;
};
