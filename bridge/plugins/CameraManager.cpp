#include "bridge/plugins/CameraManager.h"

#include "platform/Platform.h"

#include <QFutureWatcher>
#include <QVariant>
#include <QtConcurrent>

#include <utility>

void CameraManager::setText(const QString& text)
{
    m_text = text;
    emit textChanged(text);
}

void CameraManager::whenServiceReady(QObject* context, std::function<void()> ready)
{
    if (m_service == Service::Up) {
        ready();
        return;
    }
    m_waiting.push_back({context, std::move(ready)});
    if (m_service == Service::Starting)
        return;
    m_service = Service::Starting;
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher]() {
        watcher->deleteLater();
        // Without the framework Qt finds no camera; the scene then has one
        // that is not available, as on a machine without cameras.
        m_service = Service::Up;
        const std::vector<Waiting> waiting = std::exchange(m_waiting, {});
        for (const Waiting& entry : waiting) {
            if (entry.context)
                entry.ready();
        }
    });
    watcher->setFuture(QtConcurrent::run(&Platform::prepareMediaFramework));
}

void CameraManager::initialize(QObject* qmlCamera, QObject* qzxingFilter)
{
    QObject* mediaObject = qmlCamera ? qmlCamera->property("mediaObject").value<QObject*>() : nullptr;
    m_camera = qobject_cast<QCamera*>(mediaObject);

    // The decoder emits tagFound on its pool thread; the automatic connection
    // queues it, so barcodeScanned is emitted on the GUI thread.
    if (qzxingFilter
        && qzxingFilter->metaObject()->indexOfSignal(QMetaObject::normalizedSignature("tagFound(QString)")) >= 0)
        connect(qzxingFilter, SIGNAL(tagFound(QString)), this, SIGNAL(barcodeScanned(QString)));
}
