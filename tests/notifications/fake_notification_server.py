"""A desktop notification server on a private session bus, for tests.

Owns org.freedesktop.Notifications, answers GetCapabilities with what the test sets, records
every Notify call, and emits ActionInvoked itself (as the name owner, so clients accept it).
Runs its own GLib main loop on a thread. Needs python3-gi: run with /usr/bin/python3.
"""

import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


class FakeNotificationServer:
    def __init__(self, bus_address, capabilities=("body", "actions")):
        self.capabilities = list(capabilities)
        self._lock = threading.Lock()
        self._notes = []
        self._next_id = 1
        self._ready = threading.Event()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._thread = threading.Thread(target=self._run, args=(bus_address,), daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self._error:
            raise RuntimeError("notification server did not start: %s" % self._error)

    # --- what the test reads and does ---------------------------------------------------------
    def notifications(self):
        with self._lock:
            return list(self._notes)

    def invoke_action(self, notification_id, action="default"):
        done = threading.Event()

        def emit(*_):
            self._connection.emit_signal(None, PATH, NAME, "ActionInvoked",
                                         GLib.Variant("(us)", (notification_id, action)))
            self._connection.flush_sync(None)
            done.set()
            return False

        source = GLib.idle_source_new()
        source.set_callback(emit)
        source.attach(self._context)
        done.wait(5)

    def close(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
        self._thread.join(5)

    # --- the server ----------------------------------------------------------------------------
    def _run(self, bus_address):
        self._error = None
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
        self._context.pop_thread_default()

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (list(self.capabilities),)))
        elif method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            with self._lock:
                nid = replaces or self._next_id
                self._next_id += 1
                self._notes.append({"id": nid, "app_name": app_name, "summary": summary,
                                    "body": body, "actions": list(actions), "hints": hints})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "ostrel-tests", "1", "1.2")))
        else:
            invocation.return_value(None)
