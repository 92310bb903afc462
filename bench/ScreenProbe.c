/*  Watches an X display for bench/editor-cost.mjs, far more often than a screenshot tool can:

        ScreenProbe frames SECONDS
            counts the frames painted on the screen over SECONDS, through the X Damage extension:
            every drawing that changes the screen reports the rectangle it touched, and drawing
            that follows within a few milliseconds belongs to the same frame. Prints
            "<frames> <rectangles> <pixels>".

        ScreenProbe painted X Y WIDTH HEIGHT TIMEOUT_SECONDS
            reads the rectangle every few milliseconds until a page covers it: no pure black (a
            window's own background) and at most 1 % pure white (a web view with no page yet).
            Prints the milliseconds that took, or "timeout"; a page that never came exits 1.

    A web view paints its frames into its window, so on a screen that shows nothing else the
    frames counted are the editor's. */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <X11/Xutil.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

/* Rectangles reported less than this apart are parts of one frame: a frame's drawing reaches
   the X server in one burst, and frames come at most every 16 ms or so. */
static const double sameFrameSeconds = 0.004;
static const long pollMicroseconds = 20000;

static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
}

static int countFrames (Display* display, double seconds)
{
    int eventBase = 0, errorBase = 0;
    if (! XDamageQueryExtension (display, &eventBase, &errorBase))
    {
        fprintf (stderr, "ScreenProbe: the X server has no Damage extension\n");
        return 1;
    }

    XDamageCreate (display, DefaultRootWindow (display), XDamageReportRawRectangles);
    XSync (display, False);

    // A new damage object reports the whole window once, as if it had all been drawn: not a frame.
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
    }

    const double end = now() + seconds;
    double lastRectangle = 0;
    long frames = 0, rectangles = 0, pixels = 0;
    const int connection = ConnectionNumber (display);

    while (now() < end)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type != eventBase + XDamageNotify)
                continue;

            const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*) &event;
            const double at = now();
            if (at - lastRectangle > sameFrameSeconds)
                ++frames;
            lastRectangle = at;
            ++rectangles;
            pixels += (long) damage->area.width * damage->area.height;
        }

        fd_set readable;
        FD_ZERO (&readable);
        FD_SET (connection, &readable);
        struct timeval timeout = { 0, pollMicroseconds };
        select (connection + 1, &readable, NULL, NULL, &timeout);
    }

    printf ("%ld %ld %ld\n", frames, rectangles, pixels);
    return 0;
}

/* The share of a rectangle's pixels that may be pure white while the page counts as painted. */
static const double blankAtMost = 0.01;
static const useconds_t readEveryMicroseconds = 5000;

static unsigned long pixelAt (XImage* image, int x, int y)
{
    // A 24-bit screen keeps each pixel in 32 bits; reading them directly is far quicker.
    if (image->bits_per_pixel == 32)
        return *(const uint32_t*) (image->data + y * image->bytes_per_line + 4 * x) & 0xffffff;
    return XGetPixel (image, x, y) & 0xffffff;
}

static int pagePainted (XImage* image)
{
    long white = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
        {
            const unsigned long pixel = pixelAt (image, x, y);
            if (pixel == 0)
                return 0;
            if (pixel == 0xffffff)
                ++white;
        }
    return white <= blankAtMost * image->width * image->height;
}

static int waitForPage (Display* display, int x, int y, int width, int height, double timeoutSeconds)
{
    const double started = now();
    while (now() - started < timeoutSeconds)
    {
        XImage* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height,
                                   AllPlanes, ZPixmap);
        const int painted = image != NULL && pagePainted (image);
        if (image != NULL)
            XDestroyImage (image);
        if (painted)
        {
            printf ("%.0f\n", 1000.0 * (now() - started));
            return 0;
        }
        usleep (readEveryMicroseconds);
    }
    printf ("timeout\n");
    return 1;
}

int main (int argc, char** argv)
{
    const int frames = argc == 3 && strcmp (argv[1], "frames") == 0;
    const int painted = argc == 7 && strcmp (argv[1], "painted") == 0;
    if (! frames && ! painted)
    {
        fprintf (stderr, "usage: ScreenProbe frames SECONDS | ScreenProbe painted X Y WIDTH HEIGHT TIMEOUT_SECONDS\n");
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "ScreenProbe: cannot open the display\n");
        return 1;
    }

    const int result = frames ? countFrames (display, atof (argv[2]))
                              : waitForPage (display, atoi (argv[2]), atoi (argv[3]), atoi (argv[4]), atoi (argv[5]),
                                             atof (argv[6]));
    XCloseDisplay (display);
    return result;
}
