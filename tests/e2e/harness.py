"""Runs the real program under Xvfb and speaks WebDriver to it (standard library only).

Every run gets its own HOME and XDG folders, its own X display and a free driver
port. The asset server's port is fixed, so CTest runs these tests one at a time
(RESOURCE_LOCK veltra-asset-port).
"""

import ctypes
import ctypes.util
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import traceback

ASSET_PORT = int(os.environ.get("VELTRA_ASSET_PORT", "14310"))
ORIGIN = f"http://localhost:{ASSET_PORT}"


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what}")


def http_get(path, method="GET", headers=None, host="127.0.0.1"):
    connection = http.client.HTTPConnection(host, ASSET_PORT, timeout=10)
    connection.request(method, path, headers=headers or {})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


def run_one_case(env, case_name, run, what="program", clean_up=None):
    """Runs one case in `env` and reports it the way CTest reads it: 0 and "PASS <case>",
    or 1 with the traceback and the tail of the program's output. `env` is closed after."""
    try:
        run()
        print(f"PASS {case_name}")
        return 0
    except Exception:  # noqa: BLE001 (report every failure the same way)
        traceback.print_exc()
        print(f"--- {what} stdout ---\n" + env.read("stdout.txt")[-3000:])
        print(f"--- {what} stderr ---\n" + env.read("stderr.txt")[-3000:])
        return 1
    finally:
        if clean_up is not None:
            clean_up()
        env.close()


class Environment:
    """Scratch folders, a private X server and the program's output files."""

    def __init__(self, binary, window_manager=True):
        """`window_manager`: openbox runs on the display, so focus moves as on a desktop."""
        self.binary = binary
        self.root = tempfile.mkdtemp(prefix="veltra-e2e-")
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # Marks every process of this run, including the ones WebKitWebDriver starts.
        self.env["VELTRA_E2E_RUN"] = self.root
        self.processes = []
        self.xvfb = None
        self._start_xvfb()
        if window_manager:
            self._start_window_manager()

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            display = pipe.readline().strip()
        check(display, "Xvfb did not report a display")
        self.env["DISPLAY"] = f":{display}"

    def _start_window_manager(self):
        def managing():
            # A window manager announces itself on the root window.
            done = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                  capture_output=True, text=True)
            return (done.returncode == 0 and "window id" in done.stdout) or manager.poll() is not None

        for attempt in range(3):
            manager = self.spawn(["openbox", "--sm-disable"], f"openbox-stdout-{attempt}.txt",
                                 f"openbox-stderr-{attempt}.txt")
            wait_for(managing, 30, "the window manager")
            if manager.poll() is None:
                return
        raise Failure("openbox did not start: " + self.read("openbox-stderr-2.txt")[-2000:])

    def install_fake_browser(self):
        """Makes a script the desktop's default handler for http, https, mailto and tel links;
        it records each URL it is given in opened-links.txt."""
        script = os.path.join(self.root, "fake-browser")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {self.output_path('opened-links.txt')}\n")
        os.chmod(script, 0o755)
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        schemes = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                   "x-scheme-handler/tel"]
        with open(os.path.join(applications, "e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=E2E Browser\n"
                    f"Exec={script} %u\nMimeType={';'.join(schemes)};\nNoDisplay=true\n")
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"{s}=e2e-browser.desktop\n" for s in schemes))

    def start_tray_host(self):
        """trayer: an XEmbed notification area for the program's icon."""
        self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64",
                    "--height", "32"], "trayer-stdout.txt", "trayer-stderr.txt")

    def output_path(self, name):
        return os.path.join(self.root, name)

    def spawn(self, args, stdout_name, stderr_name):
        out = open(self.output_path(stdout_name), "wb")
        err = open(self.output_path(stderr_name), "wb")
        process = subprocess.Popen(args, env=self.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def read(self, name):
        try:
            with open(self.output_path(name), "r", encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def programs_of_this_run(self):
        """Processes started for this run, directly or by WebKitWebDriver."""
        marker = f"VELTRA_E2E_RUN={self.root}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if marker in environ.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
        return found

    def close(self):
        # The program outlives a driver that is stopped mid-session; it must not keep the port.
        for pid in self.programs_of_this_run():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        deadline = time.monotonic() + 5
        while self.programs_of_this_run() and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in self.programs_of_this_run():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class WebDriverError(Exception):
    pass


class Session:
    """One WebDriver session on the program, started by WebKitWebDriver."""

    def __init__(self, environment, wrapper=()):
        """`wrapper`: a command that runs the driver (and so the program), such as a private keyring."""
        self.environment = environment
        self.port = free_port()
        self.driver = environment.spawn([*wrapper, "WebKitWebDriver", f"--port={self.port}"], "stdout.txt",
                                        "stderr.txt")
        wait_for(self._driver_ready, 10, "WebKitWebDriver")
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": environment.binary, "args": ["--automation"]}}}}, timeout=60)
        self.id = value["sessionId"]

    def _driver_ready(self):
        try:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
            connection.request("GET", "/status")
            connection.getresponse().read()
            return True
        except OSError:
            return False

    def request(self, method, path, body=None, timeout=30):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        payload = json.dumps(body) if body is not None else None
        connection.request(method, path, payload, {"Content-Type": "application/json"})
        response = connection.getresponse()
        data = json.loads(response.read() or b"null")
        connection.close()
        if response.status != 200:
            raise WebDriverError(f"{method} {path}: {response.status} {data}")
        return data["value"]

    def command(self, method, path, body=None, timeout=30):
        return self.request(method, f"/session/{self.id}{path}", body, timeout)

    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, arguments=None):
        """Calls window.veltra.invoke in the page; returns ("ok", value) or ("error", message)."""
        return self.execute_async(
            "const [command, args, done] = arguments;"
            "window.veltra.invoke(command, args === null ? undefined : args)"
            ".then((value) => done(['ok', value]), (error) => done(['error',"
            " error instanceof Error ? error.message : 'not an Error: ' + String(error)]));",
            command, arguments)

    def url(self):
        return self.command("GET", "/url")

    def screenshot(self, path, title="Veltra"):
        """Saves the window as the X server shows it, as a PNG. (WebKitWebDriver's own screenshot can wait
        forever for a frame under Xvfb.)"""
        capture_window(self.environment.env["DISPLAY"], title, path)

    def wait_loaded(self):
        wait_for(lambda: self.execute("return document.readyState") == "complete", 15, "the page to load")

    def end(self):
        try:
            self.command("DELETE", "", timeout=15)
        except (WebDriverError, OSError):
            pass


# --- X11: ask the window to close like a window manager's close button would -----------------

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


# Xlib's default error handler ends the process, which would leave the program of the run behind.
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)


def _xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11"))
    lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    lib.XSetErrorHandler(ctypes.cast(_X_ERROR_HANDLER, ctypes.c_void_p))
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    lib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
        [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XFree.argtypes = [ctypes.c_void_p]
    return lib


def _size_of(x, display, window):
    geometry_root, px, py = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
    width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    x.XGetGeometry(display, window, ctypes.byref(geometry_root), ctypes.byref(px), ctypes.byref(py),
                   ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth))
    return width.value, height.value


def _children_of(x, display, window):
    root_return, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x.XQueryTree(display, window, ctypes.byref(root_return), ctypes.byref(parent), ctypes.byref(children),
                        ctypes.byref(count)):
        return []
    found = [children[i] for i in range(count.value)]
    if children:
        x.XFree(children)
    return found


def _largest_window_titled(x, display, title):
    """The largest window with that title among the top-level ones and those a window manager has put in
    its frames (GTK also names its client leader and the tray icon's window after the program), or None."""
    target, target_area = None, 0
    frontier = [(child, 0) for child in _children_of(x, display, x.XDefaultRootWindow(display))]
    while frontier:
        window, depth = frontier.pop()
        name = ctypes.c_char_p()
        if x.XFetchName(display, window, ctypes.byref(name)) and name.value:
            named = name.value.decode(errors="replace")
            if named == title:
                width, height = _size_of(x, display, window)
                if width * height > target_area:
                    target, target_area = window, width * height
            continue
        if depth < 2:
            frontier.extend((child, depth + 1) for child in _children_of(x, display, window))
    return target


def close_window_like_a_window_manager(display_name, title):
    """Sends WM_DELETE_WINDOW to the largest top-level window with the given title (GTK also names
    its client leader and the tray icon's window after the program)."""
    x = _xlib()
    display = x.XOpenDisplay(display_name.encode())
    check(display, f"cannot open display {display_name}")
    try:
        target = _largest_window_titled(x, display, title)
        check(target, f"no window titled {title!r}")
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = target
        event.client.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x.XSendEvent(display, target, 0, 0, ctypes.byref(event))
        x.XFlush(display)
    finally:
        x.XCloseDisplay(display)


# --- X11: the pixels of a window, as a PNG ---------------------------------------------------------

class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def _png(width, height, rows):
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def capture_window(display_name, title, path):
    """Writes the largest top-level window titled `title` as an RGB PNG (24-bit TrueColor screens)."""
    _capture(display_name, path, lambda x, display: _largest_window_titled(x, display, title), f"no window titled {title!r}")


def capture_screen(display_name, path):
    """Writes the whole screen (menus and notifications over the window included) as an RGB PNG."""
    _capture(display_name, path, lambda x, display: x.XDefaultRootWindow(display), "no root window")


def _capture(display_name, path, find, missing):
    x = _xlib()
    x.XGetImage.restype = ctypes.POINTER(_XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    display = x.XOpenDisplay(display_name.encode())
    check(display, f"cannot open display {display_name}")
    try:
        window = find(x, display)
        check(window, missing)
        width, height = _size_of(x, display, window)
        image = x.XGetImage(display, window, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        check(image, "XGetImage failed")
        info = image.contents
        check(info.bits_per_pixel == 32, f"unsupported screen format: {info.bits_per_pixel} bits per pixel")
        data = ctypes.string_at(info.data, info.bytes_per_line * info.height)
        rows = []
        for y in range(info.height):
            line = data[y * info.bytes_per_line:y * info.bytes_per_line + info.width * 4]
            row = bytearray(info.width * 3)
            row[0::3], row[1::3], row[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(row)
        with open(path, "wb") as f:
            f.write(_png(info.width, info.height, rows))
    finally:
        x.XCloseDisplay(display)


# --- X11: real pointer clicks through the XTEST extension --------------------------------------

class _ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class Pointer:
    """Finds windows and clicks on them like a user with a mouse would."""

    IS_VIEWABLE = 2

    def __init__(self, display_name):
        self.x = _xlib()
        self.x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_ClassHint)]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                ctypes.POINTER(_WindowAttributes)]
        self.x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                                 ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        self.xtest = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                    ctypes.c_ulong]
        self.xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(display_name.encode())
        check(self.display, f"cannot open display {display_name}")
        self.root = self.x.XDefaultRootWindow(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def _children(self, window):
        root_return, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, window, ctypes.byref(root_return), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        result = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        return result

    def attributes(self, window):
        attributes = _WindowAttributes()
        self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes))
        origin_x, origin_y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x.XTranslateCoordinates(self.display, window, self.root, 0, 0, ctypes.byref(origin_x),
                                     ctypes.byref(origin_y), ctypes.byref(child))
        return attributes, origin_x.value, origin_y.value

    def find_by_class_name(self, name, window=None):
        """The first viewable window whose WM_CLASS name is `name`, anywhere in the tree."""
        for child in self._children(window or self.root):
            hint = _ClassHint()
            if self.x.XGetClassHint(self.display, child, ctypes.byref(hint)):
                found = bool(hint.res_name) and ctypes.string_at(hint.res_name) == name.encode()
                if hint.res_name:
                    self.x.XFree(hint.res_name)
                if hint.res_class:
                    self.x.XFree(hint.res_class)
                if found and self.attributes(child)[0].map_state == self.IS_VIEWABLE:
                    return child
            deeper = self.find_by_class_name(name, child)
            if deeper:
                return deeper
        return None

    def popups(self):
        """Viewable override-redirect top-level windows (menus, tooltips) as (window, x, y, w, h)."""
        result = []
        for child in self._children(self.root):
            attributes, x, y = self.attributes(child)
            if attributes.map_state == self.IS_VIEWABLE and attributes.override_redirect:
                result.append((child, x, y, attributes.width, attributes.height))
        return result

    def click(self, x, y, button=1, count=1):
        self.xtest.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x.XFlush(self.display)
        time.sleep(0.15)
        for _ in range(count):
            self.xtest.XTestFakeButtonEvent(self.display, button, 1, 0)
            self.x.XFlush(self.display)
            time.sleep(0.05)
            self.xtest.XTestFakeButtonEvent(self.display, button, 0, 0)
            self.x.XFlush(self.display)
            time.sleep(0.05)

    def click_window(self, window, button=1, count=1):
        attributes, x, y = self.attributes(window)
        self.click(x + attributes.width / 2, y + attributes.height / 2, button, count)


class TrayIcon:
    """The program's icon inside trayer, used with real clicks."""

    MENU_MIN_HEIGHT = 40  # taller than a tooltip

    def __init__(self, display_name):
        self.pointer = Pointer(display_name)
        self.icon = wait_for(lambda: self.pointer.find_by_class_name("main"), 10, "the tray icon window")

    def close(self):
        self.pointer.close()

    def menus(self):
        return [p for p in self.pointer.popups() if p[4] >= self.MENU_MIN_HEIGHT]

    def left_click(self):
        self.pointer.click_window(self.icon, 1)

    def double_click(self):
        self.pointer.click_window(self.icon, 1, count=2)

    def choose(self, index):
        """Opens the menu with the secondary button and clicks its entry `index` (0: first)."""
        self.pointer.click_window(self.icon, 3)
        _, x, y, width, height = wait_for(lambda: (self.menus() or [None])[0], 5, "the tray menu")
        entries = 2
        self.pointer.click(x + width / 2, y + height * (2 * index + 1) / (2 * entries), 1)


# --- A person at the desktop: real X input through xdotool, under the window manager ---------------

OTHER_WINDOW_SCRIPT = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="Elsewhere")
window.set_default_size(160, 160)
window.move(1100, 40)
window.add(Gtk.Entry())
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


class Desktop:
    """The pointer, the keyboard and a second program's window, used as a person uses them."""

    def __init__(self, environment, title="Veltra"):
        self.environment = environment
        self.title = title
        self.other = None

    def xdotool(self, *arguments):
        done = subprocess.run(["xdotool", *arguments], env=self.environment.env, capture_output=True, text=True,
                              timeout=60)
        check(done.returncode == 0, f"xdotool {' '.join(arguments)}: {done.stderr.strip()}")
        return done.stdout.strip()

    def window_of(self, title):
        """The largest visible window with that title (GTK also names its client leader after the program)."""
        found = wait_for(lambda: self._search(title), 15, f"a window titled {title!r}")

        def area(window):
            facts = self._geometry(window)
            return int(facts.get("WIDTH", 0)) * int(facts.get("HEIGHT", 0))
        return max(found, key=area)

    def _geometry(self, window):
        done = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.environment.env,
                              capture_output=True, text=True, timeout=10)
        return dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)

    def _search(self, title):
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=self.environment.env,
                              capture_output=True, text=True, timeout=10)
        return done.stdout.split() if done.returncode == 0 else []

    def origin(self, title=None):
        """Where the window's inside (the page's viewport) starts on the screen."""
        # xwininfo's absolute corner: xdotool's is the frame's under a reparenting window manager.
        done = subprocess.run(["xwininfo", "-id", self.window_of(title or self.title)], env=self.environment.env,
                              capture_output=True, text=True, timeout=10)
        facts = {}
        for line in done.stdout.splitlines():
            name, _, value = line.strip().partition(":")
            facts[name] = value.strip()
        return (int(facts["Absolute upper-left X"]), int(facts["Absolute upper-left Y"]), int(facts["Width"]),
                int(facts["Height"]))

    def active_title(self):
        done = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=self.environment.env,
                              capture_output=True, text=True, timeout=10)
        return done.stdout.strip() if done.returncode == 0 else ""

    def click_at(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", str(button))

    def click_element(self, session, css, button=1, text=None):
        """A real click into the first visible element matching `css` (whose text holds `text`)."""
        script = ("const [css, text] = arguments;"
                  "const hit = [...document.querySelectorAll(css)].find((e) => (text === null"
                  " || e.textContent.includes(text)) && e.getClientRects().length > 0);"
                  "if (!hit) return null; hit.scrollIntoView({block: 'nearest'});"
                  "const r = hit.getBoundingClientRect();"
                  # Near its start: a notice floating over the page's corner may cover its middle.
                  "return [r.x + Math.min(24, r.width / 2), r.y + r.height / 2];")
        where = wait_for(lambda: session.execute(script, css, text), 20, f"a visible {css!r}")
        left, top, _, _ = self.origin()
        self.click_at(left + int(where[0]), top + int(where[1]), button)

    def type(self, text, delay_ms):
        """Types like a person at `delay_ms` per key; a newline is Enter (xdotool's own is a line feed)."""
        lines = text.split("\n")
        for index, line in enumerate(lines):
            if line:
                self.xdotool("type", "--delay", str(delay_ms), "--", line)
            if index < len(lines) - 1:
                self.xdotool("key", "--delay", str(delay_ms), "Return")

    def key(self, *names):
        self.xdotool("key", "--delay", "40", *names)

    def open_other_window(self):
        self.other = self.environment.spawn(["/usr/bin/python3", "-c", OTHER_WINDOW_SCRIPT], "other-stdout.txt",
                                            "other-stderr.txt")
        self.window_of("Elsewhere")

    def focus_elsewhere(self):
        """Clicks into the other program's window, as a person turning to another program."""
        # Raised as a task bar would, then clicked into.
        self.xdotool("windowactivate", "--sync", self.window_of("Elsewhere"))
        left, top, width, height = self.origin("Elsewhere")
        self.click_at(left + width // 2, top + height // 2)
        wait_for(lambda: self.active_title() == "Elsewhere", 10, "the other window to take the focus")

    def minimise(self):
        self.xdotool("windowminimize", "--sync", self.window_of(self.title))

    def restore(self):
        """Brings the window back as a task bar would."""
        found = subprocess.run(["xdotool", "search", "--name", f"^{self.title}$"], env=self.environment.env,
                               capture_output=True, text=True, timeout=10).stdout.split()
        check(found, f"no window titled {self.title!r}")
        for window in found:
            subprocess.run(["xdotool", "windowactivate", window], env=self.environment.env, capture_output=True,
                           timeout=10)
        wait_for(lambda: self.active_title() == self.title, 10, "the window to come back")
