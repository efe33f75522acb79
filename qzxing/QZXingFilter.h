#pragma once

#include <QAbstractVideoFilter>
#include <QAtomicInt>
#include <QMutex>
#include <QRectF>
#include <QThreadPool>

#include "qzxing/QZXing.h"

// The video filter of the camera scene, QML type "QZXingFilter" (module
// "QZXing" 2.3). It looks for barcodes in the frames that pass through it,
// with the settings of its decoder (the grouped property "decoder"), in the
// part "captureRect" of each frame (source pixels; the whole frame when empty).
//
// One frame is decoded at a time, on a thread of the filter's own pool:
// frames that arrive while a decode runs are passed on untouched and not
// decoded, so the picture never waits for the decoder and nothing queues up.
// A decoded code is announced by the decoder's tagFound, emitted from the
// pool thread.
class QZXingFilter : public QAbstractVideoFilter
{
    Q_OBJECT
    Q_PROPERTY(QZXing* decoder READ decoder CONSTANT)
    Q_PROPERTY(QRectF captureRect READ captureRect WRITE setCaptureRect NOTIFY captureRectChanged)

public:
    explicit QZXingFilter(QObject* parent = nullptr);
    ~QZXingFilter() override;

    QVideoFilterRunnable* createFilterRunnable() override;

    QZXing* decoder() const { return m_decoder; }
    QRectF captureRect() const;
    void setCaptureRect(const QRectF& rect);
    bool isDecoding() const { return m_busy.loadAcquire() != 0; }

    // Counters since construction, for tests and measurements.
    struct Counters
    {
        int frames = 0;   // frames that reached the filter
        int decoded = 0;  // frames whose decode has completed
        int found = 0;    // decodes that found a code
        int dropped = 0;  // frames passed on undecoded because a decode ran
        int skipped = 0;  // frames that could not be read
    };
    Counters counters() const;

    // Looks at one frame: starts decoding it unless a decode runs. Called by
    // the runnable on the thread that renders the video; returns at once.
    void processFrame(QVideoFrame& frame);

    // Waits until no decode runs.
    void waitForDone();

signals:
    void captureRectChanged();
    // A decode has completed, emitted from the pool thread; `tag` is null
    // when no code was found.
    void decodingFinished(bool found, QString tag);

private:
    void decode(const LuminanceImage& image, const QZXing::Settings& settings);

    QZXing* m_decoder;
    mutable QMutex m_mutex; // guards m_captureRect and m_counters
    QRectF m_captureRect;
    Counters m_counters;
    QAtomicInt m_busy{0};
    QThreadPool m_pool;
};
