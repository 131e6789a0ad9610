"""The real shell under a private X server and session bus, with the local stand-in.

Each Session owns its own Xvfb display, D-Bus session bus, runtime, home and data folders, so
tests never see each other's windows, instances or browsing data. Only loopback is used.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from Xlib import X, display as xdisplay, protocol

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
# Re-exported for the tests.
from ctest_main import main  # noqa: E402,F401
from waiting import eventually, never_within  # noqa: E402,F401
from xvfb import start_xvfb  # noqa: E402
BUILD = Path(os.environ.get("OSTREL_BUILD_DIR", ROOT / "build" / "local"))
SHELL = BUILD / "ostrel-desktop"
LOCAL_CONFIG = json.loads((ROOT / "config" / "local.json").read_text())
LOCAL_ID = LOCAL_CONFIG["identifier"]
ADMIN_URL = LOCAL_CONFIG["windows"][0]["url"]


class Session:
    """A display, a session bus and the local stand-in; shells are started inside it."""

    def __init__(self, stand_in=True, stand_in_args=()):
        self.dir = Path(tempfile.mkdtemp(prefix="ostrel-e2e-"))
        self.runtime = self.dir / "runtime"
        self.services = self.dir / "services"
        for d in (self.runtime, self.services, self.dir / "home"):
            d.mkdir(mode=0o700)
        self.procs = []
        self.display = None
        self.record = self.dir / "requests.jsonl"
        try:
            self._start_x()
            self._start_bus()
            if stand_in:
                self.start_stand_in(stand_in_args)
        except BaseException:
            self.close()
            raise

    # --- environment -------------------------------------------------------------------------
    def env(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.dir / "home"),
            "DISPLAY": self.display_name,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_DATA_HOME": str(self.dir / "home" / "data"),
            "XDG_CONFIG_HOME": str(self.dir / "home" / "config"),
            "XDG_CACHE_HOME": str(self.dir / "home" / "cache"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
        }
        env.update(extra)
        return env

    def _spawn(self, args, name, env=None, **kw):
        out = open(self.dir / (name + ".out"), "wb")
        err = open(self.dir / (name + ".err"), "wb")
        with out, err:
            proc = subprocess.Popen(args, env=env or self.env(), stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, start_new_session=True, **kw)
        proc.out_path = self.dir / (name + ".out")
        proc.err_path = self.dir / (name + ".err")
        self.procs.append(proc)
        return proc

    def _start_x(self):
        proc, self.display_name = start_xvfb()
        self.procs.append(proc)
        self.display = xdisplay.Display(self.display_name)

    def _start_bus(self):
        conf = (Path(__file__).with_name("session-bus.conf.in").read_text()
                .replace("@RUNTIME_DIR@", str(self.runtime))
                .replace("@SERVICE_DIR@", str(self.services)))
        conf_path = self.dir / "session-bus.conf"
        conf_path.write_text(conf)
        proc = subprocess.Popen(["dbus-daemon", "--config-file=" + str(conf_path), "--nofork",
                                 "--print-address=1"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(proc)
        self.bus_address = proc.stdout.readline().decode().strip()
        proc.stdout.close()
        if not self.bus_address:
            raise RuntimeError("dbus-daemon did not start")

    def start_stand_in(self, args=()):
        """Starts the stand-in (once the session has begun, for a server that comes up late)."""
        proc = self._spawn(["node", str(ROOT / "tools" / "stand-in" / "stand-in.js"), "--record",
                            str(self.record), *args], "stand-in")
        eventually(lambda: b"stand-in ready" in proc.out_path.read_bytes() or proc.poll() is not None,
                   what="the stand-in")
        if proc.poll() is not None:
            raise RuntimeError("stand-in failed: " + proc.err_path.read_text())

    # --- the shell ---------------------------------------------------------------------------
    def start_shell(self, binary=SHELL, name="shell", env=None):
        return self._spawn([str(binary)], name, env=env)

    def run_shell(self, binary=SHELL, name="second", timeout=20, env=None):
        proc = self._spawn([str(binary), "--from-test"], name, env=env)
        proc.wait(timeout=timeout)
        return proc

    def requests(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines() if line]

    def wait_for_request(self, path, timeout=30):
        return eventually(lambda: next((r for r in self.requests() if r["path"] == path), None),
                        timeout=timeout, what="a request for " + path)

    def count_requests(self, path):
        return sum(1 for r in self.requests() if r["path"] == path)

    # --- X windows ---------------------------------------------------------------------------
    def top_windows(self, wm_class=LOCAL_ID):
        """Top-level windows of a program, by its window class, with their X state."""
        found = []
        root = self.display.screen().root
        for child in root.query_tree().children:
            try:
                cls = child.get_wm_class()
                if not cls or wm_class not in cls:
                    continue
                attrs = child.get_attributes()
                name = child.get_wm_name()
            except Exception:  # the window went away while we looked
                continue
            # GDK keeps an input-only group-leader window of the same class: not a window.
            if attrs.win_class == X.InputOutput:
                found.append({"window": child, "name": name,
                              "mapped": attrs.map_state == X.IsViewable})
        return found

    def mapped_windows(self, wm_class=LOCAL_ID):
        return [w for w in self.top_windows(wm_class) if w["mapped"]]

    def focused_window(self):
        focus = self.display.get_input_focus().focus
        return focus if isinstance(focus, int) else focus.id

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        wm_protocols = self.display.intern_atom("WM_PROTOCOLS")
        wm_delete = self.display.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.display.flush()

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display_name, "-window", "root", str(path)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- teardown ----------------------------------------------------------------------------
    def close(self):
        # The processes must stop even when the X connection is already broken.
        if self.display is not None:
            try:
                self.display.close()
            except Exception:  # noqa: BLE001
                pass
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        if os.environ.get("OSTREL_KEEP_E2E"):
            print("kept", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
