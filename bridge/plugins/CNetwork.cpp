/*
 * Answers the page's network questions with tasks: the online state is asked on the thread pool,
 * and HTTP requests go out through one access manager. ajax() refuses an invalid payload before
 * sending; otherwise it sends first, then ties the reply's signals to a shared settlement that
 * holds the task and any body buffer. The finished handler gives the usual answer from the HTTP
 * status, the error handlers answer only for a reply already finished, and the first answer
 * stands.
 */
#include "bridge/plugins/CNetwork.h"

#include <memory>

#include <QBuffer>
#include <QNetworkReply>
#include <QtConcurrent>

#include "bridge/Constants.h"
#include "bridge/plugins/CStatusCheck.h"
#include "bridge/tasks/CErrorResponse.h"
#include "bridge/tasks/CFutureTask.h"
#include "bridge/tasks/CNetworkAjaxResponse.h"
#include "bridge/tasks/CNetworkOnlineResponse.h"
#include "bridge/tasks/CSettledTask.h"
#include "bridge/tasks/CTask.h"

const int CNetwork::InvalidRequestCode = Constants::ErrorCode::InvalidRequest;

namespace {

// Settles one request's task once: the first outcome wins. A reply that reports
// an error (or SSL errors) while already finished would otherwise be answered
// by that handler and again by the finished handler.
class AjaxSettlement
{
public:
    AjaxSettlement(QSharedPointer<Task::ITask> task, QSharedPointer<QBuffer> buffer)
        : m_task(std::move(task))
        , m_buffer(std::move(buffer))
    {
    }

    // Takes ownership of the response, which is released even when the outcome is dropped.
    void resolve(IResponse* response) { settle(true, QSharedPointer<IResponse>(response)); }
    void reject(IResponse* response) { settle(false, QSharedPointer<IResponse>(response)); }

private:
    void settle(bool resolved, const QSharedPointer<IResponse>& response)
    {
        if (m_settled) {
            qDebug("HTTP request %s was already answered; a later outcome is dropped.",
                   qUtf8Printable(m_task->id()));
            return;
        }
        // Set before the task is told, so that a handler that leads back here finds the request
        // answered.
        m_settled = true;
        if (resolved)
            m_task->resolve(response);
        else
            m_task->reject(response);
    }

    const QSharedPointer<Task::ITask> m_task;
    // The body of a custom request is read by the reply until it has finished.
    const QSharedPointer<QBuffer> m_buffer;
    bool m_settled = false;
};

} // namespace

CNetwork::CNetwork(QSharedPointer<IStatusCheck> statusCheck)
{
    // The last reference may be dropped by a checkStatus() job on the thread pool; deleteLater
    // leaves the deletion to the object's own thread.
    if (!statusCheck)
        statusCheck = QSharedPointer<IStatusCheck>(new CStatusCheck, &QObject::deleteLater);
    setStatusCheck(std::move(statusCheck));
}

CNetwork::~CNetwork() = default;

QSharedPointer<Task::ITask> CNetwork::initialize()
{
    return {};
}

QSharedPointer<Task::ITask> CNetwork::finalize()
{
    return {};
}

void CNetwork::setStatusCheck(QSharedPointer<IStatusCheck> statusCheck)
{
    // The old object may live on in a running job; once disconnected, its changes no longer come
    // out as statusChange.
    if (m_statusCheck)
        disconnect(m_statusCheck.data(), nullptr, this, nullptr);
    m_statusCheck = std::move(statusCheck);
    if (m_statusCheck)
        connect(m_statusCheck.data(), &IStatusCheck::statusChange, this, &CNetwork::statusChange);
}

QSharedPointer<Task::ITask> CNetwork::checkStatus()
{
    // The job holds the status object itself, so it never outlives what it asks.
    const QSharedPointer<IStatusCheck> check = m_statusCheck;
    QFuture<QSharedPointer<IResponse>> future =
        QtConcurrent::run(QThreadPool::globalInstance(), [check]() -> QSharedPointer<IResponse> {
            // Without a status object the answer is offline.
            return QSharedPointer<IResponse>(new CNetworkOnlineResponse(check && check->isOnline()));
        });
    return Task::share(new Task::CFutureTask(future));
}

QSharedPointer<Task::ITask> CNetwork::ajax(const AjaxPayload& payload)
{
    if (!payload.isValid()) {
        qWarning("HTTP request refused: %s", qUtf8Printable(payload.problem()));
        return Task::share(new Task::CSettledTask(
            Task::CSettledTask::Outcome::Reject,
            QSharedPointer<IResponse>(new CErrorResponse(InvalidRequestCode, payload.problem()))));
    }

    // isValid() tests only the problem and the method, so a payload that passes must also carry a
    // request.
    const QNetworkRequest& request = *payload.request;
    QSharedPointer<QBuffer> buffer;
    QNetworkReply* reply = nullptr;
    switch (payload.method) {
    case AjaxPayload::POST:
        reply = m_manager.post(request, payload.body);
        break;
    case AjaxPayload::HEAD:
        reply = m_manager.head(request);
        break;
    default:
        // GET, PUT, PATCH, DELETE and OPTIONS all come here, since sendCustomRequest takes a body
        // with any verb.
        buffer.reset(new QBuffer);
        buffer->setData(payload.body);
        buffer->open(QIODevice::ReadOnly);
        reply = m_manager.sendCustomRequest(request, AjaxPayload::verb(payload.method), buffer.data());
        break;
    }

    const QSharedPointer<Task::ITask> task = Task::share(new Task::CTask);
    const auto settlement = std::make_shared<AjaxSettlement>(task, buffer);

    connect(reply, &QNetworkReply::finished, reply, [reply, settlement] {
        // Without an HTTP status the attribute is invalid and toInt() gives 0, so a failed
        // connection is rejected with code 0. A 404 is rejected with code 404 and its body as the
        // message.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        if ((status >= 200 && status <= 299) || status == 304)
            settlement->resolve(new CNetworkAjaxResponse(status, body, reply->rawHeaderPairs()));
        else
            settlement->reject(new CErrorResponse(status, QString::fromUtf8(body)));
        // The handlers, and with them the task and the body buffer, go with the reply.
        reply->deleteLater();
    }, Qt::DirectConnection);

#ifndef QT_NO_SSL
    connect(reply, &QNetworkReply::sslErrors, reply, [reply, settlement](const QList<QSslError>& errors) {
        if (!reply->isFinished())
            return;
        QString message;
        for (const QSslError& error : errors)
            message += error.errorString();
        settlement->reject(new CErrorResponse(-1, message));
    }, Qt::DirectConnection);
#endif

    connect(reply, &QNetworkReply::errorOccurred, reply, [reply, settlement](QNetworkReply::NetworkError code) {
        // A 404 reports an error too; while the reply is still running, that is left to the
        // finished handler, which has the status and the body.
        if (!reply->isFinished())
            return;
        settlement->reject(new CErrorResponse(static_cast<int>(code), QString()));
    }, Qt::DirectConnection);

    return task;
}
