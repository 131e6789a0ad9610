"""The tray of the real shell: this test is the StatusNotifierWatcher and the panel on the
session's private bus, and sees the shell's windows on its X display."""

import sys
import unittest
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import Session, eventually, main, never_within  # noqa: E402

ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>"""


class Panel:
    """A connection of its own on the session bus that owns org.kde.StatusNotifierWatcher,
    records the items that register, and talks to an item and its menu as a panel does."""

    def __init__(self, bus_address):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.items = []
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self._on_call,
                                 self._on_get, None)
        owned = []
        self._own = Gio.bus_own_name_on_connection(
            self.bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
            lambda *_: owned.append(True), None)
        self.wait(lambda: owned, "the watcher name")

    def _on_call(self, _bus, _sender, _path, _interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append(params.unpack()[0])
        invocation.return_value(None)

    def _on_get(self, _bus, _sender, _path, _interface, name):
        return GLib.Variant("i", 0) if name == "ProtocolVersion" else GLib.Variant("b", True)

    def close(self):
        Gio.bus_unown_name(self._own)
        self.bus.close_sync(None)

    @staticmethod
    def pump():
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def wait(self, predicate, what):
        def check():
            self.pump()
            return predicate()
        return eventually(check, what=what)

    def call(self, dest, path, interface, method, params=None):
        return self.bus.call_sync(dest, path, interface, method, params, None,
                                  Gio.DBusCallFlags.NONE, -1, None).unpack()

    def prop(self, item, name):
        return self.call(item, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (ITEM_INTERFACE, name)))[0]

    def activate(self, item):
        self.call(item, ITEM_PATH, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (0, 0)))

    def menu(self, item):
        """The top level of the item's menu: (id, type, label, enabled, visible) per entry,
        with the dbusmenu defaults filled in."""
        _revision, (_id, _props, children) = self.call(
            item, self.prop(item, "Menu"), MENU_INTERFACE, "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])))
        return [(entry_id, props.get("type", "standard"), props.get("label", ""),
                 props.get("enabled", True), props.get("visible", True))
                for entry_id, props, _ in children]

    def choose(self, item, label):
        entry_id = next(e[0] for e in self.menu(item) if e[2] == label)
        self.call(item, self.prop(item, "Menu"), MENU_INTERFACE, "Event",
                  GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0)))


class TrayEndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.panel = Panel(self.session.bus_address)
        self.addCleanup(self.panel.close)
        self.shell = self.session.start_shell()
        self.panel.wait(lambda: self.panel.items or self.shell.poll() is not None,
                        "the tray icon to register")
        self.assertIsNone(self.shell.poll(), self.shell.err_path.read_text())
        self.assertEqual(len(self.panel.items), 1)
        self.item = self.panel.items[0]
        self.first = eventually(lambda: self.session.mapped_windows(), what="the first window")[0]
        self.session.wait_for_request("/admin/")

    def windows(self):
        """The shell's top-level windows as {X id: shown}."""
        return {w["window"].id: w["mapped"] for w in self.session.top_windows()}

    def wait_for_windows(self, expected, what):
        eventually(lambda: self.windows() == expected, what=what)

    def hide_the_only_window(self):
        self.assertEqual(self.windows(), {self.first["window"].id: True})
        self.session.close_window(self.first["window"])
        self.wait_for_windows({self.first["window"].id: False}, "the last window to hide")

    def test_registers_as_the_main_item_with_the_product_name(self):
        self.assertTrue(self.item.startswith("org.kde.StatusNotifierItem-"), self.item)
        self.assertEqual(self.panel.prop(self.item, "Id"), "main")
        self.assertEqual(self.panel.prop(self.item, "Title"), "Ostrel")
        self.assertEqual(self.panel.prop(self.item, "ToolTip")[2], "Ostrel")
        self.assertFalse(self.panel.prop(self.item, "ItemIsMenu"))
        (width, height, argb), = self.panel.prop(self.item, "IconPixmap")
        self.assertEqual(len(argb), width * height * 4)
        self.assertGreater(width, 0)

    def test_menu_shows_new_window_open_separator_quit(self):
        entries = [(kind, label, enabled, visible)
                   for _, kind, label, enabled, visible in self.panel.menu(self.item)]
        self.assertEqual(entries, [("standard", "New Window", True, True),
                                   ("standard", "Open Ostrel", True, True),
                                   ("separator", "", True, True),
                                   ("standard", "Quit", True, True)])

    def test_activate_and_open_bring_the_hidden_window_back(self):
        window = self.first["window"]
        ways_back = {"Activate": lambda: self.panel.activate(self.item),
                     "Open Ostrel": lambda: self.panel.choose(self.item, "Open Ostrel")}
        for way, act in ways_back.items():
            with self.subTest(way):
                self.hide_the_only_window()
                act()
                self.wait_for_windows({window.id: True}, "the same window to come back")
                eventually(lambda: self.session.focused_window() == window.id,
                           what="focus on the window")
        self.assertEqual(self.session.count_requests("/admin/"), 1, "the page it had")

    def test_new_window_opens_another_while_the_hidden_one_stays_hidden(self):
        self.hide_the_only_window()
        self.panel.choose(self.item, "New Window")
        hidden = self.first["window"].id
        eventually(lambda: [shown for wid, shown in self.windows().items() if wid != hidden]
                   == [True], what="a second window, shown")
        eventually(lambda: self.session.count_requests("/admin/") == 2,
                   what="the new window to load the start page")
        never_within(lambda: self.windows()[hidden], 1.0, what="the hidden window showed")

    def test_quit_ends_the_shell_with_status_zero_while_windows_are_open(self):
        self.panel.choose(self.item, "New Window")
        eventually(lambda: list(self.windows().values()) == [True, True], what="two windows")
        self.panel.choose(self.item, "Quit")
        self.assertEqual(self.shell.wait(timeout=30), 0, self.shell.err_path.read_text())
        self.assertEqual(self.shell.err_path.read_text(), "")


class TrayWithoutWatcher(unittest.TestCase):
    def test_runs_without_a_watcher_and_registers_when_one_starts(self):
        session = Session()
        self.addCleanup(session.close)
        shell = session.start_shell()
        eventually(lambda: session.mapped_windows(), what="the first window")
        line = ("[Ostrel Desktop] no StatusNotifierWatcher on the session bus: the tray icon is "
                "shown once one starts\n")
        eventually(lambda: line in shell.out_path.read_text(), what="the line about the tray")
        self.assertEqual(shell.out_path.read_text().count(line), 1)

        panel = Panel(session.bus_address)
        self.addCleanup(panel.close)
        panel.wait(lambda: panel.items, "the tray icon to register")
        self.assertEqual(panel.prop(panel.items[0], "Id"), "main")
        self.assertIsNone(shell.poll())
        self.assertEqual(shell.err_path.read_text(), "")


if __name__ == "__main__":
    main()
