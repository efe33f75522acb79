// The network service: the online check and its changes, and HTTP requests.

#include "bridge/JSInterface.h"

#include "bridge/Constants.h"
#include "bridge/plugins/AjaxPayload.h"
#include "bridge/tasks/CNetworkOnlineResponse.h"
#include "bridge/tasks/TaskRegistry.h"

// Connects the page's network requests to the network plugin. The online check and an HTTP request
// each become a task whose answer handler, bound to the request's uuid, is connected before the
// task is run, so that no early result is missed. Status changes that the plugin signals by itself
// take the same event name as the check's answer, but come without a request's uuid.
void JSInterface::checkNetworkStatus(const QString& uuid)
{
    const QSharedPointer<Task::ITask> task = networkPlugin.checkStatus();
    connect(task.data(), &Task::ITask::onResolved, task.data(),
            sendTaskResponse(Constants::name(Constants::JSInvoke::networkStatusChange), uuid),
            Qt::DirectConnection);
    Task::runTask(task, applicationPlugin->tasks);
}

void JSInterface::ajax(const QString& uuid, const QString& url, const QVariantMap& data)
{
    const AjaxPayload payload = AjaxPayload::fromPageData(url, data);
    const QSharedPointer<Task::ITask> task = networkPlugin.ajax(payload);
    // The task is also the context object, so the connection ends with it; being direct, the
    // handler runs in whichever thread emits the signal.
    connect(task.data(), &Task::ITask::onResolved, task.data(),
            sendTaskResponse(Constants::name(Constants::JSInvoke::ajaxResponse), uuid), Qt::DirectConnection);
    connect(task.data(), &Task::ITask::onRejected, task.data(),
            sendTaskResponse(Constants::name(Constants::JSInvoke::ajaxError), uuid), Qt::DirectConnection);
    Task::runTask(task, applicationPlugin->tasks);
}

void JSInterface::_networkStatusChange(bool isOnline)
{
    reply(Constants::name(Constants::JSInvoke::networkStatusChange), CNetworkOnlineResponse::statusMap(isOnline));
}

void JSInterface::initializeNetworkPlugin(QVariantMap& map)
{
    connect(&networkPlugin, &CNetwork::statusChange, this, &JSInterface::_networkStatusChange);
    reply(QStringLiteral("initializePluginDone"), map);
}
