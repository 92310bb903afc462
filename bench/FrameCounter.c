/*  Counts the frames painted on an X display over a while, through the X Damage extension:
    every drawing that changes the screen reports the rectangle it touched, and drawing that
    follows within a few milliseconds belongs to the same painted frame.

        FrameCounter SECONDS [WINDOW]    prints "<frames> <rectangles> <pixels>"

    WINDOW is a window id (decimal or 0x hex); the root window, the whole screen, when left out.
    Used by bench/editor-cost.mjs: a web view paints its frames into its window, so the count
    on a screen that shows nothing else is the editor's painted frames. */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <time.h>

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

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf (stderr, "usage: FrameCounter SECONDS [WINDOW]\n");
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "FrameCounter: cannot open the display\n");
        return 1;
    }

    int eventBase = 0, errorBase = 0;
    if (! XDamageQueryExtension (display, &eventBase, &errorBase))
    {
        fprintf (stderr, "FrameCounter: the X server has no Damage extension\n");
        return 1;
    }

    const Window window = argc > 2 ? (Window) strtoul (argv[2], NULL, 0) : DefaultRootWindow (display);
    XDamageCreate (display, window, XDamageReportRawRectangles);
    XSync (display, False);

    // A new damage object reports the whole window once, as if it had all been drawn: not a frame.
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
    }

    const double end = now() + atof (argv[1]);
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
    XCloseDisplay (display);
    return 0;
}
