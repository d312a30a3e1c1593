// Reads a rectangle of the X screen back as the user sees it and counts its pure black pixels, the
// colour of a window area nothing has painted on this project's test servers. For scripts that
// check what a host shows:
//
//   ruzo_screen_pixels X Y WIDTH HEIGHT [SKIP_X SKIP_Y SKIP_WIDTH SKIP_HEIGHT]
//
// prints "black B of N" for the rectangle (less the one to skip), or fails with a message.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

namespace
{
struct Area
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool contains (int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

Area readArea (char** arguments)
{
    return { std::atoi (arguments[0]), std::atoi (arguments[1]), std::atoi (arguments[2]),
             std::atoi (arguments[3]) };
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5 && argc != 9)
    {
        std::fprintf (stderr, "usage: %s X Y WIDTH HEIGHT [SKIP_X SKIP_Y SKIP_WIDTH SKIP_HEIGHT]\n", argv[0]);
        return 2;
    }

    const auto area = readArea (argv + 1);
    const auto skipped = argc == 9 ? readArea (argv + 5) : Area {};

    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "no X display\n");
        return 1;
    }

    XImage* image =
        XGetImage (display, DefaultRootWindow (display), area.x, area.y, static_cast<unsigned> (area.width),
                   static_cast<unsigned> (area.height), AllPlanes, ZPixmap);

    if (image == nullptr)
    {
        std::fprintf (stderr, "the area cannot be read from the screen\n");
        XCloseDisplay (display);
        return 1;
    }

    long black = 0;
    long counted = 0;

    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
        {
            if (skipped.contains (area.x + x, area.y + y))
                continue;

            ++counted;
            black += (XGetPixel (image, x, y) & 0xffffffUL) == 0 ? 1 : 0;
        }

    std::printf ("black %ld of %ld\n", black, counted);
    XDestroyImage (image);
    XCloseDisplay (display);
    return 0;
}
