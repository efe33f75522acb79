// The decoder's QML types with frames made here: barcodes drawn by zxing-cpp's
// writer, written into video frames of every format the camera backend may
// deliver, decoded through the filter as the camera scene does.

#include "qzxing/FrameLuminance.h"
#include "qzxing/QZXing.h"
#include "qzxing/QZXingFilter.h"
#include "support/TestCamera.h"

#include <QSignalSpy>
#include <QThread>
#include <QVideoSurfaceFormat>
#include <QtTest>

#include <memory>


namespace {

// Reference brightness that the tests compare against. The weights 77, 150 and 29 add up to 256,
// so the shift by 8 divides by their sum and rounds down: (200, 100, 50) gives 31850 >> 8 = 124,
// and white stays 255. Alpha plays no part.
int luma(QRgb c)
{
    return (77 * qRed(c) + 150 * qGreen(c) + 29 * qBlue(c)) >> 8;
}

// Writes `image` into a new frame of `format`, byte by byte as Qt documents
// each layout (multi-byte words in native, little-endian order; YUV with
// neutral chroma).
QVideoFrame makeFrame(const QImage& source, QVideoFrame::PixelFormat format)
{
    // The row loop below reads scan lines as QRgb words, which needs a format of 32 bits per pixel
    // whatever the source had.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    // For the 4:2:0 formats this counts the Y plane alone; their chroma is added to the buffer
    // size further down.
    int bytesPerPixel = 4;
    switch (format) {
    case QVideoFrame::Format_RGB24: case QVideoFrame::Format_BGR24: bytesPerPixel = 3; break;
    case QVideoFrame::Format_RGB565: case QVideoFrame::Format_UYVY: case QVideoFrame::Format_YUYV: bytesPerPixel = 2; break;
    case QVideoFrame::Format_YUV420P: case QVideoFrame::Format_YV12: case QVideoFrame::Format_NV12:
    case QVideoFrame::Format_NV21: case QVideoFrame::Format_Y8: bytesPerPixel = 1; break;
    default: break;
    }
    // Rows padded to 16 bytes, as decoders and converters like to give them.
    const int stride = (w * bytesPerPixel + 15) / 16 * 16;
    const bool yuv420 = format == QVideoFrame::Format_YUV420P || format == QVideoFrame::Format_YV12
                        || format == QVideoFrame::Format_NV12 || format == QVideoFrame::Format_NV21;
    // The chroma of a 4:2:0 frame takes two quarter-size planes, or one interleaved plane of the
    // same total. The height is rounded up so that an odd last row still has chroma. A 6x4 frame
    // has a stride of 16 and needs 16 * 4 + 2 * 8 * 2 = 96 bytes.
    const int bytes = yuv420 ? stride * h + 2 * (stride / 2) * ((h + 1) / 2) : stride * h;
    QVideoFrame frame(bytes, image.size(), stride, format);
    // A failed mapping gives an invalid frame, which luminanceOfEachFormat checks for before it
    // goes on.
    if (!frame.map(QAbstractVideoBuffer::WriteOnly))
        return {};
    uchar* bits = frame.bits();
    std::fill(bits, bits + frame.mappedBytes(), uchar(128)); // neutral chroma everywhere
    for (int y = 0; y < h; ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* row = bits + y * stride;
        for (int x = 0; x < w; ++x) {
            const QRgb c = in[x];
            const uchar r = uchar(qRed(c)), g = uchar(qGreen(c)), b = uchar(qBlue(c));
            uchar* p = row + x * bytesPerPixel;
            switch (format) {
            case QVideoFrame::Format_RGB32: case QVideoFrame::Format_ARGB32: // 0xAARRGGBB
                p[0] = b; p[1] = g; p[2] = r; p[3] = 0xff; break;
            case QVideoFrame::Format_BGR32: case QVideoFrame::Format_BGRA32: // 0xBBGGRRAA
                p[0] = 0xff; p[1] = r; p[2] = g; p[3] = b; break;
            case QVideoFrame::Format_ABGR32: // 0xAABBGGRR
                p[0] = r; p[1] = g; p[2] = b; p[3] = 0xff; break;
            case QVideoFrame::Format_RGB24: p[0] = r; p[1] = g; p[2] = b; break;
            case QVideoFrame::Format_BGR24: p[0] = b; p[1] = g; p[2] = r; break;
            case QVideoFrame::Format_RGB565: {
                // Keeps the top 5, 6 and 5 bits of the channels. (200, 100, 50) becomes 25, 25 and
                // 6, packed as 0xCB26, and is stored low byte first as 0x26, 0xCB.
                const int v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
                p[0] = uchar(v & 0xff); p[1] = uchar(v >> 8); break;
            }
            // Packed YUV has two bytes per pixel, one of them Y: the second here, the first in
            // YUYV. The other byte is chroma and keeps the 128 from the fill.
            case QVideoFrame::Format_UYVY: p[1] = uchar(luma(c)); break;
            case QVideoFrame::Format_YUYV: p[0] = uchar(luma(c)); break;
            default: p[0] = uchar(luma(c)); break; // planar: the Y plane comes first
            }
        }
    }
    // The frame must be unmapped here, since a reader cannot map it for reading while the write
    // mapping is still held.
    frame.unmap();
    return frame;
}

// Formats shared by the luminance and Code 128 tables, so that one added here is tested in both.
// It also needs a matching layout in makeFrame, whose default case writes a single luminance byte
// per pixel.
const QList<QVideoFrame::PixelFormat>& allFormats()
{
    static const QList<QVideoFrame::PixelFormat> formats{
        QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32, QVideoFrame::Format_BGR32,
        QVideoFrame::Format_BGRA32, QVideoFrame::Format_ABGR32, QVideoFrame::Format_RGB24,
        QVideoFrame::Format_BGR24, QVideoFrame::Format_RGB565, QVideoFrame::Format_YUV420P,
        QVideoFrame::Format_YV12, QVideoFrame::Format_NV12, QVideoFrame::Format_NV21,
        QVideoFrame::Format_UYVY, QVideoFrame::Format_YUYV, QVideoFrame::Format_Y8};
    return formats;
}

// The static buffer keeps the text alive after the return, but the next call overwrites it. A
// caller that needs the name for longer must copy it, as decodesCode128_data does.
const char* formatName(QVideoFrame::PixelFormat format)
{
    static QByteArray name;
    name = QTest::toString(format);
    return name.constData();
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestQZXing : public QObject
{
    Q_OBJECT

private slots:
    void luminanceOfEachFormat_data();
    void luminanceOfEachFormat();
    void decodesCode128_data();
    void decodesCode128();
    void onlyEnabledFormats_data();
    void onlyEnabledFormats();
    void captureRect_data();
    void captureRect();
    void malformedFrameIsNotRead_data();
    void malformedFrameIsNotRead();
    void pictureTheLibraryThrowsOnGivesNothing();
    void burstDropsFramesWhileBusy();

private:
    // Passes `frame` through a new filter set up like the camera scene's and
    // returns the tag found (null when none).
    QString decodeThroughFilter(QVideoFrame frame, int formats = QZXing::DecoderFormat_CODE_128,
                                const QRectF& captureRect = QRectF());
};

// Hands over a single frame, waits for the decode and judges the outcome by the counters. A frame
// that was neither skipped nor decoded exactly once gives a marker text that matches no expected
// tag, so the caller's comparison fails instead of passing as "no code".
QString TestQZXing::decodeThroughFilter(QVideoFrame frame, int formats, const QRectF& captureRect)
{
    QZXingFilter filter;
    filter.decoder()->setEnabledDecoders(formats);
    filter.decoder()->setTryHarder(true);
    filter.setCaptureRect(captureRect);
    // Connected before the frame is handed over, so that the signal cannot be missed.
    QSignalSpy finished(&filter, &QZXingFilter::decodingFinished);
    std::unique_ptr<QVideoFilterRunnable> runnable(filter.createFilterRunnable());
    const QVideoFrame out = runnable->run(&frame, QVideoSurfaceFormat(frame.size(), frame.pixelFormat()), {});
    if (out != frame)
        qWarning() << "the filter did not pass the frame on";
    // Decoding goes on after run() returns, so the counters and the spy are read once it has
    // ended.
    filter.waitForDone();
    const auto counters = filter.counters();
    if (counters.skipped == 1 && counters.decoded == 0)
        return QString(); // nothing of the frame to look at
    // A decode that finds no code still counts as decoded, so a blank picture passes this check
    // and returns an empty tag below.
    if (counters.decoded != 1 || finished.size() != 1)
        return QStringLiteral("<frame not decoded>");
    return finished.first().at(1).toString();
}

void TestQZXing::luminanceOfEachFormat_data()
{
    QTest::addColumn<QVideoFrame::PixelFormat>("format");
    for (const auto format : allFormats())
        QTest::newRow(formatName(format)) << format;
}

void TestQZXing::luminanceOfEachFormat()
{
    QFETCH(QVideoFrame::PixelFormat, format);
    // Four colours whose luminance tells the channels apart, on a width whose
    // rows need padding.
    const QRgb colours[] = {qRgb(200, 100, 50), qRgb(10, 220, 90), qRgb(30, 40, 250), qRgb(255, 255, 255)};
    QImage image(6, 4, QImage::Format_RGB32);
    // The colours have luminances 124, 142, 60 and 255. Swapping red and blue in the first would
    // give 96, well outside the tolerance. Starting every row one colour later also exposes a
    // wrong row length.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, colours[(x + y) % 4]);
    QVideoFrame frame = makeFrame(image, format);
    QVERIFY(frame.isValid());

    // Qt's own reading of the frame agrees with how it was written.
    // (Qt cannot read ABGR32 frames.)
    const bool rgb = !(format >= QVideoFrame::Format_AYUV444 && format <= QVideoFrame::Format_Y16);
    // A null image means there is nothing to compare, and the check below is left out for that
    // format.
    const QImage qtImage = rgb && format != QVideoFrame::Format_ABGR32 ? frame.image() : QImage();
    if (!qtImage.isNull())
        QVERIFY(qAbs(luma(qtImage.pixel(0, 0)) - luma(colours[0])) <= 4);

    // The plane pointers are valid only while the frame is mapped, so the conversion has to come
    // before unmap().
    QVERIFY(frame.map(QAbstractVideoBuffer::ReadOnly));
    FramePlanes planes;
    planes.count = frame.planeCount();
    for (int i = 0; i < planes.count && i < 3; ++i) {
        planes.bits[i] = frame.bits(i);
        planes.bytesPerLine[i] = frame.bytesPerLine(i);
    }
    planes.mappedBytes = frame.mappedBytes();
    const LuminanceImage grey = FrameLuminance::convert(format, frame.size(), planes);
    frame.unmap();

    QCOMPARE(grey.width, 6);
    QCOMPARE(grey.height, 4);
    // The result has no row padding, 6 * 4 = 24 bytes, though the frame's rows were padded. This
    // is why pixels are found at y * 6 + x below.
    QCOMPARE(grey.pixels.size(), 24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const int expected = luma(image.pixel(x, y));
            // The bytes are stored as char; where that is signed, 142 would read as -114 without
            // the cast.
            const int got = uchar(grey.pixels.at(y * 6 + x));
            // RGB565 loses the low bits of each channel.
            QVERIFY2(qAbs(got - expected) <= (format == QVideoFrame::Format_RGB565 ? 6 : 1),
                     qPrintable(QStringLiteral("pixel %1,%2: %3 instead of %4").arg(x).arg(y).arg(got).arg(expected)));
        }
}

void TestQZXing::decodesCode128_data()
{
    QTest::addColumn<QVideoFrame::PixelFormat>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("at");
    // The red frame marks the middle half; codes outside it count as well.
    for (const auto format : allFormats()) {
        // Copied because two row names are built from it.
        const QByteArray name = formatName(format);
        QTest::newRow((name + " 640x480 middle").constData()) << format << QSize(640, 480) << QPoint(140, 180);
        QTest::newRow((name + " 1280x720 top left").constData()) << format << QSize(1280, 720) << QPoint(0, 0);
    }
    QTest::newRow("RGB32 320x240 bottom right") << QVideoFrame::Format_RGB32 << QSize(320, 240) << QPoint(70, 130);
    // The code is 360 wide, so it ends at 1560 + 360 = 1920, flush with the frame's edge.
    QTest::newRow("NV12 1920x1080 right edge") << QVideoFrame::Format_NV12 << QSize(1920, 1080) << QPoint(1560, 900);
}

void TestQZXing::decodesCode128()
{
    QFETCH(QVideoFrame::PixelFormat, format);
    QFETCH(QSize, size);
    QFETCH(QPoint, at);
    // The text carries the frame width and the position, such as QT-1920-1560, which ties the tag
    // to the picture of its row.
    const QString text = QStringLiteral("QT-%1-%2").arg(size.width()).arg(at.x());
    const QSize codeSize = size.width() < 640 ? QSize(240, 100) : QSize(360, 110);
    const QImage image = TestCamera::codeImage(QStringLiteral("Code128"), text, size, at, codeSize);
    QCOMPARE(decodeThroughFilter(makeFrame(image, format)), text);
}

void TestQZXing::onlyEnabledFormats_data()
{
    QTest::addColumn<QString>("symbology");
    QTest::addColumn<int>("formats");
    QTest::addColumn<bool>("found");
    // The casts match the int column; Qt Test rejects a value whose type differs from the
    // column's.
    QTest::newRow("QR code, Code 128 only") << "QRCode" << int(QZXing::DecoderFormat_CODE_128) << false;
    QTest::newRow("QR code, QR enabled") << "QRCode" << int(QZXing::DecoderFormat_QR_CODE) << true;
    QTest::newRow("Code 128, QR only") << "Code128" << int(QZXing::DecoderFormat_QR_CODE) << false;
    QTest::newRow("Code 128, nothing enabled") << "Code128" << int(QZXing::DecoderFormat_None) << false;
    QTest::newRow("Code 128, everything") << "Code128" << QZXing::AllFormats << true;
    QTest::newRow("blank, everything") << "blank" << QZXing::AllFormats << false;
}

void TestQZXing::onlyEnabledFormats()
{
    QFETCH(QString, symbology);
    QFETCH(int, formats);
    QFETCH(bool, found);
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (symbology != QLatin1String("blank"))
        image = TestCamera::codeImage(symbology, QStringLiteral("enabled-only"), image.size(), QPoint(150, 100),
                                      symbology == QLatin1String("QRCode") ? QSize(200, 200) : QSize(360, 110));
    const QString tag = decodeThroughFilter(makeFrame(image, QVideoFrame::Format_RGB32), formats);
    QCOMPARE(tag, found ? QStringLiteral("enabled-only") : QString());

    // The decoder's own entry point follows the same settings.
    QZXing decoder;
    decoder.setEnabledDecoders(formats);
    QSignalSpy tags(&decoder, &QZXing::tagFound);
    // Called directly, without the filter: the tag is the return value, and tagFound has been
    // emitted by the time the call returns, so the spy needs no event loop.
    QCOMPARE(decoder.decodeImage(image), found ? QStringLiteral("enabled-only") : QString());
    QCOMPARE(tags.size(), found ? 1 : 0);
}

void TestQZXing::captureRect_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<bool>("found");
    QTest::newRow("whole frame (empty rect)") << QRectF() << true;
    QTest::newRow("left half, holds the code") << QRectF(0, 0, 320, 480) << true;
    QTest::newRow("right half, no code") << QRectF(320, 0, 320, 480) << false;
    // The rectangle is cut down to the frame and still covers the code.
    QTest::newRow("larger than the frame") << QRectF(-100, -100, 2000, 2000) << true;
    QTest::newRow("outside the frame") << QRectF(700, 500, 100, 100) << false;
}

void TestQZXing::captureRect()
{
    QFETCH(QRectF, rect);
    QFETCH(bool, found);
    // The code spans x from 0 to 300, inside the left half's 320 columns, so the right half holds
    // no part of it.
    const QImage image = TestCamera::codeImage(QStringLiteral("Code128"), QStringLiteral("left"), QSize(640, 480),
                                               QPoint(0, 180), QSize(300, 100));
    // A rectangle that misses the frame leaves nothing to decode.
    QCOMPARE(decodeThroughFilter(makeFrame(image, QVideoFrame::Format_YUV420P), QZXing::DecoderFormat_CODE_128, rect),
             found ? QStringLiteral("left") : QString());
}

void TestQZXing::malformedFrameIsNotRead_data()
{
    QTest::addColumn<int>("bytesPerLine");
    QTest::addColumn<int>("mappedBytes");
    QTest::newRow("rows shorter than the width") << 600 << 640 * 4 * 480;
    // One row short: 2560 * 479 bytes where 2560 * 480 are needed.
    QTest::newRow("too few bytes for the height") << 640 * 4 << 640 * 4 * 479;
    QTest::newRow("negative row length") << -2560 << 640 * 4 * 480;
    QTest::newRow("no bytes") << 640 * 4 << 0;
    // Without this row, a conversion that rejected everything would pass.
    QTest::newRow("sound frame") << 640 * 4 << 640 * 4 * 480;
}

void TestQZXing::malformedFrameIsNotRead()
{
    QFETCH(int, bytesPerLine);
    QFETCH(int, mappedBytes);
    // The buffer is exactly as long as the mapped size claims, so a read
    // beyond it would show under the address sanitizer and valgrind.
    QByteArray buffer(qMax(mappedBytes, 1), char(0x7f));
    FramePlanes planes;
    planes.count = 1;
    // The pointer is valid even in the "no bytes" row, because the buffer holds at least one byte.
    // The refusal must therefore come from the sizes.
    planes.bits[0] = reinterpret_cast<const uchar*>(buffer.constData());
    planes.bytesPerLine[0] = bytesPerLine;
    planes.mappedBytes = mappedBytes;
    const LuminanceImage grey = FrameLuminance::convert(QVideoFrame::Format_RGB32, QSize(640, 480), planes);
    // Exact sizes are accepted: the sound row meets both limits with nothing to spare.
    const bool sound = bytesPerLine >= 640 * 4 && mappedBytes >= 640 * 4 * 480;
    QCOMPARE(grey.isNull(), !sound);
    if (sound)
        QCOMPARE(grey.pixels.size(), 640 * 480);
}

void TestQZXing::pictureTheLibraryThrowsOnGivesNothing()
{
    // An 8x4 grey picture on which zxing-cpp 1.4's Aztec detector throws
    // (found by the fuzz target); on the filter's pool thread that would end
    // the program.
    LuminanceImage grey;
    grey.width = 8;
    grey.height = 4;
    // The offsets are part of the picture: 4 rows of 8 pixels, the first being 4 * 37 + 2 * 11 =
    // 170. Starting from 0 would give other pixels.
    for (int y = 2; y < 6; ++y)
        for (int x = 4; x < 12; ++x)
            grey.pixels.append(char((x * 37 + y * 11) & 0xff));
    // Every format must be enabled for the Aztec detector to run. An escaping exception would fail
    // the test before the comparison.
    QCOMPARE(QZXing::decodeLuminance(grey, {QZXing::AllFormats, true}), QString());
}

void TestQZXing::burstDropsFramesWhileBusy()
{
    const QString text = QStringLiteral("BURST-128");
    const QImage image = TestCamera::codeImage(QStringLiteral("Code128"), text, QSize(1280, 720), QPoint(400, 300));
    QVideoFrame frame = makeFrame(image, QVideoFrame::Format_RGB32);

    QZXingFilter filter;
    filter.decoder()->setEnabledDecoders(QZXing::DecoderFormat_CODE_128);
    filter.decoder()->setTryHarder(true);

    // Tags as the camera manager receives them: through an automatic
    // connection to an object of the GUI thread.
    QObject receiver;
    QStringList tags;
    bool allOnGuiThread = true;
    // A tag emitted on another thread is queued to the receiver's thread, so the list and the flag
    // need no lock.
    connect(filter.decoder(), &QZXing::tagFound, &receiver, [&](const QString& tag) {
        tags << tag;
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
    });

    // The render thread delivers frames one after the other without waiting.
    std::unique_ptr<QVideoFilterRunnable> runnable(filter.createFilterRunnable());
    const int burst = 200;
    QThread renderThread;
    QObject worker;
    worker.moveToThread(&renderThread);
    renderThread.start();
    // The blocking call keeps the captured locals alive until the burst is over. It needs the
    // worker on another thread, as it would deadlock on this one.
    QMetaObject::invokeMethod(&worker, [&]() {
        for (int i = 0; i < burst; ++i) {
            QVideoFrame copy = frame;
            runnable->run(&copy, QVideoSurfaceFormat(copy.size(), copy.pixelFormat()), {});
        }
    }, Qt::BlockingQueuedConnection);
    renderThread.quit();
    QVERIFY(renderThread.wait(30000));
    filter.waitForDone();

    const auto counters = filter.counters();
    // Exact totals are possible because the burst has ended and waitForDone has returned, so no
    // counter moves any more.
    QCOMPARE(counters.frames, burst);
    QCOMPARE(counters.skipped, 0);
    // Every frame was either decoded or dropped: none waits in a queue.
    QCOMPARE(counters.decoded + counters.dropped, burst);
    QVERIFY2(counters.dropped > 0, "frames arriving during a decode must be dropped");
    QVERIFY(counters.decoded >= 1);
    // The same readable code is in every frame, so each decode must find it.
    QCOMPARE(counters.found, counters.decoded);

    // Queued tags arrive only when this thread runs its event loop, which the macro does while it
    // waits.
    QTRY_COMPARE_WITH_TIMEOUT(tags.size(), counters.found, 30000);
    QVERIFY(allOnGuiThread);
    for (const QString& tag : tags)
        QCOMPARE(tag, text);
}

// Creates the application object before the tests run; qApp->thread() and the queued tags depend
// on it.
QTEST_MAIN(TestQZXing)
#include "tst_qzxing.moc"
