#pragma once

#include <QString>

#include "bridge/tasks/IResponse.h"

// A failure: {"code": code, "message": message}. A message that is the JSON
// text of an object is handed on as that object.
class CErrorResponse : public IResponse
{
public:
    CErrorResponse(int code, QString message);

    QVariantMap toVariantMap() const override;

private:
    const int m_code;
    const QString m_message;
};
