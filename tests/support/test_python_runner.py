"""What CTest learns from a Python test file: ctest_main's exit status for each mix of outcomes
(a skip is never reported as a pass), and list_python_tests' listing, from which CMake registers
one CTest test per method."""

import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from ctest_main import SKIPPED, main  # noqa: E402

PYTHON = "/usr/bin/python3"

# One file with a test of each outcome; each case runs a selection of them.
OUTCOMES = textwrap.dedent("""
    import sys
    import unittest
    sys.path.insert(0, %r)
    from ctest_main import main

    class Outcomes(unittest.TestCase):
        def test_passes(self):
            pass

        def test_passes_too(self):
            pass

        @unittest.skip("its peer is missing")
        def test_skips(self):
            pass

        def test_fails(self):
            self.fail("as written")

    if __name__ == "__main__":
        main()
""" % str(HERE))


class CtestMain(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="ostrel-ctest-main-")
        self.addCleanup(folder.cleanup)
        self.file = Path(folder.name) / "outcomes.py"
        self.file.write_text(OUTCOMES)

    def test_exit_status_for_each_mix_of_outcomes(self):
        cases = [
            (["Outcomes.test_passes"], 0),
            (["Outcomes.test_passes", "Outcomes.test_passes_too"], 0),
            (["Outcomes.test_skips"], SKIPPED),
            (["Outcomes.test_passes", "Outcomes.test_skips"], SKIPPED),  # one skip is seen
            (["Outcomes.test_skips", "Outcomes.test_fails"], 1),
            (["Outcomes.test_passes", "Outcomes.test_fails"], 1),
            (["Outcomes.test_no_such_method"], 1),
            (["-k", "nothing_matches_this"], 1),  # no test ran: not a pass
        ]
        for selection, status in cases:
            with self.subTest(selection=selection):
                run = subprocess.run([PYTHON, str(self.file)] + selection, capture_output=True,
                                     text=True, timeout=60)
                self.assertEqual(run.returncode, status, run.stderr)


class ListPythonTests(unittest.TestCase):
    def list_tests(self, text):
        folder = tempfile.TemporaryDirectory(prefix="ostrel-list-tests-")
        self.addCleanup(folder.cleanup)
        path = Path(folder.name) / "listed.py"
        path.write_text(textwrap.dedent(text))
        return subprocess.run([PYTHON, str(HERE / "list_python_tests.py"), str(path)],
                              capture_output=True, text=True, timeout=60)

    def test_every_method_of_every_class_without_running_the_file(self):
        run = self.list_tests("""
            import unittest

            class First(unittest.TestCase):
                def test_b(self):
                    pass

                def test_a(self):
                    pass

                def helper(self):
                    pass

            class Second(unittest.TestCase):
                @unittest.skip("listed all the same")
                def test_c(self):
                    pass

            if __name__ == "__main__":
                raise SystemExit("the file was run")
        """)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.split(), ["First.test_a", "First.test_b", "Second.test_c"])

    def test_a_file_that_cannot_be_listed_fails(self):
        cases = {
            "an import error": "import no_such_module_here\n",
            "no test": "import unittest\n",
            "a method name in two classes": """
                import unittest

                class First(unittest.TestCase):
                    def test_same(self):
                        pass

                class Second(unittest.TestCase):
                    def test_same(self):
                        pass
            """,
        }
        for what, text in cases.items():
            with self.subTest(what):
                run = self.list_tests(text)
                self.assertNotEqual(run.returncode, 0, run.stdout)
                self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    main()
