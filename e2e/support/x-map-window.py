#!/usr/bin/env python3
"""Hides or shows a process's top-level X windows as a window manager does when it minimises
or restores them (no window manager runs under the test display). Usage: x-map-window.py
unmap|map PID. Exits 1 when the process has no window on $DISPLAY."""
import ctypes
import ctypes.util
import sys

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
Window = Atom = ctypes.c_ulong
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = Atom
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
                                   ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XMapWindow.argtypes = [ctypes.c_void_p, Window]
x11.XUnmapWindow.argtypes = [ctypes.c_void_p, Window]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


def window_pid(display, window, pid_atom):
    kind, fmt, count, after = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    if x11.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, 6, ctypes.byref(kind), ctypes.byref(fmt),
                              ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
        return None
    pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value == 1 else None
    x11.XFree(data)
    return pid


def main():
    action, pid = sys.argv[1], int(sys.argv[2])
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    pid_atom = x11.XInternAtom(display, b"_NET_WM_PID", 0)
    root_ret, parent_ret = Window(), Window()
    kids, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root_ret), ctypes.byref(parent_ret),
                   ctypes.byref(kids), ctypes.byref(count))
    done = 0
    for i in range(count.value):
        if window_pid(display, kids[i], pid_atom) != pid:
            continue
        (x11.XUnmapWindow if action == "unmap" else x11.XMapWindow)(display, kids[i])
        done += 1
    if kids:
        x11.XFree(kids)
    x11.XCloseDisplay(display)
    sys.exit(0 if done else 1)


main()
