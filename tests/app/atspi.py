"""What a screen reader gets from the real program: its AT-SPI tree and events.

Orca reads a GTK program through the accessibility bus of at-spi2-core. This
module starts that bus on the test's private session bus, finds the driven
program's application and its web document (WebKit's web process exposes the
page's tree beneath the view), reads roles, states, names, descriptions,
values and text the way a screen reader does, and records the events it
would hear.

    bus = atspi.AccessibilityBus(env)        # before the program starts
    env.pop("NO_AT_BRIDGE", None)           # the program must load its bridge
    ...start the program with env...
    reader = atspi.Reader()
    document = reader.web_document(program_pid)
    print(atspi.dump(document))
    with reader.listening() as heard:
        ...press a key...
        heard.wait_for(lambda e: e.kind == "object:state-changed:focused" and e.detail1 == 1)
    bus.stop()

Everything runs on the test's thread: events are delivered while `pump`
(or a wait) iterates the default GLib main context, so a test never sees a
callback from another thread.
"""

import os
import shutil
import subprocess
import sys
import time
from contextlib import contextmanager

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from test_time import scaled  # noqa: E402
from webdriver import end_process  # noqa: E402

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# What Orca listens to, and what the tests here read.
EVENT_KINDS = (
    "object:text-changed",
    "object:children-changed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:property-change:accessible-value",
    "object:value-changed",
    "object:state-changed",
    "object:announcement",
    "focus:",
)


def _session_bus(env):
    address = env.get("DBUS_SESSION_BUS_ADDRESS") or os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    if not address:
        raise AssertionError("no session bus: run the test inside dbus-run-session")
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


class AccessibilityBus:
    """at-spi2-core's accessibility bus on the session bus of `env`, with
    accessibility switched on (a screen reader's setting), as a desktop with
    Orca running has it. The registry daemon starts with it."""

    def __init__(self, env, timeout=20.0):
        if not os.path.exists(LAUNCHER):
            raise AssertionError(f"{LAUNCHER} is missing: install at-spi2-core")
        self.process = subprocess.Popen([LAUNCHER, "--launch-immediately"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.connection = _session_bus(env)
        deadline = time.monotonic() + scaled(timeout)
        while True:
            self.address = self._address()
            if self.address:
                break
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the accessibility bus did not start")
            time.sleep(0.05)
        for name in ("IsEnabled", "ScreenReaderEnabled"):
            self.connection.call_sync(
                "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                GLib.Variant("(ssv)", ("org.a11y.Status", name, GLib.Variant("b", True))),
                None, Gio.DBusCallFlags.NONE, 5000, None)
        # The reader of this process connects to the same bus.
        os.environ["AT_SPI_BUS_ADDRESS"] = self.address

    def _address(self):
        try:
            reply = self.connection.call_sync(
                "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NO_AUTO_START, 1000, None)
        except GLib.Error:
            return None
        return reply.unpack()[0] or None

    def stop(self):
        end_process(self.process)


def environment_for_program(env):
    """`env` with what lets the program expose its tree: the bridge allowed
    (the other end-to-end tests switch it off)."""
    env = dict(env)
    env.pop("NO_AT_BRIDGE", None)
    env.pop("GTK_A11Y", None)
    return env


# ---- reading ---------------------------------------------------------------

def role(accessible):
    return accessible.get_role_name()


def states(accessible):
    """The state names of `accessible`, as a set ("focused", "expandable", ...)."""
    state_set = accessible.get_state_set()
    return {Atspi.StateType(value).value_nick for value in state_set.get_states()}


def _safe(call, default=None):
    try:
        return call()
    except GLib.Error:
        return default


def text_of(accessible):
    """The whole text of its text interface, or None."""
    text = _safe(accessible.get_text_iface)
    if text is None:
        return None
    count = _safe(text.get_character_count, 0)
    return _safe(lambda: text.get_text(0, count))


def value_of(accessible):
    """(current value, its text) of the value interface, or None."""
    value = _safe(accessible.get_value_iface)
    if value is None:
        return None
    current = _safe(value.get_current_value)
    # The Value interface's own text is newer than some bridges; WebKit
    # gives aria-valuetext as the "valuetext" attribute as well.
    shown = _safe(lambda: Atspi.Value.get_text(value)) or attributes(accessible).get("valuetext")
    return current, shown


def attributes(accessible):
    return _safe(accessible.get_attributes, {}) or {}


def fresh(accessible):
    """`accessible` with the reader's cache of it dropped, so that what is
    read next comes from the program and not from an earlier answer."""
    _safe(accessible.clear_cache)
    return accessible


def children(accessible):
    count = _safe(accessible.get_child_count, 0)
    found = []
    for index in range(count):
        child = _safe(lambda: accessible.get_child_at_index(index))
        if child is not None:
            found.append(child)
    return found


def describe(accessible):
    """One line: role, "name", states, description, value, text, id."""
    fresh(accessible)
    parts = [role(accessible), repr(_safe(accessible.get_name, ""))]
    description = _safe(accessible.get_description, "")
    if description:
        parts.append(f"description={description!r}")
    parts.append("[" + " ".join(sorted(states(accessible) - {"enabled", "sensitive", "visible", "showing"})) + "]")
    value = value_of(accessible)
    if value is not None:
        parts.append(f"value={value!r}")
    text = text_of(accessible)
    if text and text.strip() and role(accessible) not in ("section", "paragraph", "document web"):
        parts.append(f"text={text[:60]!r}")
    attrs = attributes(accessible)
    if attrs.get("computed-role") and attrs["computed-role"].replace(" ", "") != role(accessible).replace(" ", ""):
        parts.append(f"({attrs['computed-role']})")
    if attrs.get("id"):
        parts.append(f"#{attrs['id']}")
    return " ".join(parts)


def walk(root, limit=20000):
    """Every accessible beneath `root` (itself first), depth first."""
    stack, seen = [root], 0
    while stack and seen < limit:
        node = stack.pop()
        seen += 1
        yield node
        stack.extend(reversed(children(node)))


def dump(root, depth=0, max_depth=60, visible_only=True):
    """The subtree as indented lines of `describe` (hidden parts left out
    when `visible_only`)."""
    lines = []

    def visit(node, level):
        if visible_only and level > 0 and "visible" not in states(node) and role(node) != "embedded":
            return
        lines.append("  " * level + describe(node))
        if level < max_depth:
            for child in children(node):
                visit(child, level + 1)

    visit(root, depth)
    return "\n".join(lines)


def within(node, ancestor):
    """Whether `node` is `ancestor` or lies beneath it."""
    while node is not None:
        if node == ancestor:
            return True
        node = _safe(node.get_parent)
    return False


def find_all(root, predicate):
    return [node for node in walk(root) if _safe(lambda: predicate(node), False)]


def find(root, predicate, what="an accessible", timeout=10.0, pump=None):
    """The first accessible beneath `root` for which `predicate` holds,
    waited for up to `timeout` (scaled) seconds."""
    deadline = time.monotonic() + scaled(timeout)
    while True:
        for node in walk(root):
            if _safe(lambda: predicate(node), False):
                return node
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} in the tree:\n{dump(root)}")
        (pump or _iterate)(0.1)


def named(role_name, name):
    """A predicate: this role with exactly this name (None: any name)."""
    return lambda node: role(node) == role_name and (name is None or node.get_name() == name)


def with_id(element_id):
    """A predicate: the element with this HTML id."""
    return lambda node: attributes(node).get("id") == element_id


def _iterate(seconds):
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= deadline:
            return
        time.sleep(0.01)


class Heard:
    """One event as a screen reader gets it."""

    __slots__ = ("kind", "detail1", "detail2", "data", "role", "name", "element_id", "source", "live",
                 "child_role", "child_live")

    def __init__(self, event):
        self.kind = event.type
        self.detail1 = event.detail1
        self.detail2 = event.detail2
        data = event.any_data
        self.child_role = self.child_live = None
        if isinstance(data, Atspi.Accessible):
            self.child_role = _safe(data.get_role_name, "?")
            self.child_live = attributes(data).get("container-live")
            data = f"<{self.child_role} {_safe(data.get_name, '')!r}>"
        self.data = data
        self.source = event.source
        self.role = _safe(event.source.get_role_name, "?")
        self.name = _safe(event.source.get_name, "")
        source_attributes = attributes(event.source)
        self.element_id = source_attributes.get("id")
        self.live = source_attributes.get("container-live")

    def __repr__(self):
        where = f" #{self.element_id}" if self.element_id else ""
        return f"{self.kind}({self.detail1},{self.detail2}) {self.role} {self.name!r}{where} {self.data!r}"


SPOKEN_LIVE = ("polite", "assertive")


def live_addition(event):
    """Whether a screen reader speaks `event` as something new in a live
    region: content added inside a polite or assertive region, or an alert
    that appears."""
    if isinstance(event, str):
        return False
    if event.kind.startswith("object:text-changed:insert"):
        return event.live in SPOKEN_LIVE
    if event.kind.startswith("object:children-changed:add"):
        return (event.live in SPOKEN_LIVE or event.child_live in SPOKEN_LIVE
                or event.child_role in ("notification", "alert"))
    return False


def reading(accessible):
    """What a screen reader has of `accessible` when it lands on it: its
    name, description, text and value text, as one dict."""
    value = value_of(accessible)
    return {
        "role": role(accessible),
        "name": _safe(accessible.get_name, ""),
        "description": _safe(accessible.get_description, ""),
        "text": text_of(accessible),
        "value": value[1] if value else None,
        "states": states(accessible),
    }


def spoken(accessible):
    """The words of `reading` in the order a screen reader says them."""
    heard = reading(accessible)
    return " ".join(part for part in (heard["name"], heard["text"], heard["value"], heard["description"]) if part)


class Listener:
    """The events of `kinds` from every application, in arrival order."""

    def __init__(self, kinds=EVENT_KINDS):
        self.events = []
        self._listener = Atspi.EventListener.new(self._heard)
        self.kinds = kinds
        for kind in kinds:
            self._listener.register(kind)

    def _heard(self, event):
        # An exception must not escape into libatspi's C callback.
        try:
            self.events.append(Heard(event))
        except Exception as error:  # noqa: BLE001
            self.events.append(f"unreadable event: {error}")

    def pump(self, seconds=0.0):
        _iterate(seconds)

    def clear(self):
        self.pump()
        self.events.clear()

    def matching(self, predicate):
        return [event for event in self.events if not isinstance(event, str) and predicate(event)]

    def wait_for(self, predicate, what="an event", timeout=10.0):
        """The first recorded event for which `predicate` holds, waiting up
        to `timeout` (scaled) seconds for it."""
        deadline = time.monotonic() + scaled(timeout)
        while True:
            self.pump()
            found = self.matching(predicate)
            if found:
                return found[0]
            if time.monotonic() > deadline:
                heard = "\n".join(map(repr, self.events[-40:]))
                raise AssertionError(f"timed out waiting for {what}; heard:\n{heard}")
            time.sleep(0.02)

    def stop(self):
        for kind in self.kinds:
            _safe(lambda: self._listener.deregister(kind))


class Reader:
    """The desktop as a screen reader sees it."""

    def __init__(self):
        Atspi.init()
        self.desktop = Atspi.get_desktop(0)

    def pump(self, seconds=0.0):
        _iterate(seconds)

    def applications(self):
        return children(fresh(self.desktop))

    def application(self, pid, timeout=30.0):
        """The application of process `pid`."""
        deadline = time.monotonic() + scaled(timeout)
        while True:
            for app in self.applications():
                if _safe(app.get_process_id) == pid:
                    return app
            if time.monotonic() > deadline:
                names = [(_safe(a.get_name), _safe(a.get_process_id)) for a in self.applications()]
                raise AssertionError(f"process {pid} is not on the accessibility bus: {names}")
            self.pump(0.1)

    def web_document(self, pid, timeout=30.0):
        """The page's document of the program `pid` (role "document web"),
        beneath its window and view."""
        app = self.application(pid, timeout)
        deadline = time.monotonic() + scaled(timeout)
        while True:
            documents = [node for node in walk(app) if role(node) == "document web"]
            if documents:
                return documents[0]
            if time.monotonic() > deadline:
                raise AssertionError(f"no web document in the program's tree:\n{dump(app, visible_only=False)}")
            self.pump(0.2)

    def as_screen_reader(self, read):
        """What `read()` answers when it runs inside libatspi's own event
        loop, as a screen reader's reads do: libatspi then keeps what it
        was told (names, descriptions, states, children) until an event
        from the program says it changed. A name the page changes without
        an event is read as it was."""
        answer = []

        def run():
            try:
                answer.append(read())
            except Exception as error:  # noqa: BLE001 (handed back below, not into C)
                answer.append(error)
            finally:
                Atspi.event_quit()
            return False

        GLib.idle_add(run)
        Atspi.event_main()
        if isinstance(answer[0], Exception):
            raise answer[0]
        return answer[0]

    def focused(self, root):
        """The accessible beneath `root` that has the focus, or None."""
        for node in walk(fresh(root)):
            if "focused" in states(fresh(node)):
                return node
        return None

    @contextmanager
    def listening(self, kinds=EVENT_KINDS):
        listener = Listener(kinds)
        try:
            yield listener
        finally:
            listener.stop()


def available():
    """Whether at-spi2-core and its introspection data are installed."""
    return os.path.exists(LAUNCHER) and shutil.which("dbus-daemon") is not None
