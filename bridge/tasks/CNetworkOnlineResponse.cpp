#include "bridge/tasks/CNetworkOnlineResponse.h"

#include <QString>

CNetworkOnlineResponse::CNetworkOnlineResponse(bool online)
    : m_online(online)
{
}

QVariantMap CNetworkOnlineResponse::toVariantMap() const
{
    return statusMap(m_online);
}

QVariantMap CNetworkOnlineResponse::statusMap(bool online)
{
    return {{QStringLiteral("status"), online ? QStringLiteral("online") : QStringLiteral("offline")}};
}
