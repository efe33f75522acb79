#pragma once

#include <QCamera>
#include <QObject>
#include <QPointer>
#include <QString>

// The process-wide link between the camera scene and the page's camera
// requests (Singleton<CameraManager>, published to QML as "cameraManager").
// The scene hands it its camera and its barcode decoder; the dispatcher takes
// the camera from it for every start and stop request and turns its signals
// into the page's events. Lives on the GUI thread.
class CameraManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    CameraManager() = default;

    // The camera of the camera scene; null until initialize has bound one,
    // and null again once that camera object is destroyed.
    QCamera* camera() const { return m_camera.data(); }

    QString text() const { return m_text; }
    // Stores the text and emits textChanged, also when it is unchanged.
    void setText(const QString& text);

    // Brings up the platform's camera service once per process, so that the
    // camera scene's camera finds the cameras it lists: Qt Multimedia's
    // GStreamer backend lists a camera source named in the environment only
    // once GStreamer runs in the process. Call before the scene is created.
    void prepareCameraService();

signals:
    // A barcode was decoded (relayed from the decoder, on the GUI thread).
    void barcodeScanned(QString tag);
    // The scene's back button was pressed.
    void cameraClose();
    void textChanged(QString text);
    // Asks the main window to create the camera scene.
    void startInitialization();
    // The scene has handed over its camera and decoder.
    void initializationDone();

public slots:
    // Binds the QCamera behind `qmlCamera` (its property "mediaObject"; any
    // other object gives none) and relays `qzxingFilter`'s tagFound(QString)
    // as barcodeScanned. An object without that signal is not connected.
    void initialize(QObject* qmlCamera, QObject* qzxingFilter);

private:
    QPointer<QCamera> m_camera;
    QString m_text;
    bool m_servicePrepared = false;
};
