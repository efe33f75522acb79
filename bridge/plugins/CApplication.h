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
// that the system opens with the program). Events are held back until the page
// has initialised the plugin, then sent in their order of arrival, and from
// then on each at once, always as "applicationEvent". It also keeps the task
// registry of the whole dispatcher.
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

    // Every task that the dispatcher runs, from runTask() until it ends.
    Task::TaskRegistry tasks;

signals:
    void invokeJSCall(QString functionName, QVariantMap params);

public slots:
    void applicationEvent(QMLEvent event);

private:
    void flushPendingEvents();
    void send(const QMLEvent& event);

    // Shared with the initialisation job, which may still run when the plugin goes.
    const std::shared_ptr<std::atomic_int> m_initialized;
    // True once an initialisation has resolved on the GUI thread; from then on
    // an event goes out at once unless older ones still wait before it.
    bool m_delivering = false;
    QList<QMLEvent> m_pendingEvents;
};
