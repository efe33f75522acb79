#include "qzxing/FrameLuminance.h"

#include <QImage>

namespace {

// How the luminance of one pixel is found in a row of a packed format.
struct PackedLayout
{
    int bytesPerPixel = 0;
    // Byte offsets of red, green and blue; -1 for red means the byte at
    // lumaOffset is the luminance itself (YUV and grey formats).
    int red = -1, green = -1, blue = -1;
    int lumaOffset = 0;
    bool rgb565 = false;
};

bool packedLayout(QVideoFrame::PixelFormat format, PackedLayout& layout)
{
    // Multi-byte pixels are described by Qt as native-endian words; this
    // machine is little-endian, so 0xAARRGGBB is stored as B, G, R, A.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "byte offsets below assume a little-endian machine");
    switch (format) {
    case QVideoFrame::Format_ARGB32:
    case QVideoFrame::Format_ARGB32_Premultiplied:
    case QVideoFrame::Format_RGB32:
        layout = {4, 2, 1, 0, 0, false};
        return true;
    case QVideoFrame::Format_BGRA32:
    case QVideoFrame::Format_BGRA32_Premultiplied:
    case QVideoFrame::Format_BGR32:
        layout = {4, 1, 2, 3, 0, false};
        return true;
    case QVideoFrame::Format_ABGR32:
        layout = {4, 0, 1, 2, 0, false};
        return true;
    case QVideoFrame::Format_RGB24:
        layout = {3, 0, 1, 2, 0, false};
        return true;
    case QVideoFrame::Format_BGR24:
        layout = {3, 2, 1, 0, 0, false};
        return true;
    case QVideoFrame::Format_RGB565:
        layout = {2, -1, -1, -1, 0, true};
        return true;
    case QVideoFrame::Format_UYVY:
        layout = {2, -1, -1, -1, 1, false};
        return true;
    case QVideoFrame::Format_YUYV:
        layout = {2, -1, -1, -1, 0, false};
        return true;
    // Planar and semi-planar YUV: the first plane is the luminance.
    case QVideoFrame::Format_YUV420P:
    case QVideoFrame::Format_YUV422P:
    case QVideoFrame::Format_YV12:
    case QVideoFrame::Format_NV12:
    case QVideoFrame::Format_NV21:
    case QVideoFrame::Format_IMC1:
    case QVideoFrame::Format_IMC2:
    case QVideoFrame::Format_IMC3:
    case QVideoFrame::Format_IMC4:
    case QVideoFrame::Format_Y8:
        layout = {1, -1, -1, -1, 0, false};
        return true;
    case QVideoFrame::Format_Y16:
        // 16-bit grey, native endian: the high byte is the second one.
        layout = {2, -1, -1, -1, 1, false};
        return true;
    default:
        return false;
    }
}

inline uchar weighted(int r, int g, int b)
{
    // ITU-R BT.601 weights in 8-bit fixed point (77 + 150 + 29 = 256).
    return static_cast<uchar>((77 * r + 150 * g + 29 * b) >> 8);
}

} // namespace

namespace FrameLuminance {

bool handles(QVideoFrame::PixelFormat format)
{
    PackedLayout layout;
    return packedLayout(format, layout);
}

LuminanceImage convert(QVideoFrame::PixelFormat format, const QSize& size, const FramePlanes& planes,
                       const QRect& area)
{
    LuminanceImage result;
    PackedLayout layout;
    if (!packedLayout(format, layout) || size.width() <= 0 || size.height() <= 0 || planes.count < 1
        || !planes.bits[0] || planes.mappedBytes <= 0)
        return result;

    const QRect frame(QPoint(0, 0), size);
    const QRect part = area.isEmpty() ? frame : area.intersected(frame);
    if (part.isEmpty())
        return result;

    // Every row of the first plane that is read must lie within the mapped
    // bytes. Widen to 64 bits, since a malformed frame may give any numbers.
    const qint64 stride = planes.bytesPerLine[0];
    const qint64 rowBytes = qint64(size.width()) * layout.bytesPerPixel;
    if (stride < rowBytes || stride * (size.height() - 1) + rowBytes > planes.mappedBytes)
        return result;

    result.width = part.width();
    result.height = part.height();
    result.pixels.resize(result.width * result.height);
    uchar* out = reinterpret_cast<uchar*>(result.pixels.data());
    const int bpp = layout.bytesPerPixel;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const uchar* row = planes.bits[0] + stride * y + qint64(part.left()) * bpp;
        if (layout.rgb565) {
            for (int x = 0; x < result.width; ++x, row += 2) {
                const int value = row[0] | (row[1] << 8);
                const int r = ((value >> 11) & 0x1f) * 255 / 31;
                const int g = ((value >> 5) & 0x3f) * 255 / 63;
                const int b = (value & 0x1f) * 255 / 31;
                *out++ = weighted(r, g, b);
            }
        } else if (layout.red < 0) {
            row += layout.lumaOffset;
            for (int x = 0; x < result.width; ++x, row += bpp)
                *out++ = *row;
        } else {
            for (int x = 0; x < result.width; ++x, row += bpp)
                *out++ = weighted(row[layout.red], row[layout.green], row[layout.blue]);
        }
    }
    return result;
}

LuminanceImage fromImage(const QImage& image, const QRect& area)
{
    if (image.isNull())
        return {};
    const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    FramePlanes planes;
    planes.count = 1;
    planes.bits[0] = rgb.constBits();
    planes.bytesPerLine[0] = rgb.bytesPerLine();
    planes.mappedBytes = int(rgb.sizeInBytes());
    return convert(QVideoFrame::Format_RGB32, rgb.size(), planes, area);
}

} // namespace FrameLuminance
