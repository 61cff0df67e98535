#!/usr/bin/python3
"""Pictures of a window read from the X server, and the check that a
picture is what a view looks like rather than an empty frame.

WebDriver's screenshot does not serve the program: WebKitGTK takes it only
after the page's next presentation update, and a page painted on the CPU
that has nothing left to draw never makes one, so the call waits for ever
on a settled view. The X server holds what the window shows.

    window_picture.py check <picture.png> <width> <height>
"""

import contextlib
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkPixbuf, GdkX11, GLib  # noqa: E402

# A view has text, borders and shades; an empty or failed frame has one or
# two colours.
MIN_COLOURS = 16


@contextlib.contextmanager
def foreign_window(xid):
    """The X window `xid` as a GdkWindow, on a connection of its own: GDK
    keeps what it learnt of a foreign window (its size) and, with no event
    loop here, never hears that the window changed since."""
    display = Gdk.Display.open(os.environ.get("DISPLAY", ""))
    if display is None:
        raise AssertionError("no X display to read the window from")
    try:
        window = GdkX11.X11Window.foreign_new_for_display(display, int(xid))
        if window is None:
            raise AssertionError(f"the window {xid} is gone")
        yield window
    finally:
        display.close()


def window_size(xid):
    with foreign_window(xid) as window:
        return window.get_width(), window.get_height()


def capture_window(xid, path):
    """Writes the X window `xid` as it shows now to the PNG file `path`."""
    with foreign_window(xid) as window:
        picture = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
        if picture is None:
            raise AssertionError(f"the window {xid} could not be read")
        picture.savev(path, "png", [], [])


def colours(picture, limit):
    """The number of distinct colours of a GdkPixbuf, counted up to `limit`."""
    data = picture.get_pixels()
    step, stride = picture.get_n_channels(), picture.get_rowstride()
    seen = set()
    for row in range(0, picture.get_height()):
        line = data[row * stride:row * stride + picture.get_width() * step]
        for at in range(0, len(line), step):
            seen.add(line[at:at + step])
            if len(seen) >= limit:
                return len(seen)
    return len(seen)


def check_picture(path, width, height):
    """Fails unless the PNG file `path` is `width` x `height` and not blank."""
    picture = GdkPixbuf.Pixbuf.new_from_file(path)
    size = (picture.get_width(), picture.get_height())
    if size != (width, height):
        raise AssertionError(f"{path}: {size[0]}x{size[1]}, not the window's {width}x{height}")
    found = colours(picture, MIN_COLOURS)
    if found < MIN_COLOURS:
        raise AssertionError(f"{path}: blank ({found} colours)")


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] != "check":
        sys.exit(__doc__)
    try:
        check_picture(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    except (AssertionError, GLib.Error) as error:
        sys.exit(str(error))
    print(f"{sys.argv[2]}: {sys.argv[3]}x{sys.argv[4]}, not blank")
