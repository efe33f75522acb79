/*
 * Builds the page's map from a stored code and message; the message is looked at for JSON only
 * when the map is requested.
 */
#include "bridge/tasks/CErrorResponse.h"
#include "bridge/Constants.h"

#include "bridge/tasks/JsonBody.h"

CErrorResponse::CErrorResponse(int code, QString message)
    : m_code(code)
    , m_message(std::move(message))
{
}

QVariantMap CErrorResponse::toVariantMap() const
{
    return {
        {Constants::name(Constants::Other::code), m_code},
        {Constants::name(Constants::Other::message), JsonBody::objectOrText(m_message.toUtf8())},
    };
}
