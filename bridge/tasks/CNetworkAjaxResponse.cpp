/*
 * Keeps the status, body and headers of an HTTP answer as received and decodes the bytes only when
 * the map is built.
 */
#include "bridge/tasks/CNetworkAjaxResponse.h"
#include "bridge/Constants.h"

#include <QString>

#include "bridge/tasks/JsonBody.h"

CNetworkAjaxResponse::CNetworkAjaxResponse(int status, QByteArray body, HeaderPairs headers)
    : m_status(status)
    , m_body(std::move(body))
    , m_headers(std::move(headers))
{
}

QVariantMap CNetworkAjaxResponse::toVariantMap() const
{
    QVariantMap headers;
    // insert() replaces an existing key, so "X-A: 1" followed by "x-a: 2" leaves "2" under "x-a".
    for (const auto& pair : m_headers)
        headers.insert(QString::fromUtf8(pair.first).toLower(), QString::fromUtf8(pair.second));
    return {
        {Constants::name(Constants::Other::code), m_status},
        {Constants::name(Constants::Network::headers), headers},
        {Constants::name(Constants::Network::response), JsonBody::objectOrText(m_body)},
    };
}
