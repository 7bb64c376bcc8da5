#!/usr/bin/env python3
# Watches a band of the X screen ($DISPLAY) from outside the program: reads
# it every few milliseconds through libX11 and prints, as JSON, the wall-clock
# times (ms since the epoch) at which it changed, until it has stayed the same
# for QUIET ms after its first change, or LIMIT ms have passed, and the
# checksum of the band it ended on. With TARGET (a checksum of that band, as
# printed before) the band counts as settled only once it shows that screen:
# a screen that stays the same for a while on the way (a parse holding the
# window, say) is not taken for it.
#
#   python3 bench/screen-settle.py Y0 Y1 QUIET LIMIT [TARGET]
import ctypes
import ctypes.util
import json
import sys
import time
import zlib

y0, y1, quiet, limit = (int(a) for a in sys.argv[1:5])
target = int(sys.argv[5]) if len(sys.argv) > 5 else None
x11 = ctypes.CDLL(ctypes.util.find_library('X11'))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage = None


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
                ('data', ctypes.POINTER(ctypes.c_char)), ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


xlib = ctypes.CDLL(ctypes.util.find_library('X11'))
xlib.XFree.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit('no X display')
root = x11.XDefaultRootWindow(display)
width = x11.XDisplayWidth(display, 0)
ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2


def band():
    ptr = x11.XGetImage(display, root, 0, y0, width, y1 - y0, ALL_PLANES, Z_PIXMAP)
    if not ptr:
        return 0
    img = ctypes.cast(ptr, ctypes.POINTER(XImage)).contents
    crc = zlib.crc32(ctypes.string_at(img.data, img.bytes_per_line * img.height))
    xlib.XFree(img.data)
    xlib.XFree(ptr)
    return crc


start = time.time() * 1000
changes = []
last = band()
print(json.dumps({'ready': start}), flush=True)
while True:
    now = time.time() * 1000
    settled = changes and now - changes[-1] > quiet and (target is None or last == target)
    if now - start > limit or settled:
        break
    seen = band()
    if seen != last:
        changes.append(time.time() * 1000)
        last = seen
    time.sleep(0.004)
print(json.dumps({'changes': changes, 'final': last, 'reached': target is None or last == target}), flush=True)
