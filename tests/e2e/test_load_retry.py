"""A page that could not load comes back by itself, and with it the notifications.

The real shell under a private X display and session bus (harness.py), the stand-in started late
or answering with an error status for its admin page, a fake org.freedesktop.Notifications on the
bus (tests/notifications). Keys are sent with XTest to the focused window.
"""

import http.client
import json
import os
import signal
import ssl
import subprocess
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[0] / "notifications"))
from harness import ADMIN_URL, Session, eventually, main, never_within  # noqa: E402
from fake_notification_server import FakeNotificationServer  # noqa: E402
from Xlib import X, XK  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

ADMIN_HOST = "admin.ostrel.localhost:8443"
COULD_NOT_LOAD = "] could not load " + ADMIN_URL + " ("
LOADED_AGAIN = "] " + ADMIN_URL + " loaded again"
INJECTING = "] did-finish-load, injecting chat notifications"


class LoadRetryEndToEnd(unittest.TestCase):
    def start(self, stand_in=True, stand_in_args=()):
        self.session = Session(stand_in=stand_in, stand_in_args=stand_in_args)
        self.addCleanup(self.session.close)
        self.other = None
        self.shell = self.session.start_shell()

    # --- helpers -------------------------------------------------------------------------------
    def lines(self, text):
        return [line for line in self.shell.out_path.read_text().splitlines() if text in line]

    def window(self):
        return eventually(lambda: self.session.mapped_windows(), what="the window")[0]["window"]

    def focus(self, window):
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.session.display.sync()
        eventually(lambda: self.session.focused_window() == window.id, what="focus to move")

    def focus_elsewhere(self):
        screen = self.session.display.screen()
        if self.other is None:
            self.other = screen.root.create_window(0, 0, 50, 50, 0, screen.root_depth)
            self.other.map()
            self.session.display.sync()
            eventually(lambda: self.other.get_attributes().map_state == X.IsViewable,
                       what="another program's window on screen")
        self.focus(self.other)

    def press(self, *names):
        """Presses the keys in order and lets them go in reverse, as a user's chord."""
        display = self.session.display
        codes = [display.keysym_to_keycode(XK.string_to_keysym(name)) for name in names]
        for code in codes:
            xtest.fake_input(display, X.KeyPress, code)
            display.sync()
        for code in reversed(codes):
            xtest.fake_input(display, X.KeyRelease, code)
            display.sync()

    def publish(self, event, data):
        cert = self.session.runtime / "ostrel-stand-in" / "cert.pem"
        context = ssl.create_default_context(cafile=str(cert))
        context.check_hostname = False
        connection = http.client.HTTPSConnection("127.0.0.1", 8443, context=context, timeout=10)
        connection.request("POST", "/__stand-in/publish",
                           json.dumps({"userId": 1, "event": event, "data": data}),
                           {"Host": ADMIN_HOST, "Content-Type": "application/json"})
        response = connection.getresponse()
        answer = json.loads(response.read() or b"{}")
        connection.close()
        self.assertEqual(response.status, 200, answer)
        return answer

    def web_processes(self):
        """The engine's web processes the shell started."""
        found = subprocess.run(["pgrep", "-P", str(self.shell.pid), "WebKitWebProces"],
                               capture_output=True, text=True).stdout.split()
        return [int(pid) for pid in found]

    # --- the cases -----------------------------------------------------------------------------
    def test_started_before_the_server_the_page_loads_by_itself_and_notifications_arrive(self):
        self.start(stand_in=False)
        server = FakeNotificationServer(self.session.bus_address, ("body", "actions"))
        self.addCleanup(server.close)
        eventually(lambda: self.lines(COULD_NOT_LOAD), what="the line that retrying started")
        self.assertIn("trying again in", self.lines(COULD_NOT_LOAD)[0])
        # The engine's error page is no page load: nothing is injected into it.
        self.assertEqual(self.lines(INJECTING), [])

        self.session.start_stand_in()
        self.session.wait_for_request("/beacon/loaded", timeout=60)
        eventually(lambda: self.lines(LOADED_AGAIN), what="the line that the page loaded again")
        self.assertEqual(len(self.lines(COULD_NOT_LOAD)), 1)
        self.assertEqual(len(self.lines(INJECTING)), 1)

        eventually(lambda: self.publish("ostrel-test-ping", {})["delivered"] == 1, timeout=40,
                   interval=0.5, what="the page to subscribe")
        self.focus_elsewhere()
        self.publish("AppNotificationCreated", {"id": "late-1", "title": "Back", "body": "B"})
        eventually(lambda: server.notifications(), what="the notification")
        self.assertEqual(server.notifications()[0]["summary"], "Back")
        self.assertIsNone(self.shell.poll())

    def test_a_gateways_answer_is_tried_again_until_the_page_comes(self):
        self.start(stand_in_args=["--admin-status", "503:2"])
        self.session.wait_for_request("/beacon/loaded", timeout=60)
        self.assertEqual(self.session.count_requests("/admin/"), 3)
        retrying = self.lines(COULD_NOT_LOAD)
        self.assertEqual(len(retrying), 1)
        self.assertIn("(the gateway answered 503)", retrying[0])
        eventually(lambda: self.lines(LOADED_AGAIN), what="the line that the page loaded again")
        # The gateway's pages got no script.
        self.assertEqual(len(self.lines(INJECTING)), 1)

    def test_a_page_that_is_gone_is_not_tried_again(self):
        self.start(stand_in_args=["--admin-status", "404"])
        self.session.wait_for_request("/admin/")
        never_within(lambda: self.session.count_requests("/admin/") > 1, 8,
                     what="a second request for the page")
        self.assertEqual(self.lines(COULD_NOT_LOAD), [])

    def test_a_certificate_error_is_not_tried_again(self):
        self.start(stand_in_args=["--foreign-certificate"])
        def handshakes():
            return [r["time"] for r in self.session.requests() if r["path"] == "(handshake failed)"]

        first = eventually(handshakes, what="the refused handshake")[0]
        # The engine's network layer makes a second handshake at once for the same load; a try of
        # the shell's would come at least 1.8 s after the first.
        never_within(lambda: any(t > first + 1500 for t in handshakes()), 8,
                     what="another attempt at the page")
        self.assertEqual(self.lines(COULD_NOT_LOAD), [])
        self.assertEqual(self.session.count_requests("/admin/"), 0)

    def test_f5_and_ctrl_r_on_the_error_page_try_again_and_load_the_page_once_it_is_there(self):
        self.start(stand_in=False)
        window = self.window()
        eventually(lambda: self.lines(COULD_NOT_LOAD), what="the line that retrying started")
        self.focus(window)
        # A reload by the user is a new attempt: its failure starts the schedule over, so it says
        # so again (the schedule's own attempts say nothing).
        for keys, count in ((("F5",), 2), (("Control_L", "r"), 3), (("Shift_L", "F5"), 4),
                            (("Control_L", "Shift_L", "r"), 5)):
            self.press(*keys)
            eventually(lambda: len(self.lines(COULD_NOT_LOAD)) >= count,
                       what="the reload of " + "+".join(keys))
        self.session.start_stand_in()
        self.press("F5")
        self.session.wait_for_request("/beacon/loaded", timeout=60)
        self.assertIsNone(self.shell.poll())

    def test_a_killed_web_process_is_replaced_and_the_page_comes_back(self):
        self.start()
        self.session.wait_for_request("/beacon/loaded")
        processes = eventually(self.web_processes, what="the engine's web process")
        for pid in processes:
            os.kill(pid, signal.SIGKILL)
        eventually(lambda: self.lines("] the web process of window main ended (crashed)"),
                   what="the line that the web process ended")
        eventually(lambda: self.session.count_requests("/beacon/loaded") >= 2,
                   what="the page to load again")
        eventually(lambda: len(self.lines(INJECTING)) >= 2, what="the script in the new page")
        self.assertIsNone(self.shell.poll())

    def test_extra_windows_share_the_web_process_and_all_come_back_when_it_is_killed(self):
        self.start()
        self.session.wait_for_request("/beacon/loaded")
        first = eventually(self.web_processes, what="the engine's web process")
        self.focus(self.window())
        self.press("Control_L", "n")
        eventually(lambda: len(self.session.mapped_windows()) >= 2, what="a second window")
        eventually(lambda: self.session.count_requests("/beacon/loaded") >= 2,
                   what="the second window's page")
        self.assertEqual(self.web_processes(), first)
        # The shell's scripts run in the second window's page too: its Ctrl+N opens a third.
        second = next(w["window"] for w in self.session.mapped_windows()
                      if w["window"].id != self.window().id)
        self.focus(second)
        self.press("Control_L", "n")
        eventually(lambda: len(self.session.mapped_windows()) >= 3, what="a third window")
        eventually(lambda: self.session.count_requests("/beacon/loaded") >= 3,
                   what="the third window's page")
        self.assertEqual(self.web_processes(), first)

        for pid in first:
            os.kill(pid, signal.SIGKILL)
        # Every window's page loads again (each then in a process of its own).
        eventually(lambda: len(self.lines("] the web process of window ")) >= 3,
                   what="the lines that the windows' web process ended")
        eventually(lambda: self.session.count_requests("/beacon/loaded") >= 6,
                   what="every page to load again")
        eventually(lambda: len(self.lines(INJECTING)) >= 6, what="the script in every new page")
        self.assertIsNone(self.shell.poll())


if __name__ == "__main__":
    main()
