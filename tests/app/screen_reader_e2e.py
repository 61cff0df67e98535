#!/usr/bin/python3
"""What a screen reader gets from the real program (a test build), read as
Orca reads it: through the AT-SPI tree that WebKitGTK exposes on the
accessibility bus, and the events it sends.

Signed in against the scripted fake service, with a recording running from
a piped ALSA device, in English and then in Arabic: the roles and states of
the disclosures, dialogs and select triggers, the header's landmark, the
names a screen reader holds after the page changes them (a select's choice,
the Activity tab's count, the recording strip's clock, the ongoing strip,
the player's slider), where the focus is after a choice made with the
keyboard, and that a view shown again speaks nothing it said before.

A screen reader keeps what libatspi was told about each object (its name
among it) until an event says it changed; what it "reads" here is read the
same way, inside libatspi's event loop (`Reader.as_screen_reader`).

    xvfb-run -a dbus-run-session -- /usr/bin/python3 screen_reader_e2e.py <lumivare> <e2e_scenario_service>
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi  # noqa: E402
import record_e2e  # noqa: E402
import web_e2e  # noqa: E402
from webdriver import wait_until  # noqa: E402

KEYS = {"space": "\ue00d", "down": "\ue015", "enter": "\ue007", "escape": "\ue00c"}
CLOCK = re.compile(r"\d+:\d\d")
DIGITS = re.compile(r"\d+")


def words(language):
    """The page's words in `language` ("en-US": the catalog's own keys)."""
    if language == "en-US":
        return lambda text: text
    catalog = web_e2e.catalog(language)
    return lambda text: catalog[text]


class ScreenReaderInTheProgram(record_e2e.RecordInTheProgram):
    # Only this file's scenarios run here.
    test_record_a_tone_play_it_back_and_upload_it = None
    test_the_page_reads_the_whole_listing = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = atspi.AccessibilityBus(cls.home.env)
        cls.home.env = atspi.environment_for_program(cls.home.env)
        cls.reader = atspi.Reader()
        # Registered before the program starts: its web process takes the
        # listeners it finds when it connects to the bus.
        cls.heard = atspi.Listener()
        cls.doc = None

    @classmethod
    def tearDownClass(cls):
        cls.heard.stop()
        super().tearDownClass()
        cls.bus.stop()

    # ---- the program and its tree -------------------------------------

    def open_program(self, language):
        self.start_program(language)
        self.wait_for("return !!document.querySelector('.workspace-band, input[type=email]')",
                      "the sign-in form or the signed-in workspace")
        if self.page("return document.querySelector('.workspace-band') === null"):
            self.sign_in("ada@example.test", web_e2e.PASSWORD)
        self.wait_for("return document.querySelector('.workspace-band') !== null", "the signed-in workspace")
        type(self).doc = self.reader.web_document(self.session.program_pid())

    def node(self, predicate, what, timeout=15.0):
        """The visible accessible of the page for which `predicate` holds."""
        def shown(node):
            return "visible" in atspi.states(node) and predicate(node)
        return atspi.find(self.doc, shown, what=what, timeout=timeout, pump=self.heard.pump)

    def by_id(self, element_id, timeout=15.0):
        return self.node(atspi.with_id(element_id), f"#{element_id}", timeout)

    def starting_with(self, prefix, roles=None, timeout=15.0):
        def matches(node):
            return node.get_name().startswith(prefix) and (roles is None or atspi.role(node) in roles)
        return self.node(matches, f"{roles or 'an accessible'} named {prefix!r}…", timeout)

    def cached(self, read):
        """`read()` as a screen reader reads: from what libatspi was told."""
        return self.reader.as_screen_reader(read)

    def read_until(self, read, good, what, timeout=10.0):
        """Reads as a screen reader until `good(reading)` holds: the
        program's events may come a moment after the page has changed."""
        last = []

        def settled():
            self.heard.pump()
            last[:] = [self.cached(read)]
            return good(last[0])
        try:
            wait_until(settled, timeout=timeout, interval=0.1, what=what)
        except AssertionError:
            raise AssertionError(f"read {last[0]!r}, waiting for {what}") from None

    def show_tab(self, label):
        """Clicks the tab whose text begins with `label` (the Activity tab
        also shows its count)."""
        self.assertTrue(self.page("const tab = Array.from(document.querySelectorAll('.primary-tabs .tab'))"
                                  ".find((t) => t.textContent.trim().startsWith(arguments[0]));"
                                  " if (tab) tab.click(); return !!tab;", label), label)

    def keys(self, *names):
        actions = []
        for name in names:
            actions += [{"type": "keyDown", "value": KEYS[name]}, {"type": "keyUp", "value": KEYS[name]}]
        self.session.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.session.command("DELETE", "/actions")

    def press_through_reader(self, accessible):
        """Presses `accessible` the way a screen reader's user does: by its
        default action."""
        action = accessible.get_action_iface()
        self.assertIsNotNone(action, atspi.describe(accessible))
        self.assertTrue(action.do_action(0), atspi.describe(accessible))

    def wait_for_event(self, predicate, what, timeout=15.0):
        return self.heard.wait_for(predicate, what=what, timeout=timeout)

    def focused_on(self, element_id, timeout=10.0):
        """Waits until the page's focus and the reader's focused object are
        the element `element_id`."""
        def there():
            if self.page("return document.activeElement?.id ?? ''") != element_id:
                return False
            return "focused" in atspi.states(atspi.fresh(self.by_id(element_id, timeout=1)))
        try:
            wait_until(there, timeout=timeout, what=f"the focus on #{element_id}")
        except AssertionError:
            active = self.page("return document.activeElement?.outerHTML.slice(0, 120) ?? null")
            focus = [event for event in self.heard.events if not isinstance(event, str)
                     and event.kind == "object:state-changed:focused" and event.detail1 == 1][-3:]
            raise AssertionError(f"the focus is not on #{element_id}: page {active}, reader {focus}") from None

    # ---- what each part must expose -------------------------------------

    def check_banner(self):
        """The header is a banner landmark of its own, outside main."""
        landmarks = atspi.find_all(self.doc, lambda node: atspi.role(node) == "landmark")
        banners = [node for node in landmarks if atspi.attributes(node).get("computed-role") == "banner"]
        self.assertTrue(banners, [atspi.describe(node) for node in landmarks])
        for banner in banners:
            parent = banner.get_parent()
            while parent is not None and atspi.role(parent) != "document web":
                self.assertNotEqual(atspi.attributes(parent).get("computed-role"), "main",
                                    "the banner lies inside main")
                parent = parent.get_parent()

    def check_select_role(self, say):
        """The Theme select is a combo box that is not editable text, and its
        description does not say the choice again."""
        self.click(f"[aria-label='{say('Settings')}']")
        self.wait_for("return document.querySelector('#theme') !== null", "Settings")
        trigger = self.by_id("theme")
        self.assertEqual(atspi.role(trigger), "combo box", atspi.describe(trigger))
        self.assertNotIn("editable", atspi.states(trigger), atspi.describe(trigger))
        self.assertNotIn("selectable-text", atspi.states(trigger), atspi.describe(trigger))
        shown = self.page("return document.querySelector('#theme').textContent.trim()")
        self.assertNotIn(shown, trigger.get_description() or "", atspi.describe(trigger))

    def choose_next_theme(self):
        """Chooses the theme after the shown one with the keyboard (Space,
        an arrow, Enter) on the focused trigger; answers what a screen
        reader read on it before, and the choices before and after."""
        self.page("document.querySelector('#theme').focus()")
        self.focused_on("theme")
        before = self.page("return document.querySelector('#theme').textContent.trim()")
        read_before = self.cached(lambda: atspi.spoken(self.by_id("theme")))
        self.keys("space")
        self.wait_for("return document.querySelectorAll('[role=option]').length > 1", "the open list")
        labels = self.page("return Array.from(document.querySelectorAll('[role=option]'), (o) => o.textContent.trim())")
        after = labels[(labels.index(before) + 1) % len(labels)]
        self.keys("down", "enter")
        self.wait_for("return document.querySelector('#theme').textContent.trim() === arguments[0]"
                      " && !document.querySelector('#theme').disabled", f"the chosen {after}", after)
        self.wait_for("return document.querySelector('[role=option]') === null", "the closed list")
        return read_before, before, after

    def check_focus_after_choice(self):
        """The focus stays on the trigger once the choice is saved."""
        self.focused_on("theme")

    def check_choice_read(self, read_before, before, after):
        """Back on the trigger, a screen reader reads the new choice."""
        self.assertIn(before, read_before)
        self.read_until(lambda: atspi.spoken(atspi.find(self.doc, atspi.with_id("theme"), timeout=0)),
                        lambda read: after in read and before not in read,
                        f"the choice {after!r} and not {before!r}, read before the choice as {read_before!r}")

    def check_select(self, say):
        self.part("select role", self.check_select_role, say)
        chosen = self.choose_next_theme()
        self.part("focus after a choice", self.check_focus_after_choice)
        self.part("choice read after a choice", self.check_choice_read, *chosen)

    def check_disclosure(self, name):
        """`name` is a button that says whether its region is open, and says
        it again when it opens."""
        button = self.starting_with(name)
        self.assertEqual(atspi.role(button), "push button", atspi.describe(button))
        self.assertIn("expandable", atspi.states(button), atspi.describe(button))
        self.assertNotIn("expanded", atspi.states(button), atspi.describe(button))
        self.heard.clear()
        self.press_through_reader(button)
        self.wait_for_event(lambda event: event.kind == "object:state-changed:expanded" and event.detail1 == 1
                            and event.name.startswith(name), f"{name} expanded")
        self.assertIn("expanded", atspi.states(atspi.fresh(button)), atspi.describe(button))
        controlled = [relation for relation in button.get_relation_set()
                      if relation.get_relation_type() == atspi.Atspi.RelationType.CONTROLLER_FOR]
        self.assertTrue(controlled, f"{name} names no region it controls")

    def check_modal(self, what):
        """The open dialog is modal to a screen reader."""
        dialog = self.node(lambda node: atspi.role(node) == "dialog", f"the {what} dialog")
        wait_until(lambda: "modal" in atspi.states(atspi.fresh(dialog)), timeout=10,
                   what=f"the {what} dialog modal: {atspi.describe(dialog)}")

    def close_dialog(self):
        self.keys("escape")
        self.wait_for("return document.querySelector('[role=dialog]') === null", "the closed dialog")

    def badge_count(self):
        """The numbers the Activity tab's badge shows, from its text
        pieces (the figure, and the words a screen reader may get)."""
        text = self.page(
            "const badge = document.querySelector('.tab-live-badge'); if (!badge) return '';"
            " const walker = document.createTreeWalker(badge, NodeFilter.SHOW_TEXT); const pieces = [];"
            " while (walker.nextNode()) pieces.push(walker.currentNode.data); return pieces.join(' ');")
        return set(DIGITS.findall(text))

    def check_counted_tab(self, say):
        """The Activity tab's count, read where a screen reader read it
        before, is the count the page shows."""
        def tab():
            return atspi.find(self.doc, lambda node: atspi.role(node) == "push button"
                              and node.get_name().startswith(say("Activity")), timeout=0)
        self.show_tab(say("Activity"))
        shown = self.badge_count()
        first = self.cached(lambda: atspi.spoken(tab()))
        self.assertEqual(self.tell_service("second-meeting"), "ok")
        self.click(f"[aria-label='{say('Refresh activity')}']")
        now = wait_until(lambda: (self.badge_count() - shown) and self.badge_count(), what="the new count")
        self.assertEqual(len(now), 1, now)
        self.read_until(lambda: atspi.spoken(tab()), lambda read: set(DIGITS.findall(read)) == now,
                        f"the count {now}, read first as {first!r}")

    def check_recording_strip(self):
        """The strip back to the running recording reads no clock that the
        page no longer shows."""
        def strip():
            return atspi.find(self.doc, lambda node: atspi.role(node) == "push button"
                              and node.get_name().startswith("Recording audio"), timeout=0)
        self.starting_with("Recording audio", roles=("push button",))
        first_time = self.text_of(".local-record-strip-time")
        first = self.cached(lambda: atspi.spoken(strip()))
        self.wait_for("return document.querySelector('.local-record-strip-time')?.textContent !== arguments[0]",
                      "the strip's clock moving on", first_time)
        # The clock moves on while it is read: what is read may hold the
        # time shown just before or after the reading, no older one.
        def current(read):
            shown = self.text_of(".local-record-strip-time")
            fits = set(CLOCK.findall(read)) <= {shown, seen[0]}
            seen[0] = shown
            return fits

        seen = [self.text_of(".local-record-strip-time")]
        self.read_until(lambda: atspi.spoken(strip()), current,
                        f"no clock but the strip's own, read first as {first!r}")

    def check_views_shown_again(self, say):
        """Activity and Ask, each shown again, speak nothing they said before:
        Activity with its notice that the assistants are unavailable, Ask
        with its conversation log."""
        self.assertEqual(self.tell_service("assistants-off"), "ok")
        self.show_tab(say("Activity"))
        self.click(f"[aria-label='{say('Refresh activity')}']")
        self.wait_for("return __e2e.notices().includes(arguments[0])", "the assistants' notice",
                      say("Meeting assistants are currently unavailable."))
        for view in ("Activity", "Ask"):
            self.show_tab(say(view))
            self.wait_for(f"return !document.querySelector('[data-view={view.lower()}]').hidden", view)
        self.heard.pump(1.0)
        for view, other in (("Activity", "Ask"), ("Ask", "Activity")):
            self.show_tab(say(other))
            self.wait_for(f"return !document.querySelector('[data-view={other.lower()}]').hidden", other)
            self.heard.pump(0.5)
            self.heard.clear()
            self.show_tab(say(view))
            section = self.node(lambda node: atspi.attributes(node).get("computed-role") == "region"
                                and node.get_name() == say(view), f"the {view} view")
            self.assertTrue(atspi.children(section))
            # What the view's return brings arrives at once; a second more
            # shows that nothing follows it.
            self.heard.pump(1.0)
            spoken = [event for event in self.heard.events
                      if atspi.live_addition(event) and atspi.within(event.source, section)]
            self.assertEqual(spoken, [], f"{view} shown again")

    def check_ongoing_strip(self, say):
        """On Upload, the ongoing strip's name begins with what it shows: the
        first meeting, its state and how many more there are."""
        self.show_tab(say("Upload"))
        self.wait_for("return document.querySelector('.ongoing-strip')?.innerText.includes('+')",
                      "the ongoing strip of more than one meeting")
        shown = " ".join(self.page("return document.querySelector('.ongoing-strip').innerText").split())
        strip = self.starting_with(shown.split()[0], roles=("push button",))
        name = " ".join(strip.get_name().split())
        self.assertTrue(name.startswith(shown), f"{name!r} does not begin with {shown!r}")

    def check_player(self, say):
        """The saved recording's player: every slider named, one with the
        position and duration as its value."""
        sliders = []

        def found():
            sliders[:] = [node for node in atspi.find_all(self.doc, lambda node: atspi.role(node) == "slider")
                          if "visible" in atspi.states(node)]
            return sliders
        wait_until(found, timeout=20, what="the player's slider")
        for slider in sliders:
            self.assertTrue(slider.get_name(), atspi.describe(slider))
        named = [slider for slider in sliders if slider.get_name() == say("Saved recording playback")]
        self.assertTrue(named, [atspi.describe(slider) for slider in sliders])
        value = atspi.value_of(named[0])
        self.assertRegex((value or (None, ""))[1] or "", r"\d+:\d\d.*\d+:\d\d", atspi.describe(named[0]))

    # ---- the scenarios ---------------------------------------------------

    def part(self, what, check, *args):
        """Runs one check as its own subtest, so that one part that fails
        does not hide how the others fare."""
        with self.subTest(what):
            check(*args)

    def test_1_in_english(self):
        say = words("en-US")
        self.open_program("en_US")
        self.part("banner", self.check_banner)
        self.check_select(say)

        self.click(f"[aria-label='{say('Settings')}']")
        self.click("button", say("About Lumivare"))
        self.part("build details disclosure", self.check_disclosure, say("Build details"))

        # The dialogs: sending the assistant, the meeting it opens, the
        # Ask view's scope.
        self.show_tab(say("Activity"))
        self.wait_for("return !__e2e.find('.capture-quick-actions button', 'Send assistant').disabled",
                      "an enabled Send assistant")
        self.click(".capture-quick-actions button", "Send assistant")
        self.part("modal send assistant", self.check_modal, "send assistant")
        self.page("__e2e.fill('#meeting-url', arguments[0])", "https://meet.google.com/abc-defg-hij")
        self.click(".check-row input")
        self.click(".dispatch-form button[type=submit]")
        self.wait_for("return document.querySelector('.meeting-detail') !== null", "the meeting's detail")
        self.part("modal meeting", self.check_modal, "meeting")
        self.close_dialog()
        self.show_tab(say("Ask"))
        self.click("#ask-current-scope")
        self.part("modal scope", self.check_modal, "scope")
        self.close_dialog()

        self.start_recording_from_menu()
        self.wait_for_timer(1)
        self.page("__e2e.fill('#local-record-marker', arguments[0])", "Tone")
        self.press("button[aria-label='Add marker']")
        self.wait_for("return __e2e.find('p', 'Saved markers: 1') !== undefined", "the marker")

        self.part("counted tab", self.check_counted_tab, say)
        self.part("recording strip", self.check_recording_strip)
        self.part("views shown again", self.check_views_shown_again, say)
        self.part("ongoing strip", self.check_ongoing_strip, say)

        self.open_running_recording()
        self.press("button", "Stop and save")
        self.wait_for("return document.querySelector('.local-record-review') !== null", "the saved recording's details")
        self.part("player", self.check_player, say)
        self.part("markers disclosure", self.check_disclosure, say("Markers"))
        # Deleting waits for the audio's optimization to end.
        self.press("button", say("Delete local copy"))
        self.part("modal delete", self.check_modal, "delete")
        self.close_dialog()

    def open_running_recording(self):
        self.click(".local-record-strip")
        self.wait_for("return document.querySelector('.local-record-view h1')?.textContent === 'Recording audio'",
                      "the running recording")

    def test_2_in_arabic(self):
        say = words("ar-SA")
        self.open_program("ar_SA")
        self.part("banner", self.check_banner)
        self.check_select(say)
        self.assertEqual(self.tell_service("second-meeting"), "ok")
        self.part("ongoing strip", self.check_ongoing_strip, say)


if __name__ == "__main__":
    web_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    web_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
