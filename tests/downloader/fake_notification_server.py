#!/usr/bin/python3
"""A fake desktop notification server for tests.

Owns org.freedesktop.Notifications on the session bus named by DBUS_SESSION_BUS_ADDRESS, writes
"ready" to stdout once the name is owned, and appends each notification it receives to the file
given as its first argument as one JSON line {"summary": ..., "body": ..., "app_icon": ...,
"hints": {text hints}}. A second argument, when
given, is the comma-separated list of capabilities it reports (else "body").
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""

log_path = sys.argv[1]
capabilities = sys.argv[2].split(",") if len(sys.argv) > 2 else ["body"]
next_id = [0]


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1.0", "1.2")))
    elif method == "Notify":
        _app, _replaces, icon, summary, body, _actions, hints = params.unpack()[:7]
        texts = {key: value for key, value in hints.items() if isinstance(value, str)}
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"summary": summary, "body": body, "app_icon": icon, "hints": texts}) + "\n")
        next_id[0] += 1
        invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
    else:
        invocation.return_value(None)


def on_bus(connection, _name):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)


def on_name(_connection, _name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *_: sys.exit(1))
GLib.MainLoop().run()
