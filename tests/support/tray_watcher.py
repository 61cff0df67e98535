"""A fake StatusNotifierWatcher (python3-dbusmock) on the session bus, and
reading the tray item and its menu back the way a panel would.

Shared by the GUI tests of the companion window and the end-to-end tests
of the real program. The expected labels come from the translation bundle
named by LUMIVARE_TRANSLATION_BUNDLE.
"""

import json
import os
import subprocess
import time

import dbus

from test_time import scaled

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
TRAY_ID = "lumivare"

# (id, English label, ends with an ellipsis); None for a separator.
MENU_ROWS = [
    ("activity", "Show Lumivare", False),
    ("record", "Record audio", True),
    ("upload", "Upload documents", True),
    ("ask", "Ask Lumivare", True),
    ("hide", "Hide companion", False),
    None,
    ("settings", "Settings", True),
    ("about", "About Lumivare", False),
    ("check-updates", "Check for updates", True),
    None,
    ("quit", "Quit Lumivare", False),
]


def wait_until(predicate, what, timeout=30.0):
    deadline = time.monotonic() + scaled(timeout)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def expected_labels(locale):
    """The labels the menu must show: the bundle's translation when usable,
    else the English text, then the ellipsis where the item asks for more."""
    with open(os.environ["LUMIVARE_TRANSLATION_BUNDLE"], encoding="utf-8") as bundle:
        messages = json.load(bundle)["catalogs"].get(locale, {}).get("messages", {})
    labels = []
    for row in MENU_ROWS:
        if row is None:
            labels.append(None)
            continue
        _, english, ellipsis = row
        label = messages.get(english)
        if not isinstance(label, str) or not label or len(label) > 500 or any(c in label for c in "\n\r\0"):
            label = english
        labels.append(label + ("\u2026" if ellipsis else ""))
    return labels


class FakeWatcher:
    """The watcher process and a bus connection to look at what registers."""

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", WATCHER,
                                         "/StatusNotifierWatcher", WATCHER],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = dbus.SessionBus()
        wait_until(lambda: self.bus.name_has_owner(WATCHER), "the fake watcher")
        mock = dbus.Interface(self.bus.get_object(WATCHER, "/StatusNotifierWatcher"), "org.freedesktop.DBus.Mock")
        mock.AddMethod(WATCHER, "RegisterStatusNotifierItem", "s", "", "")
        mock.AddMethod(WATCHER, "RegisterStatusNotifierHost", "s", "", "")
        mock.AddProperties(WATCHER, {
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
        })
        self.mock = mock
        self.bus_daemon = dbus.Interface(self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                         "org.freedesktop.DBus")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)

    def forget_items(self):
        """Drops the registrations seen so far, so that the next lookup finds
        only an item registered after this call."""
        self.mock.ClearCalls()

    def connection_pid(self, name):
        try:
            return int(self.bus_daemon.GetConnectionUnixProcessID(name))
        except dbus.DBusException:
            return None

    def find_tray_item(self, pid=None):
        """(properties interface, bus name) of the registered item with our
        tray id, or None; with pid, only an item of that process (other
        connections are not asked, so a busy one cannot hold the lookup up)."""
        for name in self.bus.list_names():
            if not name.startswith(":"):
                continue
            if pid is not None and self.connection_pid(name) != pid:
                continue
            for call in self.mock.GetMethodCalls("RegisterStatusNotifierItem"):
                path = str(call[1][0])
                if not path.startswith("/"):
                    continue
                try:
                    properties = dbus.Interface(self.bus.get_object(name, path), "org.freedesktop.DBus.Properties")
                    if properties.Get(ITEM, "Id") == TRAY_ID:
                        return properties, name
                except dbus.DBusException:
                    pass
        return None

    def tray_item(self, pid=None, timeout=30.0):
        return wait_until(lambda: self.find_tray_item(pid), "the tray item to register", timeout)

    def menu_entries(self, pid=None):
        """(label, shortcut) of each visible entry; None for a separator."""
        properties, name = self.tray_item(pid)
        menu = dbus.Interface(self.bus.get_object(name, properties.Get(ITEM, "Menu")), MENU)
        _, (_, _, children) = menu.GetLayout(0, -1, ["label", "type", "visible", "shortcut"])
        entries = []
        for child in children:
            _, props, _ = child
            if not props.get("visible", True):
                continue
            if props.get("type") == "separator":
                entries.append(None)
                continue
            shortcut = [[str(key) for key in keys] for keys in props.get("shortcut", [])]
            entries.append((str(props.get("label", "")), shortcut))
        return entries

    def menu_labels(self, pid=None):
        return [entry and entry[0] for entry in self.menu_entries(pid)]

    def click(self, label, pid=None):
        """Activates the visible entry with `label`, as a panel does when it
        is clicked."""
        properties, name = self.tray_item(pid)
        menu = dbus.Interface(self.bus.get_object(name, properties.Get(ITEM, "Menu")), MENU)
        _, (_, _, children) = menu.GetLayout(0, -1, ["label", "visible"])
        for identifier, props, _ in children:
            if props.get("visible", True) and str(props.get("label", "")) == label:
                # An entry that ends the program may end it before it answers.
                menu.Event(identifier, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                           ignore_reply=True)
                return
        raise AssertionError("no menu entry " + label)
