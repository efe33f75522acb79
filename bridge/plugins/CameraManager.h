#pragma once

#include <QCamera>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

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

    // Runs `ready` on the GUI thread once the platform's camera service is up
    // (unless `context` is gone by then). The first call brings the service
    // up on a pool thread, which takes seconds when the platform's caches are
    // cold, and returns at once; the GUI thread goes on meanwhile. Calls made
    // while it comes up run in their order; later calls run `ready` at once.
    // Qt Multimedia lists the cameras of the platform only once the service
    // runs in the process, so the camera scene is made inside `ready`.
    void whenServiceReady(QObject* context, std::function<void()> ready);
    // True from the first whenServiceReady until the service is up.
    bool serviceStarting() const { return m_service == Service::Starting; }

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
    enum class Service { Down, Starting, Up };
    Service m_service = Service::Down;
    struct Waiting
    {
        QPointer<QObject> context;
        std::function<void()> ready;
    };
    std::vector<Waiting> m_waiting;
};
