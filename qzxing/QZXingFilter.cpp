/*
 * Takes video frames on the thread that delivers them, copies out their luminance and decodes it
 * on a one-thread pool. FilterRunnable hands each valid frame to processFrame(), which claims
 * m_busy, makes the grey copy and queues decode(). The claim is held until decode() has emitted
 * its signals, and frames arriving meanwhile are only counted. The mutex guards the capture
 * rectangle and the counters, while m_busy alone decides who may decode.
 */
#include "qzxing/QZXingFilter.h"

#include <QMutexLocker>
#include <QRunnable>

namespace {

class FilterRunnable : public QVideoFilterRunnable
{
public:
    explicit FilterRunnable(QZXingFilter* filter)
        : m_filter(filter)
    {
    }

    QVideoFrame run(QVideoFrame* input, const QVideoSurfaceFormat&, RunFlags) override
    {
        if (input && input->isValid())
            m_filter->processFrame(*input);
        return input ? *input : QVideoFrame();
    }

private:
    QZXingFilter* m_filter;
};

// Reads the luminance of `area` out of a frame, mapping it once.
LuminanceImage frameLuminance(QVideoFrame& frame, const QRect& area)
{
    // If mapping fails, control falls through to the QImage path below, as for a format that is
    // not handled.
    if (FrameLuminance::handles(frame.pixelFormat()) && frame.map(QAbstractVideoBuffer::ReadOnly)) {
        FramePlanes planes;
        planes.count = qBound(0, frame.planeCount(), 3);
        for (int i = 0; i < planes.count; ++i) {
            planes.bits[i] = frame.bits(i);
            planes.bytesPerLine[i] = frame.bytesPerLine(i);
        }
        planes.mappedBytes = frame.mappedBytes();
        const LuminanceImage image = FrameLuminance::convert(frame.pixelFormat(), frame.size(), planes, area);
        // Unmapping is fine here because convert() has copied the pixels into the image's own
        // array.
        frame.unmap();
        return image;
    }
    // Other formats and frames held in textures: Qt converts them.
    return FrameLuminance::fromImage(frame.image(), area);
}

} // namespace

QZXingFilter::QZXingFilter(QObject* parent)
    : QAbstractVideoFilter(parent)
    , m_decoder(new QZXing(this))
{
    m_pool.setMaxThreadCount(1);
}

QZXingFilter::~QZXingFilter()
{
    // A running decode uses the decoder and the counters: let it end first.
    m_pool.waitForDone();
}

QVideoFilterRunnable* QZXingFilter::createFilterRunnable()
{
    return new FilterRunnable(this);
}

QRectF QZXingFilter::captureRect() const
{
    QMutexLocker lock(&m_mutex);
    return m_captureRect;
}

void QZXingFilter::setCaptureRect(const QRectF& rect)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_captureRect == rect)
            return;
        m_captureRect = rect;
    }
    // Emitted after the lock is released: a directly connected slot that calls captureRect() would
    // otherwise deadlock on the mutex.
    emit captureRectChanged();
}

QZXingFilter::Counters QZXingFilter::counters() const
{
    QMutexLocker lock(&m_mutex);
    return m_counters;
}

void QZXingFilter::waitForDone()
{
    m_pool.waitForDone();
}

void QZXingFilter::processFrame(QVideoFrame& frame)
{
    QRect area;
    {
        QMutexLocker lock(&m_mutex);
        ++m_counters.frames;
        // Rounds outwards to whole pixels: x 10.4 with width 5.2 ends at 15.6 and becomes x 10
        // with width 6.
        area = m_captureRect.toAlignedRect();
    }
    if (!m_busy.testAndSetAcquire(0, 1)) {
        QMutexLocker lock(&m_mutex);
        ++m_counters.dropped;
        return;
    }

    const LuminanceImage image = frameLuminance(frame, area);
    if (image.isNull()) {
        {
            QMutexLocker lock(&m_mutex);
            ++m_counters.skipped;
        }
        // No decode() will follow to release the claim, so this path must do it, or every later
        // frame would be dropped.
        m_busy.storeRelease(0);
        return;
    }
    const QZXing::Settings settings = m_decoder->settings();
    // Captured by value, since the task outlives this call; later changes to the settings affect
    // only later frames.
    m_pool.start([this, image, settings]() { decode(image, settings); });
}

void QZXingFilter::decode(const LuminanceImage& image, const QZXing::Settings& settings)
{
    const QString tag = QZXing::decodeLuminance(image, settings);
    {
        QMutexLocker lock(&m_mutex);
        // Counted before the signals, so a slot that reads counters() sees this decode included.
        ++m_counters.decoded;
        if (!tag.isNull())
            ++m_counters.found;
    }
    if (!tag.isNull())
        emit m_decoder->tagFound(tag);
    emit decodingFinished(!tag.isNull(), tag);
    // Only now may the next frame be taken, so that at most one decode is
    // ever running or waiting.
    m_busy.storeRelease(0);
}
