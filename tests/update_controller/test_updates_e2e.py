"""Updates in the real shell: a local build made with the test key asks the stand-in's HTTPS feed
10 s after start, downloads the package that `minisign` signed, asks through a real GTK dialog
(answered over the accessibility bus, as a screen reader would) and starts the stand-in's
recording installer. Run inside tests/support/own-loopback: the stand-in's port is fixed."""

import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

import gi
from Xlib import Xatom, Xutil

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE.parent / "tray"))
from harness import BUILD, ROOT, Session, eventually, main, never_within  # noqa: E402
from test_tray_e2e import Panel  # noqa: E402

UPDATES_SHELL = Path(os.environ.get("OSTREL_TESTKEY_BUILD_DIR",
                                    ROOT / "build" / "local-testkey")) / "ostrel-desktop"
KEYLESS_SHELL = BUILD / "ostrel-desktop"
UPDATE_HOST = "updates.ostrel.localhost:8443"
FEED = "/desktop/prod/latest.json"
PACKAGE = "/desktop/prod/Ostrel-2.0.4-installer.exe"
PREFIX = "[Ostrel Desktop] "
QUESTION = "A new version of Ostrel is ready. Restart to update?"
# Long enough for a cycle to have run to its end after its request: the download and the check of
# the signature take well under a second on loopback.
SETTLE = 5.0


class UpdateSession(Session):
    """A harness session with the test key in the stand-in's folder, the stand-in started with
    the given feed switches, and an accessibility bus on the private session bus."""

    def __init__(self, feed_args=()):
        self.feed_args = list(feed_args)
        super().__init__(stand_in=False)
        try:
            self.relaunch_record = self.dir / "relaunched.txt"
            relaunch = self.dir / "relaunch"
            relaunch.write_text("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\n" % self.relaunch_record)
            relaunch.chmod(0o755)
            folder = self.runtime / "ostrel-stand-in"
            folder.mkdir(mode=0o700)
            for name in ("update-key.pub", "update-key.sec"):
                shutil.copy(HERE / ("test-key" + name[len("update-key"):]), folder / name)
            self.installer_record = folder / "installer-args.txt"
            self._start_accessibility_bus()
            self._start_stand_in_with(["--relaunch-command", str(relaunch)] + self.feed_args)
        except BaseException:
            self.close()
            raise

    def env(self, **extra):
        env = super().env(TMPDIR=str(self.dir), **extra)
        env.pop("NO_AT_BRIDGE", None)  # the question is found through the accessibility bus
        return env

    def close(self):
        # Now and then the X server has already dropped this test's own connection by teardown
        # (seen only with the accessibility bus running); that must not leave the session's
        # processes behind, so the connection is let go first and the rest is torn down as usual.
        if self.display is not None:
            try:
                self.display.close()
            except Exception as error:  # noqa: BLE001 - only the test's own X connection
                print("teardown: X connection already closed:", error, file=sys.stderr)
            self.display = None
        super().close()

    def _start_accessibility_bus(self):
        launcher = self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                               "at-spi-bus")
        eventually(lambda: self._bus_has("org.a11y.Bus") or launcher.poll() is not None,
                 what="the accessibility bus")
        if launcher.poll() is not None:
            raise RuntimeError("at-spi-bus-launcher failed: " + launcher.err_path.read_text())
        # This process talks to the shell's accessible objects through that bus.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        os.environ["DISPLAY"] = self.display_name
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    def _bus_has(self, name):
        result = subprocess.run(
            ["gdbus", "call", "--address", self.bus_address, "--dest", "org.freedesktop.DBus",
             "--object-path", "/org/freedesktop/DBus", "--method",
             "org.freedesktop.DBus.NameHasOwner", name],
            capture_output=True, text=True)
        return "true" in result.stdout

    def _start_stand_in_with(self, args):
        proc = self._spawn(["node", str(ROOT / "tools" / "stand-in" / "stand-in.js"), "--record",
                            str(self.record)] + args, "stand-in")
        eventually(lambda: b"stand-in ready" in proc.out_path.read_bytes() or proc.poll() is not None,
                 what="the stand-in")
        if proc.poll() is not None:
            raise RuntimeError("stand-in failed: " + proc.err_path.read_text())

    def update_requests(self, path=None):
        return [r for r in self.requests()
                if r["host"] == UPDATE_HOST and (path is None or r["path"] == path)]


def find_question():
    """The question as the accessibility bus shows it (an alert with the two buttons), or None.
    GTK names a message dialog's accessible after its kind ("Information"); the title is checked
    on the X window."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            top = app.get_child_at_index(j)
            if top is not None and top.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG) \
                    and buttons(top) >= {"Restart now", "Later"}:
                return top
    return None


def window_states(session, window):
    """The window's _NET_WM_STATE atoms by name, as the toolkit set them for the window manager."""
    prop = window.get_full_property(session.display.intern_atom("_NET_WM_STATE"), Xatom.ATOM)
    return {session.display.get_atom_name(atom) for atom in (prop.value if prop else [])}


def asks_for_attention(window):
    hints = window.get_wm_hints()
    return hints is not None and bool(hints.flags & Xutil.UrgencyHint)


def descendants(node, depth=8):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        yield child
        if depth > 0:
            yield from descendants(child, depth - 1)


def buttons(dialog):
    return {n.get_name() for n in descendants(dialog) if n.get_role() == Atspi.Role.PUSH_BUTTON}


def button(dialog, name):
    return next(n for n in descendants(dialog)
                if n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name() == name)


def press(dialog, name):
    node = button(dialog, name)
    node.get_action_iface().do_action(0)


class Updates(unittest.TestCase):
    def start(self, feed_args=("--announce-update",), binary=UPDATES_SHELL, panel=True):
        if not binary.exists():
            self.fail("no shell built with the test key at %s: `scripts/build local-testkey` "
                      "builds it" % binary)
        self.session = UpdateSession(feed_args)
        self.addCleanup(self.session.close)
        if panel:
            self.panel = Panel(self.session.bus_address)
            self.addCleanup(self.panel.close)
        self.started = time.time()
        self.shell = self.session._spawn([str(binary), "--from-test"], "shell")
        if panel:
            self.panel.wait(lambda: self.panel.items or self.shell.poll() is not None,
                            "the tray icon")
            self.assertIsNone(self.shell.poll(), self.shell.err_path.read_text())
        return self.shell

    def out(self):
        return self.shell.out_path.read_text()

    def err(self):
        return self.shell.err_path.read_text()

    def wait_for_question(self):
        return eventually(find_question, timeout=40, interval=0.25, what="the update question")

    def quit_from_tray(self):
        self.panel.choose(self.panel.items[0], "Quit")

    def installer_args(self):
        record = self.session.installer_record
        eventually(record.exists, timeout=20, what="the installer to run")
        return record.read_text().splitlines()

    def assert_first_check_after_ten_seconds(self):
        request = self.session.update_requests(FEED)[0]
        waited = request["time"] / 1000.0 - self.started
        self.assertGreaterEqual(waited, 9.5)
        self.assertLess(waited, 30)

    def test_restart_now_runs_the_installer_with_relaunch_and_ends_with_status_zero(self):
        self.start()
        question = self.wait_for_question()
        self.assert_first_check_after_ten_seconds()
        self.assertEqual(self.session.count_requests(PACKAGE), 1)
        texts = [n.get_name() for n in descendants(question) if n.get_role() == Atspi.Role.LABEL]
        self.assertIn(QUESTION, texts)
        self.assertEqual(button(question, "Later").get_role(), Atspi.Role.PUSH_BUTTON)
        # Modal to the shown main window: one more top-level window of the shell, on screen.
        windows = eventually(lambda: len(self.session.mapped_windows()) == 2 and
                           self.session.mapped_windows(), what="the question on screen")
        dialog = next(w for w in windows if w["window"].get_wm_transient_for() is not None)
        self.assertEqual(dialog["name"], "Ostrel")
        main = next(w for w in windows if w is not dialog)
        self.assertEqual(dialog["window"].get_wm_transient_for().id, main["window"].id)
        self.assertNotIn("_NET_WM_STATE_ABOVE", window_states(self.session, dialog["window"]))
        self.assertTrue(asks_for_attention(dialog["window"]))
        self.session.screenshot(BUILD / "e2e-update-question.png")

        press(question, "Restart now")
        self.assertEqual(self.shell.wait(timeout=30), 0, self.err())
        self.assertEqual(self.installer_args(), ["/P", "/UPDATE", "/R", "/ARGS", "--from-test"])
        eventually(self.session.relaunch_record.exists, what="the installer to start the shell")
        self.assertEqual(self.session.relaunch_record.read_text().splitlines(), ["--from-test"])
        self.assertIn(PREFIX + "update 2.0.4 downloaded\n", self.out())
        self.assertIn(PREFIX + "installing 2.0.4 and restarting\n", self.out())
        self.assertNotIn("postponed", self.out())
        self.assertEqual(self.err(), "")

    def test_later_then_tray_quit_installs_on_quit_without_relaunch(self):
        self.start()
        press(self.wait_for_question(), "Later")
        eventually(lambda: PREFIX + "update postponed to the next quit\n" in self.out(),
                 what="the postponed line")
        eventually(lambda: find_question() is None, what="the question to go away")
        self.assertIsNone(self.shell.poll())
        self.assertFalse(self.session.installer_record.exists())

        self.quit_from_tray()
        self.assertEqual(self.shell.wait(timeout=30), 0, self.err())
        self.assertEqual(self.installer_args(), ["/P", "/UPDATE"])
        self.assertIn(PREFIX + "installing 2.0.4 on quit\n", self.out())
        self.assertFalse(self.session.relaunch_record.exists())
        self.assertEqual(self.err(), "")

    def test_quit_with_the_question_open_installs_on_quit(self):
        self.start()
        self.wait_for_question()
        self.quit_from_tray()
        self.assertEqual(self.shell.wait(timeout=30), 0, self.err())
        self.assertEqual(self.installer_args(), ["/P", "/UPDATE"])
        self.assertIn(PREFIX + "installing 2.0.4 on quit\n", self.out())
        self.assertNotIn("postponed", self.out())
        self.assertEqual(self.err(), "")

    def test_escape_counts_as_later_and_the_question_shows_as_a_plain_dialog_with_every_window_hidden(
            self):
        self.start()
        main = eventually(lambda: self.session.mapped_windows(), what="the main window")[0]
        self.session.close_window(main["window"])  # hidden: the shell lives on in the tray
        eventually(lambda: not self.session.mapped_windows(), what="the window to hide")

        self.wait_for_question()
        shown = eventually(lambda: self.session.mapped_windows(), what="the question on screen")
        self.assertEqual(len(shown), 1)
        self.assertNotEqual(shown[0]["window"].id, main["window"].id)
        self.assertEqual(shown[0]["name"], "Ostrel")
        self.assertIsNone(shown[0]["window"].get_wm_transient_for())
        # A normal dialog that asks for attention, not one kept above every other program; with
        # no window to belong to, it has a taskbar entry to be found by under other programs.
        states = window_states(self.session, shown[0]["window"])
        self.assertNotIn("_NET_WM_STATE_ABOVE", states)
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", states)
        self.assertTrue(asks_for_attention(shown[0]["window"]))
        self.session.screenshot(BUILD / "e2e-update-question-tray-only.png")
        eventually(lambda: self.session.focused_window() == shown[0]["window"].id,
                 what="focus on the question")

        Atspi.generate_keyboard_event(0xff1b, None, Atspi.KeySynthType.SYM)  # Escape
        eventually(lambda: PREFIX + "update postponed to the next quit\n" in self.out(),
                 what="the postponed line")
        eventually(lambda: not self.session.mapped_windows(), what="the question to close")
        self.assertIsNone(self.shell.poll())

        self.quit_from_tray()
        self.assertEqual(self.shell.wait(timeout=30), 0, self.err())
        self.assertEqual(self.installer_args(), ["/P", "/UPDATE"])

    def test_quit_while_the_download_is_under_way_ends_at_once_with_status_zero(self):
        self.start(("--announce-update", "--stall-update-package"))
        self.session.wait_for_request(PACKAGE, timeout=40)
        # The "updater" thread is inside the download, and stays there.
        never_within(lambda: (" download" in self.out() + self.err()
                              or self.shell.poll() is not None),
                     0.5, what="the stalled download to end")
        self.quit_from_tray()
        self.assertEqual(self.shell.wait(timeout=30), 0, self.err())
        self.assertNotIn("downloaded", self.out())
        self.assertNotIn("installing", self.out())
        self.assertEqual(self.err(), "")
        self.assertFalse(self.session.installer_record.exists())

    def test_a_tampered_package_is_refused_and_nothing_is_asked(self):
        self.start(("--announce-update", "--tamper-update-package"))
        line = PREFIX + "update 2.0.4 download failed: The signature verification failed\n"
        eventually(lambda: line in self.err(), timeout=40, what="the download failed line")
        self.assertEqual(self.session.count_requests(PACKAGE), 1)
        never_within(find_question, SETTLE, interval=0.25,
                     what="a question for a package that failed its check")
        self.assertNotIn("downloaded", self.out())
        self.assertIsNone(self.shell.poll())

        self.quit_from_tray()  # nothing pending: no installer
        self.assertEqual(self.shell.wait(timeout=30), 0, self.err())
        self.assertNotIn("installing", self.out())
        self.assertFalse(self.session.installer_record.exists())

    def test_a_failing_feed_is_reported_and_the_shell_keeps_running(self):
        self.start(("--break-update-feed",))
        line = (PREFIX + "update check failed: Could not fetch a valid release JSON from the "
                "remote\n")
        eventually(lambda: line in self.err(), timeout=40, what="the check failed line")
        self.assert_first_check_after_ten_seconds()
        never_within(lambda: self.shell.poll() is not None, 1, what="the shell to end")
        self.assertEqual(self.session.update_requests(), self.session.update_requests(FEED))
        self.assertIsNotNone(self.session.mapped_windows())

    def test_up_to_date_feed_writes_one_line_per_cycle(self):
        self.start(())
        eventually(lambda: PREFIX + "update check: up to date\n" in self.out(), timeout=40,
                 what="the up to date line")
        self.assert_first_check_after_ten_seconds()
        self.assertEqual(self.err(), "")
        self.assertIsNone(find_question())

    def test_a_build_without_a_key_never_asks(self):
        self.start(binary=KEYLESS_SHELL)
        self.session.wait_for_request("/admin/")
        # Never within the first check's time and then some.
        never_within(self.session.update_requests, self.started + 10 + SETTLE - time.time(),
                     interval=0.25, what="an update request from a build without a key")
        self.assertIn(PREFIX + "updates off: built without OSTREL_UPDATER_PUBKEY\n", self.out())
        self.quit_from_tray()
        self.assertEqual(self.shell.wait(timeout=30), 0, self.err())
        self.assertNotIn("installing", self.out())


if __name__ == "__main__":
    main()
