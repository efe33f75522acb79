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
    const quint64 page = m_page;
    connect(task.data(), &Task::ITask::onResolved, this, [this, page] { listen(page); }, Qt::DirectConnection);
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
    // Queued behind any older event that still waits, so the order of arrival
    // holds.
    m_pendingEvents.append(event);
    flushPendingEvents();
}

void CApplication::listen(quint64 page)
{
    if (page != m_page)
        return;
    m_listening = true;
    flushPendingEvents();
}

void CApplication::pageGone()
{
    ++m_page;
    m_listening = false;
    m_pendingEvents = m_unconfirmedEvents + m_pendingEvents;
    m_unconfirmedEvents.clear();
}

void CApplication::confirmDeliveries(bool confirm)
{
    m_confirming = confirm;
    if (!confirm)
        m_unconfirmedEvents.clear();
}

void CApplication::confirmDelivered()
{
    if (!m_unconfirmedEvents.isEmpty())
        m_unconfirmedEvents.removeFirst();
}

void CApplication::setReachable(bool reachable)
{
    m_reachable = reachable;
    flushPendingEvents();
}

void CApplication::flushPendingEvents()
{
    // Each event leaves the queue before it is sent, so an event that arrives
    // while another is being sent queues behind it and none goes out twice.
    while (m_listening && m_reachable && !m_pendingEvents.isEmpty())
        send(m_pendingEvents.takeFirst());
}

void CApplication::send(const QMLEvent& event)
{
    // A page that confirms nothing keeps no more than this many waiting.
    constexpr int unconfirmedKept = 1000;
    if (m_confirming) {
        m_unconfirmedEvents.append(event);
        if (m_unconfirmedEvents.size() > unconfirmedKept)
            m_unconfirmedEvents.removeFirst();
    }
    emit invokeJSCall(QStringLiteral("applicationEvent"), CApplicationEvent(event).toVariantMap());
}
