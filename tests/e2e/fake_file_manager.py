"""A file manager on a private session bus, for tests: owns org.freedesktop.FileManager1 and
records every ShowItems call (the URIs and the start-up id) it answers. Runs its own GLib main
loop on a thread; `close` gives the name up. Needs python3-gi: run with /usr/bin/python3.
"""

import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>
"""


class FakeFileManager:
    def __init__(self, bus_address):
        self._lock = threading.Lock()
        self._calls = []
        self._error = None
        self._ready = threading.Event()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._thread = threading.Thread(target=self._run, args=(bus_address,), daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self._error:
            raise RuntimeError("file manager did not start: %s" % self._error)

    def calls(self):
        """[(method, uris, startup_id)] in the order they came."""
        with self._lock:
            return list(self._calls)

    def close(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
        self._thread.join(5)

    def _run(self, bus_address):
        self._context.push_thread_default()
        try:
            self._connection = Gio.DBusConnection.new_for_address_sync(
                bus_address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
            self._connection.register_object(PATH, info, self._on_call, None, None)
            reply = self._connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                Gio.DBusCallFlags.NONE, -1, None)
            if reply.unpack()[0] != 1:
                raise RuntimeError("could not own " + NAME)
        except Exception as error:  # reported to the constructor
            self._error = error
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        self._connection.close_sync(None)
        self._context.pop_thread_default()

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        uris, startup_id = params.unpack()
        with self._lock:
            self._calls.append((method, list(uris), startup_id))
        invocation.return_value(None)
