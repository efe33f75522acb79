/*
 * Builds the status map in one static function, so an answered request and an unrequested state
 * change look the same to the page.
 */
#include "bridge/tasks/CNetworkOnlineResponse.h"
#include "bridge/Constants.h"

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
    return {{Constants::name(Constants::Other::status), online ? Constants::name(Constants::Other::online) : Constants::name(Constants::Other::offline)}};
}
