#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include "bridge/tasks/IResponse.h"

// The answer to an HTTP request: {"code": status, "headers": {name: value},
// "response": body}. Header names are lower-cased (the last of a repeated name
// wins); a body that is a JSON object becomes a map, any other body text.
class CNetworkAjaxResponse : public IResponse
{
public:
    using HeaderPairs = QList<QPair<QByteArray, QByteArray>>;

    CNetworkAjaxResponse(int status, QByteArray body, HeaderPairs headers);

    QVariantMap toVariantMap() const override;

private:
    const int m_status;
    const QByteArray m_body;
    const HeaderPairs m_headers;
};
