"""Notification latency: an event published at the stand-in until Notify reaches the bus.

The real shell under a private X display and session bus, with three application windows open
(opened with Ctrl+N, as a user does) and none of them focused; the stand-in is the web
application and its realtime server; a fake org.freedesktop.Notifications on the bus records when
each Notify arrives. Each event has its own id, so every one is shown once. The floor is the same
event's arrival in the first page (reported by the admin page's realtime client): what the page,
the realtime server and the network take anyway. Run inside a network namespace of its own, since
the stand-in has a fixed port:

    tests/support/own-loopback /usr/bin/python3 bench/notify/run.py [--events N]
"""

import argparse
import http.client
import json
import math
import ssl
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "notifications"))
from harness import Session, eventually  # noqa: E402
from fake_notification_server import FakeNotificationServer  # noqa: E402
from Xlib import X, XK  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

ADMIN_HOST = "admin.ostrel.localhost:8443"


class TimedNotificationServer(FakeNotificationServer):
    """Notes the wall-clock time (ms) at which each Notify call arrives."""

    def __init__(self, *args, **kwargs):
        self.arrivals = []
        super().__init__(*args, **kwargs)

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            self.arrivals.append((time.time() * 1000.0, params.unpack()[3]))
        super()._on_call(connection, sender, path, interface, method, params, invocation)


class StandIn:
    def __init__(self, session):
        cert = session.runtime / "ostrel-stand-in" / "cert.pem"
        self.context = ssl.create_default_context(cafile=str(cert))
        self.context.check_hostname = False

    def call(self, method, path, body=None):
        connection = http.client.HTTPSConnection("127.0.0.1", 8443, context=self.context,
                                                 timeout=10)
        headers = {"Host": ADMIN_HOST, "Content-Type": "application/json"}
        connection.request(method, path, json.dumps(body) if body is not None else None, headers)
        response = connection.getresponse()
        answer = json.loads(response.read() or b"null")
        connection.close()
        if response.status >= 300:
            raise RuntimeError("%s %s: %s %s" % (method, path, response.status, answer))
        return answer

    def publish(self, event, data):
        return self.call("POST", "/__stand-in/publish", {"userId": 1, "event": event, "data": data})


def start_stand_in(session):
    proc = session._spawn(["node", str(ROOT / "tools" / "stand-in" / "stand-in.js"), "--record",
                           str(session.record), "--page-event-beacons"], "stand-in")
    eventually(lambda: b"stand-in ready" in proc.out_path.read_bytes() or proc.poll() is not None,
             what="the stand-in")
    if proc.poll() is not None:
        raise RuntimeError("stand-in failed: " + proc.err_path.read_text())


def focus(session, window):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    session.display.sync()
    eventually(lambda: session.focused_window() == window.id, what="focus to move")


def press_ctrl_n(session):
    display = session.display
    ctrl = display.keysym_to_keycode(XK.string_to_keysym("Control_L"))
    n = display.keysym_to_keycode(XK.string_to_keysym("n"))
    for kind, code in ((X.KeyPress, ctrl), (X.KeyPress, n), (X.KeyRelease, n),
                       (X.KeyRelease, ctrl)):
        xtest.fake_input(display, kind, code)
        display.sync()


def finished_loads(shell):
    return shell.out_path.read_text().count("] did-finish-load, injecting chat notifications")


def open_windows(session, shell, count):
    windows = [eventually(lambda: session.mapped_windows(), what="the first window")[0]["window"]]
    while len(windows) < count:
        # The shortcut lives in the page: wait until the last window's page has loaded.
        eventually(lambda: finished_loads(shell) >= len(windows), what="the page to load")
        known = {w.id for w in windows}
        focus(session, windows[-1])
        press_ctrl_n(session)
        new = eventually(lambda: [w["window"] for w in session.mapped_windows()
                                if w["window"].id not in known], what="a new window")
        windows.append(new[0])
    return windows


def focus_elsewhere(session):
    screen = session.display.screen()
    other = screen.root.create_window(0, 0, 50, 50, 0, screen.root_depth)
    other.map()
    session.display.sync()
    time.sleep(0.2)
    focus(session, other)


def percentile(values, p):
    """Nearest rank."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100.0 * len(ordered)) - 1)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--events", type=int, default=300)
    parser.add_argument("--windows", type=int, default=3)
    parser.add_argument("--gap-ms", type=float, default=50.0, help="pause between events")
    args = parser.parse_args()

    with Session(stand_in=False) as session:
        start_stand_in(session)
        server = TimedNotificationServer(session.bus_address, ("body", "actions"))
        try:
            shell = session.start_shell()
            session.wait_for_request("/admin/")
            open_windows(session, shell, args.windows)
            stand_in = StandIn(session)
            eventually(lambda: stand_in.publish("ostrel-bench-ping", {})["delivered"]
                     == args.windows, timeout=60, interval=0.5, what="subscribed pages")
            focus_elsewhere(session)

            published = {}
            for i in range(args.events):
                event_id = "bench-%d" % i
                answer = stand_in.publish("AppNotificationCreated",
                                          {"id": event_id, "title": event_id, "body": "latency"})
                published[event_id] = answer["publishedAt"]
                eventually(lambda: any(t == event_id for _, t in server.arrivals), timeout=10,
                         interval=0.002, what="Notify for " + event_id)
                time.sleep(args.gap_ms / 1000.0)

            eventually(lambda: len(stand_in.call("GET", "/__stand-in/page-events"))
                     >= args.events * args.windows, timeout=20, what="the pages' reports")
            in_page = {}
            for report in stand_in.call("GET", "/__stand-in/page-events"):
                if report["id"] in published:
                    in_page[report["id"]] = min(in_page.get(report["id"], float("inf")),
                                                report["at"])
            notified = {}
            for at, title in server.arrivals:
                notified.setdefault(title, at)
            shown = len([1 for line in shell.out_path.read_text().splitlines()
                         if line.endswith("] notification shown")])
        finally:
            server.close()

    total = [notified[i] - published[i] for i in published]
    floor = [in_page[i] - published[i] for i in published if i in in_page]
    print("events: %d, windows: %d, Notify calls: %d, shown lines: %d"
          % (len(published), args.windows, len(server.arrivals), shown))
    print("%-36s %8s %8s %8s" % ("", "p50 ms", "p99 ms", "max ms"))
    for name, values in (("published -> Notify on the bus", total),
                         ("floor: published -> first page", floor)):
        print("%-36s %8.2f %8.2f %8.2f" % (name, statistics.median(values),
                                            percentile(values, 99), max(values)))
    p99, floor99 = percentile(total, 99), percentile(floor, 99)
    print("goal: p99 <= 50 ms and within 2x the floor's p99: %s (p99 %.2f ms, 2x floor %.2f ms)"
          % ("met" if p99 <= 50 and p99 <= 2 * floor99 else "NOT met", p99, 2 * floor99))


if __name__ == "__main__":
    main()
