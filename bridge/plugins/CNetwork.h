#pragma once

#include <QNetworkAccessManager>
#include <QSharedPointer>

#include "bridge/plugins/AjaxPayload.h"
#include "bridge/plugins/CIdentifiable.h"
#include "bridge/plugins/IPlugin.h"
#include "bridge/plugins/IStatusCheck.h"

// The network plugin: the platform's online state, on request and on change,
// and the access manager through which the page's HTTP requests go.
class CNetwork : public CIdentifiable<IPlugin>
{
    Q_OBJECT

public:
    // Without a status object the platform's (CStatusCheck) is used.
    explicit CNetwork(QSharedPointer<IStatusCheck> statusCheck = {});
    ~CNetwork() override;

    // Nothing to prepare or release: both return a null task.
    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    // Asks the platform on the thread pool; the task resolves on the GUI thread
    // with a CNetworkOnlineResponse once it has been started.
    QSharedPointer<Task::ITask> checkStatus();

    // Sends the request at once. The task resolves with a CNetworkAjaxResponse
    // for a status from 200 to 299 or 304 and is rejected with a
    // CErrorResponse otherwise (code 0 when there was no HTTP status at all).
    // It settles exactly once. An invalid payload is not sent: its task is
    // rejected when started, with code InvalidRequestCode and the reason.
    QSharedPointer<Task::ITask> ajax(const AjaxPayload& payload);

    // The answer code of a request that was refused before it was sent (an
    // unknown method, an unusable header): the shell's own code
    // Constants::ErrorCode::InvalidRequest, so that it is never taken for an
    // HTTP status or a network error number.
    static const int InvalidRequestCode;

    // Replaces the status object; its changes are passed on from now on.
    void setStatusCheck(QSharedPointer<IStatusCheck> statusCheck);

signals:
    void statusChange(bool isOnline);

private:
    QNetworkAccessManager m_manager;
    QSharedPointer<IStatusCheck> m_statusCheck;
};
