// Takes a screenshot of one X window for the whole-program tests.
//   quorin-x11-shot <window id> <file.ppm>
// Writes the window's pixels as a binary PPM picture (P6). Exits with 0 on
// success, 1 when the window cannot be read or the file not written, 2 on a
// usage error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The 8-bit value of the colour channel `mask` of `pixel`.
unsigned channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long max = mask >> shift;
    return unsigned(value * 255 / max);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const Window window = std::strtoul(argv[1], nullptr, 0);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        XCloseDisplay(display);
        return 1;
    }
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image) {
        XCloseDisplay(display);
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    bool written = out != nullptr;
    if (out) {
        std::fprintf(out, "P6\n%d %d\n255\n", attributes.width, attributes.height);
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                const unsigned char rgb[3] = {static_cast<unsigned char>(channel(pixel, image->red_mask)),
                                              static_cast<unsigned char>(channel(pixel, image->green_mask)),
                                              static_cast<unsigned char>(channel(pixel, image->blue_mask))};
                written = written && std::fwrite(rgb, 1, 3, out) == 3;
            }
        }
        written = std::fclose(out) == 0 && written;
    }
    XDestroyImage(image);
    XCloseDisplay(display);
    return written ? 0 : 1;
}
