#include "bridge/plugins/CApplication.h"

#include <QtConcurrent>

#include "bridge/tasks/CApplicationEvent.h"
#include "bridge/tasks/CApplicationResponse.h"
#include "bridge/tasks/CFutureTask.h"

CApplication::CApplication()
    : m_initialized(std::make_shared<std::atomic_int>(0))
{
    QMLEvent::registerMetaType();
}

CApplication::~CApplication() = default;

QSharedPointer<Task::ITask> CApplication::initialize()
{
    const std::shared_ptr<std::atomic_int> initialized = m_initialized;
    QFuture<QSharedPointer<IResponse>> future =
        QtConcurrent::run(QThreadPool::globalInstance(), [initialized]() -> QSharedPointer<IResponse> {
            initialized->store(1);
            return QSharedPointer<IResponse>(new CApplicationResponse);
        });
    const QSharedPointer<Task::ITask> task = Task::share(new Task::CFutureTask(future));
    connect(task.data(), &Task::ITask::onResolved, this, &CApplication::flushPendingEvents,
            Qt::DirectConnection);
    return task;
}

QSharedPointer<Task::ITask> CApplication::finalize()
{
    return {};
}

bool CApplication::isInitialized() const
{
    return m_initialized->load() != 0;
}

void CApplication::applicationEvent(QMLEvent event)
{
    // The pool job may already have marked the plugin initialised while the
    // flush has not run yet on this thread: holding the event until then keeps
    // the order of arrival.
    if (m_delivering && m_pendingEvents.isEmpty()) {
        send(event);
        return;
    }
    m_pendingEvents.append(event);
}

void CApplication::flushPendingEvents()
{
    m_delivering = true;
    // Each event leaves the queue before it is sent, so an event that arrives
    // while another is being sent queues behind it and none goes out twice.
    while (!m_pendingEvents.isEmpty())
        send(m_pendingEvents.takeFirst());
}

void CApplication::send(const QMLEvent& event)
{
    emit invokeJSCall(QStringLiteral("applicationEvent"), CApplicationEvent(event).toVariantMap());
}
