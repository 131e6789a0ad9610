"""Runs the unittest cases of a test file for CTest, so that a skip shows as one: exit status 0
when every test passed, 77 (the SKIP_RETURN_CODE of the e2e suites) when every test that ran was
skipped, 1 otherwise."""

import sys
import unittest

SKIPPED = 77


def main():
    result = unittest.main(module="__main__", exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED)
    sys.exit(0)
