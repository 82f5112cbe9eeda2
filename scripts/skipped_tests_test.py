#!/usr/bin/env python3
"""The list of skipped tests on small reports written here, and the test
command's expected skips, each explained where the command keeps them."""
import contextlib
import io
import pathlib
import re
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leaves the source tree as it is
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import skipped_tests  # noqa: E402

PROBE = "build/test test_config Processors.RealMachineAgreesWithSysfs"
OUT_OF_MEMORY = "build/test out_of_memory"
OOM_REASON = "the search program is built with AddressSanitizer, which runs under no address-space limit"
RESTRICTED = "the process may not run on every processor, so the probe cannot pin itself to each"


class SkippedTestsTest(unittest.TestCase):
    def run_folder(self, probe_reason):
        """A ctest run whose script out_of_memory skipped, and whose
        test_config program skipped the probe's case with probe_reason."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = pathlib.Path(folder.name)
        (root / "gtest").mkdir()
        (root / "ctest.xml").write_text(
            '<testsuite><testcase name="out_of_memory"><skipped message="SKIP_RETURN_CODE=77"/>'
            f"<system-out>checking\nSKIPPED: {OOM_REASON}\n</system-out></testcase>"
            '<testcase name="test_config"/></testsuite>')
        (root / "gtest" / "test_config.xml").write_text(
            '<testsuites><testsuite name="Processors">'
            '<testcase name="RealMachineAgreesWithSysfs" classname="Processors">'
            f'<skipped message="tests/config/processors_test.cpp:120&#x0A;{probe_reason}"/></testcase>'
            '<testcase name="Other" classname="Processors"/></testsuite></testsuites>')
        return f"build/test={root}"

    def listing(self, *args):
        """The exit code, standard output and standard error of a run."""
        out, err = io.StringIO(), io.StringIO()
        saved = sys.argv
        sys.argv = ["skipped_tests.py", *args]
        try:
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                code = skipped_tests.main()
        finally:
            sys.argv = saved
        return code, out.getvalue(), err.getvalue()

    def expected(self, probe_reason="probe did not run: single core"):
        return ["--expected", f"{OUT_OF_MEMORY}: {OOM_REASON}", "--expected", f"{PROBE}: {probe_reason}"]

    def test_skips_listed_with_their_reasons(self):
        code, out, _ = self.listing(self.run_folder("probe did not run: single core"))
        self.assertEqual(code, 0)
        self.assertIn(f"  {OUT_OF_MEMORY}: {OOM_REASON}\n", out)
        self.assertIn(f"  {PROBE}: probe did not run: single core\n", out)

    def test_expected_name_and_reason_pass(self):
        code, _, err = self.listing(*self.expected(), self.run_folder("probe did not run: single core"))
        self.assertEqual((code, err), (0, ""))

    def test_expected_name_with_another_reason_fails(self):
        # The probe broken into skipping: it could not open the topology files.
        broken = "probe did not run: Cannot detect hyper-threading, quad core"
        code, _, err = self.listing(*self.expected(), self.run_folder(broken))
        self.assertEqual(code, 1)
        self.assertIn(f'  {PROBE}: {broken} (expected for "probe did not run: single core")\n', err)
        self.assertNotIn(OUT_OF_MEMORY, err)
        # A reason the expected one only begins is another reason.
        code, _, _ = self.listing(*self.expected("probe did not run"), self.run_folder("probe did not run: single core"))
        self.assertEqual(code, 1)

    def test_a_name_expected_with_two_reasons_passes_with_either(self):
        two = [*self.expected(), "--expected", f"{PROBE}: {RESTRICTED}"]
        for reason in ("probe did not run: single core", RESTRICTED):
            code, _, err = self.listing(*two, self.run_folder(reason))
            self.assertEqual((code, err), (0, ""), reason)
        code, _, err = self.listing(*two, self.run_folder("probe did not run: Cannot detect hyper-threading, quad core"))
        self.assertEqual(code, 1)
        self.assertIn(f'(expected for "probe did not run: single core" or "{RESTRICTED}")', err)

    def test_skip_not_expected_fails(self):
        code, _, err = self.listing("--expected", f"{PROBE}: probe did not run: single core",
                                    self.run_folder("probe did not run: single core"))
        self.assertEqual(code, 1)
        self.assertIn(f"  {OUT_OF_MEMORY}: {OOM_REASON}\n", err)

    def test_expected_skip_without_a_reason_is_refused(self):
        with self.assertRaises(SystemExit) as refused:
            self.listing("--expected", PROBE, self.run_folder("probe did not run: single core"))
        self.assertEqual(refused.exception.code, 2)

    def test_every_expected_skip_is_read_whole_and_explained(self):
        # The test command's expected skips: each "NAME: REASON" as the list
        # shows it, each case named in the comment above the list that says
        # why it skips, and the list named where the documents point to it.
        script = (HERE / "test.sh").read_text()
        block = re.search(r"((?:^#[^\n]*\n)+)^expected_skips=\(\n(.*?)^\)", script, re.M | re.S)
        self.assertIsNotNone(block)
        comment = " ".join(block.group(1).replace("#", " ").split())
        skips = [skipped_tests.expected_skip(line.strip()[1:-1]) for line in block.group(2).splitlines()]
        self.assertTrue(skips)
        for name, _ in skips:
            self.assertRegex(name, r"^build/(test|rel) ")
            self.assertTrue(name.split()[-1] in comment, f"{name} is not explained above expected_skips")
        docs = (HERE.parent / "docs" / "building-and-testing.md").read_text()
        self.assertTrue("`expected_skips`" in docs, "docs/building-and-testing.md does not name expected_skips")

if __name__ == "__main__":
    unittest.main()
