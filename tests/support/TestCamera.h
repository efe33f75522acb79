#pragma once

// Pictures with barcodes drawn by zxing-cpp's writer, and the test camera
// (tests/camera/): a GStreamer plugin whose camera shows a PNG picture as its
// frames. The camera is named in the environment of the test only.

#include <QImage>
#include <QPoint>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>

namespace TestCamera {

// The folder of the test camera's plugin (for GST_PLUGIN_PATH).
QString pluginDir();

// The environment that makes Qt Multimedia's camera the test camera showing
// `picture` (a PNG file).
QProcessEnvironment environment(const QString& picture);

// Sets that environment in this process; call before the first camera or
// media object is made.
void useInThisProcess(const QString& picture);

// A white picture of `size` with a `format` barcode ("Code128" or "QRCode")
// of `text`, `codeSize` pixels large, its top left corner at `at`.
QImage codeImage(const QString& format, const QString& text, const QSize& size, const QPoint& at,
                 const QSize& codeSize = QSize(360, 120));

} // namespace TestCamera
