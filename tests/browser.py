"""Headless Chromium through selenium, for the tests of the pages: one way to start it, and the
skip of a machine without it."""

from __future__ import annotations

import shutil
from pathlib import Path

import pytest

from helpers import environment_without_sanitizer

CHROMEDRIVER = "/usr/bin/chromedriver"
needs_chromium = pytest.mark.skipif(
    not Path(CHROMEDRIVER).exists() or not (shutil.which("chromium") or shutil.which("chromium-browser")),
    reason="needs chromium and chromium-driver",
)


def start_chromium(width: int = 1280, height: int = 760) -> object:
    """A headless Chromium window of this size; the caller quits it."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", f"--window-size={width},{height}"):
        options.add_argument(flag)
    # The driver is not built for a sanitizer: started with its runtime preloaded, it aborts.
    service = Service(CHROMEDRIVER, env=environment_without_sanitizer())
    return webdriver.Chrome(options=options, service=service)
