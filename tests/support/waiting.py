"""Waiting in the Python end-to-end tests: `eventually` for what must happen, `never_within` for
what must not. Both look at a predicate every `interval` seconds until the time is up."""

import time


def eventually(predicate, timeout=20.0, interval=0.1, what="condition"):
    """Returns the predicate's first true value; fails the test if none came within `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def never_within(predicate, window, interval=0.05, what="condition"):
    """Fails the test as soon as the predicate holds during the next `window` seconds."""
    deadline = time.monotonic() + window
    while True:
        value = predicate()
        if value:
            raise AssertionError("unexpectedly: " + what)
        if time.monotonic() > deadline:
            return
        time.sleep(interval)
