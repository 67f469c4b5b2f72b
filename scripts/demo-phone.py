#!/usr/bin/python3
"""The phone beside make demo's tour: it waits for the screenshot of the QR
sign-in code, reads the code off it with zbar, opens what it says in
headless Chromium and confirms on the sign-in page (without an account, or
with --name and --password). Prints what it did; exits 0 once the page says
the computer is signed in.

usage: demo-phone.py [--name N --password P] [--timeout S] SHOT_GLOB WORKDIR"""

import argparse
import glob
import shutil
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


def browser(workdir):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=412,915",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="phone-", dir=workdir)):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    driver.set_page_load_timeout(30)
    return driver


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name")
    parser.add_argument("--password")
    parser.add_argument("--timeout", type=float, default=180)
    parser.add_argument("--screenshot", help="save the page after confirming here (PNG)")
    parser.add_argument("pattern")
    parser.add_argument("workdir")
    args = parser.parse_args()

    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait

    deadline = time.monotonic() + args.timeout
    say("waiting for a QR sign-in code on the screen")
    shot, text = read_code(args.pattern, deadline)
    if not text:
        say("no QR code seen")
        return 1
    say("read the code on %s: %s" % (shot.rsplit("/", 1)[-1], text))
    driver = browser(args.workdir)
    try:
        driver.get(text)
        say("opened the page: %s" % driver.find_element(By.TAG_NAME, "h1").text)
        page = driver.find_element(By.TAG_NAME, "html")
        if args.name:
            driver.find_element(By.ID, "name").send_keys(args.name)
            driver.find_element(By.ID, "password").send_keys(args.password or "")
            driver.find_element(By.ID, "sign-in").click()
            way = "signed in as %s" % args.name
        else:
            driver.find_element(By.ID, "without-account").click()
            way = "chose to continue without an account"
        WebDriverWait(driver, 30).until(expected_conditions.staleness_of(page))
        result = driver.find_element(By.TAG_NAME, "h1").text
        say("%s; the page says: %s" % (way, result))
        if args.screenshot:
            driver.save_screenshot(args.screenshot)
        done = driver.find_elements(By.CSS_SELECTOR, ".done")
        return 0 if done else 1
    finally:
        driver.quit()


if __name__ == "__main__":
    sys.exit(main())
