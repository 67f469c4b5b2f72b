#!/usr/bin/python3
"""The phone beside make demo's tour. For each step, in order, it waits for
a screenshot matching the step's pattern, reads the code off it with zbar and
opens what it says in headless Chromium:

  confirm=GLOB  a QR sign-in code: confirms on the sign-in page (without an
                account, or with --name and --password); done once the page
                says the computer is signed in;
  pay=GLOB      a payment code: opens the pay page and pays in the sandbox
                checkout; done once the checkout answers that it was paid.

Prints what it did; exits 0 once every step is done.

The web front of the demo serves HTTPS with a certificate the demo made
itself: --trust-spki names its public key (base64 SHA-256 of the
SubjectPublicKeyInfo), and Chromium accepts that key and no other unknown
one.

usage: demo-phone.py [--name N --password P] [--timeout S] [--screenshots DIR]
                     [--trust-spki HASH] WORKDIR STEP..."""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def say(text):
    print("phone: " + text, flush=True)


def read_code(pattern, deadline):
    """The text of the first QR code found in a file matching pattern."""
    while time.monotonic() < deadline:
        for shot in sorted(glob.glob(pattern)):
            # The screenshot may still be being written: try again until it reads.
            result = subprocess.run(["zbarimg", "--quiet", "--raw", shot], capture_output=True, text=True)
            if result.returncode == 0 and result.stdout.strip():
                return shot, result.stdout.strip().splitlines()[0]
        time.sleep(0.3)
    return None, None


def browser(workdir, spki):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    flags = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-dev-shm-usage", "--window-size=412,915",
             "--user-data-dir=" + tempfile.mkdtemp(prefix="phone-", dir=workdir)]
    if spki:
        flags.append("--ignore-certificate-errors-spki-list=" + spki)
    for flag in flags:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    driver.set_page_load_timeout(30)
    return driver


def status(driver):
    """The HTTP status of the page shown (0 when the browser cannot tell)."""
    value = driver.execute_script(
        "var n = performance.getEntriesByType('navigation'); return n.length ? n[0].responseStatus : 0;")
    return int(value or 0)



def left_page(old_page):
    """A wait condition: the page whose root element was old_page is gone.
    Chromium reports an element of a page being replaced either as stale or,
    in the middle of the swap, as a node that no longer belongs to the
    document; both mean the old page is gone."""
    from selenium.common.exceptions import WebDriverException

    def gone(_driver):
        try:
            old_page.is_enabled()
            return False
        except WebDriverException:
            return True

    return gone

def submit(driver, element):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    page = driver.find_element(By.TAG_NAME, "html")
    element.click()
    WebDriverWait(driver, 30).until(left_page(page))
    return driver.find_element(By.TAG_NAME, "h1").text


def confirm(driver, text, args):
    from selenium.webdriver.common.by import By

    driver.get(text)
    say("opened the page: %s" % driver.find_element(By.TAG_NAME, "h1").text)
    if args.name:
        driver.find_element(By.ID, "name").send_keys(args.name)
        driver.find_element(By.ID, "password").send_keys(args.password or "")
        result = submit(driver, driver.find_element(By.ID, "sign-in"))
        way = "signed in as %s" % args.name
    else:
        result = submit(driver, driver.find_element(By.ID, "without-account"))
        way = "chose to continue without an account"
    say("%s; the page says: %s" % (way, result))
    return bool(driver.find_elements(By.CSS_SELECTOR, ".done"))


def pay(driver, text, args):
    from selenium.webdriver.common.by import By

    driver.get(text)
    title = driver.find_element(By.TAG_NAME, "h1").text
    buttons = driver.find_elements(By.ID, "pay")
    if not buttons:
        say("opened the pay page, which offers nothing to pay: %s (HTTP %d)" % (title, status(driver)))
        return False
    field = lambda name: driver.find_element(By.ID, name).text
    say("opened the pay page: %s; plan %s, %s, order %s" % (title, field("plan"), field("amount"), field("order")))
    say("went to the checkout: %s" % submit(driver, buttons[0]))
    result = submit(driver, driver.find_element(By.ID, "sandbox-pay"))
    code = status(driver)
    say("paid in the sandbox; the page says: %s (HTTP %d)" % (result, code))
    return code == 200


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name")
    parser.add_argument("--password")
    parser.add_argument("--timeout", type=float, default=180, help="for all steps together")
    parser.add_argument("--screenshots", help="save the page after each step in this folder (PNG)")
    parser.add_argument("--trust-spki", help="the one self-made certificate key to accept")
    parser.add_argument("workdir")
    parser.add_argument("steps", nargs="+", metavar="STEP")
    args = parser.parse_args()

    steps = []
    for step in args.steps:
        kind, _, pattern = step.partition("=")
        if kind not in ("confirm", "pay") or not pattern:
            parser.error("a step is confirm=GLOB or pay=GLOB, not %r" % step)
        steps.append((kind, pattern))

    # Stopped by the demo (a tour that failed): close the browser on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    deadline = time.monotonic() + args.timeout
    # Started before the first code shows, so that the tour does not wait for it.
    driver = browser(args.workdir, args.trust_spki)
    try:
        for number, (kind, pattern) in enumerate(steps, 1):
            what = "QR sign-in code" if kind == "confirm" else "payment code"
            say("waiting for a %s on the screen" % what)
            shot, text = read_code(pattern, deadline)
            if not text:
                say("no %s seen" % what)
                return 1
            say("read the %s on %s: %s" % (what, os.path.basename(shot), text))
            done = (confirm if kind == "confirm" else pay)(driver, text, args)
            if args.screenshots:
                driver.save_screenshot(os.path.join(args.screenshots, "phone-%d-%s.png" % (number, kind)))
            if not done:
                say("the %s step did not go through" % kind)
                return 1
        return 0
    finally:
        driver.quit()


if __name__ == "__main__":
    sys.exit(main())
