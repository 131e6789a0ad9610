"""The Windows program where no web engine is installed (plain Wine, the engine's own loader beside
the program): it writes the build-failure line and ends with a failure status, without a window."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ctest_main  # noqa: E402

PROGRAM = os.environ.get("OSTREL_WINDOWS_PROGRAM", "")
WINE_RUN = os.environ.get("OSTREL_WINE_RUN", "")


class ProgramWithoutEngine(unittest.TestCase):
    def test_the_build_failure_line_and_a_failure_status(self):
        if not os.path.exists(WINE_RUN):
            self.skipTest("Wine's runner is missing (scripts/setup installs Wine)")
        loader = os.path.join(os.path.dirname(PROGRAM), "WebView2Loader.dll")
        self.assertTrue(os.path.exists(loader), "the engine's loader is not beside the program")
        run = subprocess.run([WINE_RUN, PROGRAM], capture_output=True, text=True, timeout=240)
        errors = [line for line in run.stderr.splitlines() if "Ostrel" in line]
        self.assertNotEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(errors), 1, run.stderr)
        self.assertTrue(
            errors[0].startswith("error while building the Ostrel desktop app: "), errors[0])
        self.assertIn("WebView2 runtime", errors[0])


if __name__ == "__main__":
    ctest_main.main()
