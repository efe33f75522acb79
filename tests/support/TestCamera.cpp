/*
 * Draws barcode pictures and sets up the environment through which Qt Multimedia's GStreamer
 * backend picks a test camera that shows one. environment builds the variables, and
 * useInThisProcess copies them into the running process. codeImage only returns an image, so a
 * caller has to save it before passing its path on.
 */
#include "support/TestCamera.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>


namespace TestCamera {

QString pluginDir()
{
    return QStringLiteral(QUORIN_BINARY_DIR "/tests/camera");
}

QProcessEnvironment environment(const QString& picture)
{
    // This starts empty rather than as a copy of the system environment, so useInThisProcess sets
    // just these four variables.
    QProcessEnvironment env;
    env.insert(QStringLiteral("GST_PLUGIN_PATH"), pluginDir());
    env.insert(QStringLiteral("QT_GSTREAMER_CAMERABIN_SRC"), QStringLiteral("quorintestcamerasrc"));
    env.insert(QStringLiteral("QT_GSTREAMER_CAMERABIN_VIDEOSRC"), QStringLiteral("quorintestvideosrc"));
    env.insert(QStringLiteral("QUORIN_TEST_CAMERA_IMAGE"), picture);
    return env;
}

void useInThisProcess(const QString& picture)
{
    const QProcessEnvironment env = environment(picture);
    for (const QString& key : env.keys())
        qputenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit());
}

QImage codeImage(const QString& format, const QString& text, const QSize& size, const QPoint& at,
                 const QSize& codeSize)
{
    // Any name other than "QRCode" falls back to Code128.
    const ZXing::BarcodeFormat zxFormat =
        format == QLatin1String("QRCode") ? ZXing::BarcodeFormat::QRCode : ZXing::BarcodeFormat::Code128;
    const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(zxFormat).setMargin(10).encode(
        text.toStdString(), codeSize.width(), codeSize.height());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < matrix.height(); ++y) {
        for (int x = 0; x < matrix.width(); ++x) {
            const QPoint point = at + QPoint(x, y);
            // Modules outside the picture are clipped: with at.x() 300 in a picture 400 wide,
            // columns from x = 100 on are dropped.
            if (matrix.get(x, y) && image.rect().contains(point))
                image.setPixel(point, qRgb(0, 0, 0));
        }
    }
    return image;
}

} // namespace TestCamera
