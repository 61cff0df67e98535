#!/usr/bin/python3
"""Screenshots of the real program (a test build) for looking at: the
sign-in screen, Settings, About and the compact form in six locales and
both themes, signed in against the scripted fake service.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 web_screenshots.py <lumivare> <e2e_scenario_service> <folder>

Not a test: `make screenshots` runs it and leaves the PNG files in the folder.
"""

import base64
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_e2e  # noqa: E402
from web_e2e import PASSWORD, WebScenario, catalog  # noqa: E402
from webdriver import WebDriverError, wait_until  # noqa: E402

LOCALES = os.environ.get("SCREENSHOT_LOCALES", "en-US,es-ES,fr-FR,de-DE,hi-IN,ar-SA").split(",")
FOLDER = ""


class Screenshots(WebScenario):
    def shoot(self, name):
        self.page("return document.fonts.ready.then(() => true)")
        time.sleep(0.4)
        with open(os.path.join(FOLDER, f"{name}.png"), "wb") as image:
            image.write(base64.b64decode(self.session.command("GET", "/screenshot")))

    def set_preferences(self, locale, theme, compact=False):
        self.session.execute_async(
            "const [locale, theme, compact, done] = arguments;"
            "window.__LUMIVARE_INTERNALS__.invoke('desktop_set_preferences', {preferences: {locale, theme,"
            " pinned: false, compact, launchAtLogin: false,"
            " notifications: {meetingReminders: true, captureFinished: true, attention: true}}})"
            ".then(() => done(true), (e) => done(e));",
            locale, theme, compact,
        )
        self.page("setTimeout(() => location.reload(), 0)")
        time.sleep(0.5)

        def reloaded():
            try:
                return self.page("return document.querySelector('.app-footer') !== null && !window.__e2e")
            except WebDriverError:
                return False

        wait_until(reloaded, what="the page after reload")
        self.session.execute(web_e2e.HELPERS)

    def test_scenario(self):
        self.start_program("en_US")
        for locale in LOCALES:
            texts = catalog(locale)
            for theme in ("light", "dark"):
                tag = f"{locale}-{theme}"
                self.set_preferences(locale, theme)
                self.wait_for("return document.documentElement.lang === arguments[0]", "the locale", locale)
                self.shoot(f"real-sign-in-{tag}")
                self.click("[aria-label='%s']" % texts["Settings"])
                self.shoot(f"real-settings-signed-out-{tag}")
                self.click(".back-link")
                self.sign_in("ada@example.test", PASSWORD)
                self.signed_in_as("Analytical Engines")
                self.click("[aria-label='%s']" % texts["Settings"])
                self.wait_for("return document.querySelector('.account-summary') !== null", "the account card")
                self.shoot(f"real-settings-{tag}")
                self.click("[aria-haspopup=menu]")
                self.click(".menu-item", texts["Check for updates"])
                self.wait_for("return document.querySelector('.about-updates .notice') !== null", "the check")
                self.shoot(f"real-about-{tag}")
                self.click("[aria-label='%s']" % texts["Collapse companion"])
                self.wait_for("return window.innerHeight === 128", "the compact form")
                self.shoot(f"real-compact-{tag}")
                self.click("[aria-label='%s']" % texts["Expand companion"])
                self.wait_for("return window.innerHeight === 700", "the full form")
                self.sign_out_from_menu(texts)


if __name__ == "__main__":
    web_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    web_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    FOLDER = os.path.abspath(sys.argv.pop(1))
    os.makedirs(FOLDER, exist_ok=True)
    unittest.main(verbosity=2, defaultTest="Screenshots")
