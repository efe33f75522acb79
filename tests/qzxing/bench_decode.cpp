// Decoding speed of the camera scene's filter, not a test: run
//   sh tests/run-isolated.sh build/tests/helpers/bench_decode [seconds]
// It prints the time to decode one 1280x720 frame with a Code 128 (median of
// many, per frame format and with and without tryHarder), and the share of
// frames decoded when frames arrive at 30 per second as from a camera.

#include "qzxing/FrameLuminance.h"
#include "qzxing/QZXing.h"
#include "qzxing/QZXingFilter.h"
#include "support/TestCamera.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QVideoSurfaceFormat>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QVideoFrame rgbFrame(const QImage& image)
{
    return QVideoFrame(image.convertToFormat(QImage::Format_RGB32));
}

QVideoFrame nv12Frame(const QImage& image)
{
    const int w = image.width(), h = image.height();
    QVideoFrame frame(w * h * 3 / 2, image.size(), w, QVideoFrame::Format_NV12);
    frame.map(QAbstractVideoBuffer::WriteOnly);
    uchar* bits = frame.bits();
    std::fill(bits, bits + frame.mappedBytes(), uchar(128));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bits[y * w + x] = uchar(qGray(image.pixel(x, y)));
    frame.unmap();
    return frame;
}

double medianMs(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Median milliseconds of reading one frame and of decoding it.
void measureFrame(const char* label, QVideoFrame frame, bool tryHarder)
{
    std::vector<double> read, decode;
    QString tag;
    for (int i = 0; i < 40; ++i) {
        QElapsedTimer timer;
        timer.start();
        frame.map(QAbstractVideoBuffer::ReadOnly);
        FramePlanes planes;
        planes.count = frame.planeCount();
        for (int p = 0; p < planes.count && p < 3; ++p) {
            planes.bits[p] = frame.bits(p);
            planes.bytesPerLine[p] = frame.bytesPerLine(p);
        }
        planes.mappedBytes = frame.mappedBytes();
        const LuminanceImage grey = FrameLuminance::convert(frame.pixelFormat(), frame.size(), planes);
        frame.unmap();
        read.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        tag = QZXing::decodeLuminance(grey, {QZXing::DecoderFormat_CODE_128, tryHarder});
        decode.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("%-34s read %6.2f ms  decode %6.2f ms  (%s)\n", label, medianMs(read), medianMs(decode),
                tag.isEmpty() ? "no code" : qPrintable(tag));
}

// Frames at 30 per second for `seconds` through a filter set up as the
// camera scene's; prints the share decoded.
void measureStream(const char* label, const QVideoFrame& frame, int seconds)
{
    QZXingFilter filter;
    filter.decoder()->setEnabledDecoders(QZXing::DecoderFormat_CODE_128);
    filter.decoder()->setTryHarder(true);
    std::unique_ptr<QVideoFilterRunnable> runnable(filter.createFilterRunnable());
    const int total = seconds * 30;
    QElapsedTimer clock;
    clock.start();
    qint64 longestRunNs = 0;
    for (int i = 0; i < total; ++i) {
        const qint64 due = qint64(i) * 1000 / 30;
        while (clock.elapsed() < due)
            QThread::usleep(500);
        QVideoFrame copy = frame;
        QElapsedTimer run;
        run.start();
        runnable->run(&copy, QVideoSurfaceFormat(copy.size(), copy.pixelFormat()), {});
        longestRunNs = qMax(longestRunNs, run.nsecsElapsed());
    }
    filter.waitForDone();
    const QZXingFilter::Counters c = filter.counters();
    std::printf("30 fps for %d s, %-9s %d frames, %d decoded (%.0f %%), %d found, %d dropped while busy; "
                "longest hand-over on the render thread %.2f ms (a frame lasts 33.3 ms)\n",
                seconds, label, c.frames, c.decoded, 100.0 * c.decoded / qMax(1, c.frames), c.found, c.dropped,
                longestRunNs / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    const QImage image = TestCamera::codeImage(QStringLiteral("Code128"), QStringLiteral("BENCH-1280"),
                                               QSize(1280, 720), QPoint(420, 300), QSize(440, 120));
    QImage blank(1280, 720, QImage::Format_RGB32);
    blank.fill(Qt::white);

    std::printf("One 1280x720 frame, median of 40 (threads: %d)\n", QThread::idealThreadCount());
    measureFrame("RGB32, Code 128, tryHarder", rgbFrame(image), true);
    measureFrame("RGB32, Code 128, not tryHarder", rgbFrame(image), false);
    measureFrame("NV12, Code 128, tryHarder", nv12Frame(image), true);
    measureFrame("RGB32, no code, tryHarder", rgbFrame(blank), true);

    // A camera's 30 frames per second through the filter, as the render
    // thread hands them over: with a code in every frame, and with none.
    std::printf("\n");
    measureStream("Code 128", rgbFrame(image), seconds);
    measureStream("no code", rgbFrame(blank), seconds);
    return 0;
}
