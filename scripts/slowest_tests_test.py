#!/usr/bin/env python3
"""The list of slowest tests on small ctest reports written here."""
import contextlib
import io
import pathlib
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leaves the source tree as it is
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import slowest_tests  # noqa: E402


class SlowestTestsTest(unittest.TestCase):
    def listing(self, *args):
        """The exit code, standard output and standard error of a run."""
        out, err = io.StringIO(), io.StringIO()
        saved = sys.argv
        sys.argv = ["slowest_tests.py", *args]
        try:
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                code = slowest_tests.main()
        finally:
            sys.argv = saved
        return code, out.getvalue(), err.getvalue()

    def report(self, cases):
        """A ctest junit report of the (name, time, attributes) given."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = pathlib.Path(folder.name) / "ctest.xml"
        path.write_text("<testsuite>" + "".join(
            f'<testcase name="{name}" classname="{name}" time="{time}" {extra}><system-out/></testcase>'
            for name, time, extra in cases) + "</testsuite>")
        return f"build/test={path}"

    def test_the_slowest_first_and_no_more_than_asked(self):
        # A skipped test and one that failed are listed by their times too.
        run = self.report([("unit", "0.5", 'status="run"'), ("search", "310.25", 'status="run"'),
                           ("skipped", "0.01", 'status="notrun"'), ("cluster", "498.7", 'status="fail"'),
                           ("tied_b", "12", ""), ("tied_a", "12", "")])
        code, out, _ = self.listing("--count", "4", run)
        self.assertEqual(code, 0)
        self.assertEqual(out.splitlines(), ["The 4 slowest of the 6 tests of build/test:",
                                            "    498.7 s  cluster", "    310.2 s  search",
                                            "     12.0 s  tied_a", "     12.0 s  tied_b"])
        code, out, _ = self.listing(run)
        self.assertEqual(len(out.splitlines()), 7)

    def test_a_missing_or_empty_report_fails(self):
        code, _, err = self.listing("build/test=/nonexistent/ctest.xml")
        self.assertEqual(code, 1)
        self.assertIn("no ctest report at /nonexistent/ctest.xml", err)
        code, _, err = self.listing(self.report([]))
        self.assertEqual(code, 1)
        self.assertIn("names no test", err)


if __name__ == "__main__":
    unittest.main()
