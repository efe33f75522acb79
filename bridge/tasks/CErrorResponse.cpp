#include "bridge/tasks/CErrorResponse.h"

#include "bridge/tasks/JsonBody.h"

CErrorResponse::CErrorResponse(int code, QString message)
    : m_code(code)
    , m_message(std::move(message))
{
}

QVariantMap CErrorResponse::toVariantMap() const
{
    return {
        {QStringLiteral("code"), m_code},
        {QStringLiteral("message"), JsonBody::objectOrText(m_message.toUtf8())},
    };
}
