// Small X client for the whole-program tests.
//   quorin-x11-probe find <pid>   prints "<window id> <width> <height> <title>" of
//                                 the viewable top-level window of process <pid>
//   quorin-x11-probe close <id>   sends WM_DELETE_WINDOW, as a window manager does
//                                 when the user closes a window
//   quorin-x11-probe click <id>   clicks into the middle of the window with the
//                                 X server's test extension, as the user's mouse does
//   quorin-x11-probe top          prints the id of the top-most viewable top-level
//                                 window
//   quorin-x11-probe state <id> normal|maximized|fullscreen
//                                 sets the window's state property, as a window
//                                 manager does when it changes the state
// Exits with 0 on success, 1 when nothing was found, 2 on a usage error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Returns -1 when the window carries no usable process id, so such a window never matches a real
// pid in find().
long windowPid(Display* display, Window window)
{
    // True asks only for an atom that already exists. None then means no client of this server has
    // named the property yet, so no window can have it.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // Length 1 counts 32-bit units, which is one process id. Anything but a single 32-bit item is
    // refused.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success && data && count == 1 && format == 32) {
        // Xlib hands out 32-bit items as C longs, which take 8 bytes on 64-bit Linux, so the cast
        // has to be to unsigned long and not to a 32-bit type.
        pid = long(*reinterpret_cast<unsigned long*>(data));
    }
    // Freed outside the check above, because Xlib can allocate a buffer even when the property is
    // rejected there.
    if (data)
        XFree(data);
    return pid;
}

// Gives the title as UTF-8 bytes, or an empty string when the property is absent or of another
// type. The limit of 1024 units of 32 bits cuts a title after 4096 bytes.
std::string windowTitle(Display* display, Window window)
{
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, nameAtom, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success && data) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data)
        XFree(data);
    return title;
}

// Looks only at direct children of the root window, from the bottom of the stack upwards, and
// stops at the first match. `result` is both the exit code and the loop's stop signal.
int find(Display* display, long pid)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 1;
    int result = 1;
    for (unsigned int i = 0; i < count && result != 0; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (windowPid(display, children[i]) != pid)
            continue;
        // The id is printed in decimal because main() parses the ids for close, click and state in
        // base 10, so a script can pass this output on.
        std::printf("%lu %d %d %s\n", children[i], attributes.width, attributes.height,
                    windowTitle(display, children[i]).c_str());
        result = 0;
    }
    if (children)
        XFree(children);
    return result;
}

// Shares find()'s way of walking the root's children, but from the other end and without regard to
// the owning process.
int top(Display* display)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 1;
    int result = 1;
    // The children come bottom-most first.
    for (unsigned int i = count; i > 0 && result != 0; --i) {
        // The unsigned counter runs one ahead of the index, so it can stop at 0 without wrapping:
        // with three children it visits 2, 1, 0.
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i - 1], &attributes) || attributes.map_state != IsViewable)
            continue;
        std::printf("%lu\n", children[i - 1]);
        result = 0;
    }
    if (children)
        XFree(children);
    return result;
}

// Returns 0 once the message is sent. Whether the window really closes is up to its owner, so a
// caller has to watch for that itself.
int close(Display* display, Window window)
{
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes `data.l` the valid member of the event's data union; the protocol atom goes
    // first and the timestamp second.
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // Flushes the request and waits until the server has handled it, before main() closes the
    // connection.
    XSync(display, False);
    return 0;
}

// The click lands on whatever window is visible at that point, so the target must not be covered
// there.
int click(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return 1;
    int x = 0, y = 0;
    Window child = 0;
    // The test extension wants root coordinates. For an 800x600 window whose corner is at (100,
    // 50), the middle (400, 300) becomes (500, 350).
    XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);
    // Screen -1 means the screen the pointer is on. The last argument is a delay in milliseconds,
    // and CurrentTime is 0, so there is no wait.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return 0;
}

// An unknown state name returns 2, the usage error code, before the window is touched.
int setState(Display* display, Window window, const char* state)
{
    Atom atoms[2];
    int count = 0;
    // Maximized is expressed by two atoms, one for each direction. "normal" adds none, so the
    // property is then replaced by an empty list.
    if (std::strcmp(state, "maximized") == 0) {
        atoms[count++] = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
        atoms[count++] = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    } else if (std::strcmp(state, "fullscreen") == 0) {
        atoms[count++] = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    } else if (std::strcmp(state, "normal") != 0) {
        return 2;
    }
    // Xlib expects format 32 data as an array of longs, which is what Atom is, so the array can be
    // passed as it stands.
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms), count);
    XSync(display, False);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // `top` takes no argument and `state` takes two, while the other commands take exactly one,
    // which is what the test on argc relies on.
    const bool topOnly = argc == 2 && std::strcmp(argv[1], "top") == 0;
    const bool stateChange = argc == 4 && std::strcmp(argv[1], "state") == 0;
    if (argc != 3 && !topOnly && !stateChange) {
        std::fprintf(stderr,
                     "usage: %s find <pid> | close <window id> | click <window id> | top"
                     " | state <window id> normal|maximized|fullscreen\n",
                     argv[0]);
        return 2;
    }
    // A null name makes Xlib use the DISPLAY environment variable.
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    // Stays 2 when the word matches none of the commands below.
    int result = 2;
    if (topOnly)
        result = top(display);
    else if (std::strcmp(argv[1], "find") == 0)
        result = find(display, std::strtol(argv[2], nullptr, 10));
    else if (std::strcmp(argv[1], "close") == 0)
        result = close(display, Window(std::strtoul(argv[2], nullptr, 10)));
    else if (stateChange)
        result = setState(display, Window(std::strtoul(argv[2], nullptr, 10)), argv[3]);
    else if (std::strcmp(argv[1], "click") == 0)
        result = click(display, Window(std::strtoul(argv[2], nullptr, 10)));
    XCloseDisplay(display);
    return result;
}
