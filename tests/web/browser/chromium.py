"""Headless Chromium from Debian's packages, as the browser test and the web
benchmark drive it: a profile of the caller's own, a fixed window, and none
of the browser's background traffic."""

import os

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def start_browser(profile):
    """Starts Chromium with `profile` as its user data folder; returns its driver."""
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for flag in ['--headless=new', '--user-data-dir=' + profile, '--window-size=1280,860',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--no-first-run', '--disable-gpu']:
        options.add_argument(flag)
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root.
        options.add_argument('--no-sandbox')
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
