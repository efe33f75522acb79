#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QVideoFrame>

// An 8-bit grey picture, one byte per pixel, rows packed without padding.
struct LuminanceImage
{
    int width = 0;
    int height = 0;
    QByteArray pixels; // width * height bytes

    bool isNull() const { return width <= 0 || height <= 0; }
};

// The bytes of one mapped video frame, as QVideoFrame gives them: up to three
// planes, each with its start and its row length, and the number of mapped
// bytes from the start of the first plane.
struct FramePlanes
{
    int count = 0;
    const uchar* bits[3] = {nullptr, nullptr, nullptr};
    int bytesPerLine[3] = {0, 0, 0};
    int mappedBytes = 0;
};

namespace FrameLuminance {

// Whether frames of `format` are converted without going through QImage.
bool handles(QVideoFrame::PixelFormat format);

// The grey picture of `area` (clipped to the frame; the whole frame when
// `area` is empty) of a frame of `format` and `size` whose bytes `planes`
// describes. Only the luminance is read: the Y plane of YUV frames, the
// weighted colour channels of RGB frames. Null when the format is not
// handled, the size is empty, or the mapped bytes are too few for the size
// and row lengths given, so that a malformed frame is never read beyond its
// end.
LuminanceImage convert(QVideoFrame::PixelFormat format, const QSize& size, const FramePlanes& planes,
                       const QRect& area = QRect());

// The same for a picture that is already a QImage (frames of other formats,
// converted by Qt); the image is read as 32-bit RGB.
LuminanceImage fromImage(const QImage& image, const QRect& area = QRect());

} // namespace FrameLuminance
