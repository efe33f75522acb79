// The dispatcher's requests that run as tasks: the online check, HTTP requests
// and the application plugin's initialisation, with the relay of online-state
// changes.

#include "bridge/JSInterface.h"

#include <QPointer>

#include "bridge/Constants.h"
#include "bridge/plugins/AjaxPayload.h"
#include "bridge/tasks/CNetworkOnlineResponse.h"
#include "bridge/tasks/TaskRegistry.h"

JSInterface::TaskAnswer JSInterface::sendTaskResponse(const QString& name, const QString& uuid)
{
    // A task may end while the dispatcher goes (the last answers at exit).
    const QPointer<JSInterface> self(this);
    return [self, name, uuid](QSharedPointer<IResponse> response) {
        if (!self)
            return;
        QVariantMap map = response ? response->toVariantMap() : QVariantMap();
        map.insert(Constants::name(Constants::Other::uuid), uuid);
        self->reply(name, map);
    };
}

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

void JSInterface::initializeApplicationPlugin(QVariantMap& map)
{
    map.insert(QStringLiteral("version"), versionInfo());
    const QSharedPointer<Task::ITask> task = applicationPlugin->initialize();
    // Connected after the plugin's own handler, so the held events go first.
    connect(task.data(), &Task::ITask::onResolved, this,
            [this, map] { reply(QStringLiteral("initializePluginDone"), map); }, Qt::DirectConnection);
    Task::runTask(task, applicationPlugin->tasks);
}
