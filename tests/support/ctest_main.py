"""Runs the unittest cases of a test file for CTest, so that a skip shows as one: exit status 1
when a test failed or none ran (a selection that names no test must not pass), 77 (the
SKIP_RETURN_CODE of the e2e suites) when any test was skipped, 0 when every test passed. A run of
several tests in which one skipped is reported as skipped, never as passed: that test's behaviour
went unchecked."""

import sys
import unittest

SKIPPED = 77


def main():
    result = unittest.main(module="__main__", exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if not result.testsRun:
        print("no test ran", file=sys.stderr)
        sys.exit(1)
    if result.skipped:
        sys.exit(SKIPPED)
    sys.exit(0)
