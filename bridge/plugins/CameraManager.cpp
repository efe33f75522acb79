#include "bridge/plugins/CameraManager.h"

#include <QVariant>

void CameraManager::setText(const QString& text)
{
    m_text = text;
    emit textChanged(text);
}

void CameraManager::prepareCameraService()
{
    if (m_servicePrepared)
        return;
    m_servicePrepared = true;
    // Creating a camera loads the service; this one is not used.
    const QCamera probe;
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
