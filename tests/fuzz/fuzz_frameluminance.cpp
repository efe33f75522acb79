// Fuzz target of the camera filter's frame reader: a frame's format, size,
// row length and capture area come from the input, its bytes are the rest.
// Input layout (little-endian): format index (1 byte), width, height (2 bytes
// each, below 1024), bytes per line (2 bytes, signed), capture area x, y,
// width, height (2 bytes each, signed), then the frame's bytes.
//
// Checks what FrameLuminance::convert promises: it never reads beyond the
// bytes given (the address sanitizer sees that), it gives either nothing or a
// grey picture exactly the size of the capture area clipped to the frame, and
// for grey (Y8) frames the picture is the frame's own bytes. Small pictures
// then go through the decoder with every symbology enabled.

#include "qzxing/FrameLuminance.h"
#include "qzxing/QZXing.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const QVideoFrame::PixelFormat formats[] = {
    QVideoFrame::Format_RGB32,  QVideoFrame::Format_ARGB32,  QVideoFrame::Format_BGR32,
    QVideoFrame::Format_BGRA32, QVideoFrame::Format_ABGR32,  QVideoFrame::Format_RGB24,
    QVideoFrame::Format_BGR24,  QVideoFrame::Format_RGB565,  QVideoFrame::Format_YUV420P,
    QVideoFrame::Format_NV12,   QVideoFrame::Format_UYVY,    QVideoFrame::Format_YUYV,
    QVideoFrame::Format_Y8,     QVideoFrame::Format_Y16,     QVideoFrame::Format_Jpeg, // not handled
};

int u16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

int s16(const uint8_t* p)
{
    return int16_t(uint16_t(u16(p)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t header = 15;
    if (size < header)
        return 0;
    const QVideoFrame::PixelFormat format = formats[data[0] % (sizeof(formats) / sizeof(formats[0]))];
    const QSize frameSize(u16(data + 1) % 1024, u16(data + 3) % 1024);
    const int bytesPerLine = s16(data + 5);
    const QRect area(s16(data + 7), s16(data + 9), s16(data + 11), s16(data + 13));

    // The bytes in a buffer of their own, so that a read past them is caught.
    const size_t length = size - header;
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (length)
        std::memcpy(bytes, data + header, length);
    FramePlanes planes;
    planes.count = 1;
    planes.bits[0] = bytes;
    planes.bytesPerLine[0] = bytesPerLine;
    planes.mappedBytes = int(length);

    const LuminanceImage grey = FrameLuminance::convert(format, frameSize, planes, area);
    if (!grey.isNull()) {
        const QRect frame(QPoint(0, 0), frameSize);
        const QRect expected = area.isEmpty() ? frame : area.intersected(frame);
        if (grey.width != expected.width() || grey.height != expected.height()
            || grey.pixels.size() != grey.width * grey.height)
            std::abort();
        if (format == QVideoFrame::Format_Y8) {
            for (int y = 0; y < grey.height; ++y)
                if (std::memcmp(grey.pixels.constData() + y * grey.width,
                                bytes + (expected.top() + y) * bytesPerLine + expected.left(), size_t(grey.width)))
                    std::abort();
        }
        if (grey.width * grey.height <= 128 * 128)
            QZXing::decodeLuminance(grey, {QZXing::AllFormats, true});
    } else if (FrameLuminance::handles(format) && !frameSize.isEmpty() && bytesPerLine > 0
               && length >= size_t(bytesPerLine) * size_t(frameSize.height())
               && bytesPerLine >= frameSize.width() * 4 && !(area.isValid() && !area.intersects(QRect(QPoint(0, 0), frameSize)))) {
        // A frame whose rows all fit, in any format, must be read.
        std::abort();
    }
    std::free(bytes);
    return 0;
}
