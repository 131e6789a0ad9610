"""Downloads in the real shell: a file of the same name already in the download folder is never
touched, each new file arrives whole under the next free name, a cut download leaves nothing
behind, and a notification says how each one ended; a click on a finished one shows the file.

The real shell under a private X display and session bus (harness.py), the stand-in's downloads
page (pages/downloads.html) as the first window's page, its exports (export-routes.js), a fake
notification server and a fake file manager on the private bus. Downloads are started as a user
does: real clicks at the X server (XTest) on the page's controls, each at a fixed place.
"""

import http.client
import ssl
import sys
import unittest
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[0] / "notifications"))
from harness import Session, eventually, main, never_within  # noqa: E402
from fake_file_manager import FakeFileManager  # noqa: E402
from fake_notification_server import FakeNotificationServer  # noqa: E402
from Xlib import X  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

ADMIN_HOST = "admin.ostrel.localhost:8443"
# The page's controls, by their place from the top (pages/downloads.html).
EXPORT, BLOB, TWO_AT_ONCE, CUT = range(4)
REPORT = b"report made by the page\n" + b"line\n" * 1000
USERS_OWN = b"the user's own file, not to be touched\n"


class DownloadsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = Session(stand_in_args=("--admin-page", "downloads.html"))
        self.addCleanup(self.session.close)
        self.home = self.session.dir / "home"
        self.downloads = self.home / "Downloads"

    def start(self, env=None, file_manager=True):
        self.server = FakeNotificationServer(self.session.bus_address,
                                             ("body", "body-markup", "actions"))
        self.addCleanup(self.server.close)
        if file_manager:
            self.file_manager = FakeFileManager(self.session.bus_address)
            self.addCleanup(self.file_manager.close)
        self.shell = self.session.start_shell(env=env)
        self.session.wait_for_request("/beacon/loaded?page=downloads")
        self.window = eventually(lambda: self.session.mapped_windows(),
                                 what="the first window")[0]["window"]

    # --- helpers -------------------------------------------------------------------------------
    def exported(self, path="/export/orders.csv"):
        """What the stand-in sends for an export, fetched directly."""
        cert = self.session.runtime / "ostrel-stand-in" / "cert.pem"
        context = ssl.create_default_context(cafile=str(cert))
        context.check_hostname = False
        connection = http.client.HTTPSConnection("127.0.0.1", 8443, context=context, timeout=10)
        connection.request("GET", path, headers={"Host": ADMIN_HOST})
        response = connection.getresponse()
        body = response.read()
        connection.close()
        self.assertEqual(response.status, 200)
        return body

    def click(self, control):
        """A real click in the middle of the page's control number `control`."""
        display = self.session.display
        root = display.screen().root
        at = root.translate_coords(self.window, 160, 40 + 100 * control)
        xtest.fake_input(display, X.MotionNotify, x=at.x, y=at.y)
        xtest.fake_input(display, X.ButtonPress, 1)
        xtest.fake_input(display, X.ButtonRelease, 1)
        display.sync()

    def folder_handler(self):
        """A recording program as the system's only handler of folders (inode/directory); the
        environment that makes it so, and the file where it writes what it was given."""
        root = self.session.dir / "handlers"
        share = root / "share"
        share.mkdir(parents=True)
        for entry in Path("/usr/share").iterdir():
            if entry.name != "applications":
                (share / entry.name).symlink_to(entry)
        (root / "empty").mkdir()
        received = root / "received"
        script = root / "record-folder"
        script.write_text("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % received)
        script.chmod(0o700)
        applications = self.home / "data" / "applications"
        applications.mkdir(parents=True)
        (applications / "ostrel-record-folder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Record folder\nNoDisplay=true\n"
            "Exec=%s %%u\nMimeType=inode/directory;\n" % script)
        config = self.home / "config"
        config.mkdir(exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\ninode/directory=ostrel-record-folder.desktop\n")
        env = self.session.env(XDG_DATA_DIRS=str(share), XDG_CONFIG_DIRS=str(root / "empty"))
        return env, received

    def listing(self, folder=None):
        folder = folder or self.downloads
        return sorted(p.name for p in folder.iterdir()) if folder.exists() else []

    def content(self, name, folder=None):
        path = (folder or self.downloads) / name
        return path.read_bytes() if path.exists() else None

    def wait_for_file(self, name, content, folder=None):
        eventually(lambda: self.content(name, folder) == content,
                   what="%s with the whole download" % name)

    def notes(self, summary):
        return [n for n in self.server.notifications() if n["summary"] == summary]

    def out_lines(self, text):
        return [line for line in self.shell.out_path.read_text().splitlines() if text in line]

    def err_lines(self, text):
        return [line for line in self.shell.err_path.read_text().splitlines() if text in line]

    # --- the cases ---------------------------------------------------------------------------
    def test_an_export_repeated_keeps_every_file_and_the_click_shows_the_new_one(self):
        self.downloads.mkdir()
        (self.downloads / "orders.csv").write_bytes(USERS_OWN)
        self.start()
        orders = self.exported()

        self.click(EXPORT)
        self.wait_for_file("orders (1).csv", orders)
        eventually(lambda: self.notes("Download finished"), what="the finished notification")
        self.click(EXPORT)
        self.wait_for_file("orders (2).csv", orders)
        eventually(lambda: len(self.notes("Download finished")) == 2,
                   what="the second finished notification")

        self.assertEqual(self.content("orders.csv"), USERS_OWN)
        self.assertEqual(self.listing(), ["orders (1).csv", "orders (2).csv", "orders.csv"])
        first, second = self.notes("Download finished")
        self.assertEqual((first["body"], second["body"]), ("orders (1).csv", "orders (2).csv"))
        self.assertIn("default", first["actions"][::2])
        self.assertEqual(len(self.out_lines("] download finished: ")), 2)
        self.assertEqual(self.out_lines("] download finished: ")[0],
                         "[Ostrel Desktop] download finished: " +
                         str(self.downloads / "orders (1).csv"))

        # The click shows the file in the file manager, and is no page's click.
        self.server.invoke_action(first["id"], "default")
        eventually(lambda: self.file_manager.calls(), what="ShowItems")
        [(method, uris, startup_id)] = self.file_manager.calls()
        self.assertEqual((method, len(uris), startup_id), ("ShowItems", 1, ""))
        self.assertTrue(uris[0].startswith("file:///"), uris[0])
        self.assertEqual(urllib.parse.unquote(uris[0][len("file://"):]),
                         str(self.downloads / "orders (1).csv"))
        never_within(lambda: self.out_lines("notification clicked"), 1,
                     what="the page's click handler")
        self.assertEqual(self.err_lines("[Ostrel Desktop]"), [])
        self.assertIsNone(self.shell.poll())

    def test_without_a_file_manager_the_click_opens_the_download_folder(self):
        env, received = self.folder_handler()
        self.start(env=env, file_manager=False)
        self.click(EXPORT)
        self.wait_for_file("orders.csv", self.exported())
        note = eventually(lambda: self.notes("Download finished"), what="the notification")[0]
        self.server.invoke_action(note["id"], "default")
        eventually(lambda: received.exists() and received.read_text().strip(),
                   what="the folder handed to its handler")
        # GIO hands a local file to a handler as its path, even for %u.
        [given] = received.read_text().splitlines()
        if given.startswith("file://"):
            given = urllib.parse.unquote(given[len("file://"):])
        self.assertEqual(given.rstrip("/"), str(self.downloads))
        self.assertEqual(self.err_lines("[Ostrel Desktop]"), [])

    def test_a_file_made_by_the_page_goes_to_the_user_dirs_folder_under_a_free_name(self):
        # The download folder the user chose, not there yet: it is made.
        config = self.home / "config"
        config.mkdir()
        (config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Saved files"\n')
        chosen = self.home / "Saved files"
        self.start()
        self.click(BLOB)
        self.wait_for_file("report.csv", REPORT, chosen)
        self.click(BLOB)
        self.wait_for_file("report (1).csv", REPORT, chosen)
        (chosen / "report.csv").write_bytes(USERS_OWN)
        self.click(BLOB)
        self.wait_for_file("report (2).csv", REPORT, chosen)
        eventually(lambda: len(self.notes("Download finished")) == 3, what="three notifications")
        self.assertEqual(self.content("report.csv", chosen), USERS_OWN)
        self.assertEqual(self.listing(chosen), ["report (1).csv", "report (2).csv", "report.csv"])
        self.assertFalse(self.downloads.exists())
        self.assertEqual([n["body"] for n in self.notes("Download finished")],
                         ["report.csv", "report (1).csv", "report (2).csv"])

    def test_two_downloads_of_one_name_at_once_get_two_files(self):
        self.downloads.mkdir()
        (self.downloads / "orders.csv").write_bytes(USERS_OWN)
        self.start()
        orders = self.exported()
        self.click(TWO_AT_ONCE)
        self.wait_for_file("orders (1).csv", orders)
        self.wait_for_file("orders (2).csv", orders)
        eventually(lambda: len(self.notes("Download finished")) == 2,
                   what="two finished notifications")
        self.assertEqual(self.content("orders.csv"), USERS_OWN)
        self.assertEqual(self.listing(), ["orders (1).csv", "orders (2).csv", "orders.csv"])
        self.assertEqual(sorted(n["body"] for n in self.notes("Download finished")),
                         ["orders (1).csv", "orders (2).csv"])

    def test_a_download_cut_half_way_leaves_nothing_and_says_why(self):
        self.downloads.mkdir()
        (self.downloads / "cut.csv").write_bytes(USERS_OWN)
        self.start()
        self.click(CUT)
        failed = eventually(lambda: self.notes("Download failed"), what="the failed notification")
        self.assertEqual(len(failed), 1)
        self.assertTrue(failed[0]["body"].startswith("cut.csv: "), failed[0]["body"])
        self.assertGreater(len(failed[0]["body"]), len("cut.csv: "))
        # A failure offers nothing to click.
        self.assertEqual(failed[0]["actions"], [])
        lines = self.err_lines("] download failed: ")
        self.assertEqual(len(lines), 1)
        self.assertEqual(lines[0], "[Ostrel Desktop] download failed: " + failed[0]["body"])
        eventually(lambda: self.listing() == ["cut.csv"], what="nothing but the user's file")
        self.assertEqual(self.content("cut.csv"), USERS_OWN)
        self.assertEqual(self.notes("Download finished"), [])

        # The next download still works, under the next free name.
        self.click(EXPORT)
        self.wait_for_file("orders.csv", self.exported())
        self.assertEqual(self.listing(), ["cut.csv", "orders.csv"])


if __name__ == "__main__":
    main()
