#pragma once

#include <atomic>
#include <memory>

#include <QList>
#include <QVariantMap>

#include "bridge/plugins/CIdentifiable.h"
#include "bridge/plugins/IPlugin.h"
#include "bridge/tasks/TaskRegistry.h"
#include "shell/QMLEvent.h"

// The application plugin: hands the page the application events (the URIs
// that the system opens with the program), always as "applicationEvent". An
// event goes to a page that listens: one that has initialised the plugin and
// is still the page shown, while the bridge can reach it (setReachable).
// Until then events are held, and sent in their order of arrival once such a
// page listens; each is sent once. When another page replaces the one that
// listened (pageGone), events wait for the next page's initialisation. It
// also keeps the task registry of the whole dispatcher.
//
// With confirmDeliveries on, the page tells of each event it received
// (confirmDelivered, in the order sent); an event that the page gone did not
// confirm was lost on the way to it (it went while the view committed the
// next page) and waits, in its place, for the next page.
class CApplication : public CIdentifiable<IPlugin>
{
    Q_OBJECT

public:
    CApplication();
    ~CApplication() override;

    // Starts the initialisation on the thread pool and returns its task, not yet
    // registered or started. When the task resolves (on the GUI thread) the held
    // events are sent, before any handler that the caller connects afterwards.
    QSharedPointer<Task::ITask> initialize() override;
    // Nothing to release: a null task.
    QSharedPointer<Task::ITask> finalize() override;

    // Whether an initialisation job has run (set on the thread pool).
    bool isInitialized() const;
    int pendingEventCount() const { return m_pendingEvents.size(); }

    // The page that initialised the plugin is gone; an initialisation of it
    // that has not resolved yet no longer counts.
    void pageGone();
    // Whether the bridge can reach the page shown now (true by default);
    // events wait while it cannot.
    void setReachable(bool reachable);
    void confirmDeliveries(bool confirm);
    // The page received the oldest event not yet confirmed.
    void confirmDelivered();

    // Every task that the dispatcher runs, from runTask() until it ends.
    Task::TaskRegistry tasks;

signals:
    void invokeJSCall(QString functionName, QVariantMap params);

public slots:
    void applicationEvent(QMLEvent event);

private:
    void flushPendingEvents();
    void listen(quint64 page);
    void send(const QMLEvent& event);

    // Shared with the initialisation job, which may still run when the plugin goes.
    const std::shared_ptr<std::atomic_int> m_initialized;
    // The page shown has initialised the plugin (resolved on the GUI thread).
    bool m_listening = false;
    bool m_reachable = true;
    // Counts the pages gone; an initialisation counts for the page of its time.
    quint64 m_page = 0;
    QList<QMLEvent> m_pendingEvents;
    bool m_confirming = false;
    // Sent to the page that listens, not yet confirmed; in their order.
    QList<QMLEvent> m_unconfirmedEvents;
};
