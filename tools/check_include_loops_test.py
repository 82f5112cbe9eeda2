#!/usr/bin/env python3
"""The include check on small throwaway source trees."""
import pathlib
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leaves the source tree as it is
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_include_loops as check  # noqa: E402


class IncludeCheckTest(unittest.TestCase):
    def tree(self, files):
        """A root holding each file (path -> included headers)."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = pathlib.Path(folder.name)
        for name, headers in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("// a unit\n" + "".join(f'#include "{h}"\n' for h in headers))
        return root

    def test_downward_includes_and_system_headers_pass(self):
        root = self.tree({
            "platform/files.h": [],
            "quorlib/config/a.h": ["platform/files.h"],
            "common/sys/b.h": ["quorlib/config/a.h", "common/messages/m.h"],
            "common/messages/m.h": ["zlib.h"],
            "nph_tolvex/model/c.h": ["common/sys/b.h"],
            "nph_tolvex/run/d.cpp": ["nph_tolvex/model/c.h", "nph_tolvex/front/e.h", "common/sys/b.h"],
            "nph_tolvex/front/e.h": ["nph_tolvex/results/f.h"],
            "nph_tolvex/results/f.h": ["nph_tolvex/engine/g.h"],
            "nph_tolvex/engine/g.h": [],
            "nph_tolvex/main.cpp": ["nph_tolvex/run/d.h"],
            "nph_tolvex/run/d.h": [],
        })
        self.assertEqual(check.layer_violations(root), [])

    def test_engine_sub_folders_are_one_room(self):
        root = self.tree({
            "nph_tolvex/engine/scoring/a.cpp": ["nph_tolvex/engine/digest/b.h"],
            "nph_tolvex/engine/digest/b.h": ["nph_tolvex/engine/records/c.h"],
            "nph_tolvex/engine/records/c.h": ["nph_tolvex/engine/context/d.h"],
            "nph_tolvex/engine/context/d.h": ["nph_tolvex/engine/e.h"],
            "nph_tolvex/engine/e.h": [],
        })
        self.assertEqual(check.layer_violations(root), [])

    def test_upward_include_among_nph_tolvex_rooms(self):
        root = self.tree({
            "nph_tolvex/engine/scoring/a.cpp": ["nph_tolvex/model/m.h", "nph_tolvex/front/f.h"],
            "nph_tolvex/model/m.h": [],
            "nph_tolvex/front/f.h": [],
        })
        self.assertEqual(check.layer_violations(root), [
            "nph_tolvex/engine/scoring/a.cpp:3 includes nph_tolvex/front/f.h "
            "(nph_tolvex/engine may not include nph_tolvex/front)"])

    def test_upward_include_among_common_sub_folders(self):
        root = self.tree({
            "common/messages/reporter.cpp": ["common/sys/log.h"],
            "common/sys/log.h": [],
        })
        self.assertEqual(check.layer_violations(root), [
            "common/messages/reporter.cpp:2 includes common/sys/log.h "
            "(common/messages may not include common/sys)"])

    def test_upward_include_between_top_level_folders(self):
        root = self.tree({
            "quorlib/config/a.cpp": ["common/sys/b.h"],
            "common/sys/b.h": [],
        })
        self.assertEqual(check.layer_violations(root), [
            "quorlib/config/a.cpp:2 includes common/sys/b.h (quorlib may not include common)"])

    def test_installer_rooms_include_downward_only(self):
        root = self.tree({
            "installer/pal/utf.h": ["platform/files.h"],
            "installer/model/session.h": ["installer/pal/utf.h"],
            "installer/msiu/files.cpp": ["installer/model/session.h", "installer/pal/utf.h"],
            "installer/atl_utils/metabase.cpp": ["installer/msiu/files.h"],
            "installer/msiu/files.h": [],
            "installer/tolvex_msi_ca/apache.cpp": ["installer/atl_utils/metabase.h", "installer/tolvex_msi_ca/x.h"],
            "installer/tolvex_msi_ca/x.h": [],
            "installer/atl_utils/metabase.h": [],
            "platform/files.h": [],
        })
        self.assertEqual(check.layer_violations(root), [])

    def test_upward_include_among_installer_rooms(self):
        root = self.tree({
            "installer/pal/exception.cpp": ["installer/model/session.h"],
            "installer/model/session.h": ["installer/msiu/files.h"],
            "installer/msiu/files.h": [],
        })
        self.assertEqual(check.layer_violations(root), [
            "installer/model/session.h:2 includes installer/msiu/files.h "
            "(installer/model may not include installer/msiu)",
            "installer/pal/exception.cpp:2 includes installer/model/session.h "
            "(installer/pal may not include installer/model)"])

    def test_action_libraries_and_launcher_do_not_include_one_another(self):
        root = self.tree({
            "installer/setupkit_ca/backup.cpp": ["installer/tolvex_msi_ca/apache.h"],
            "installer/tolvex_msi_ca/apache.h": [],
        })
        self.assertEqual(check.layer_violations(root), [
            "installer/setupkit_ca/backup.cpp:2 includes installer/tolvex_msi_ca/apache.h "
            "(installer/setupkit_ca may not include installer/tolvex_msi_ca)"])

    def test_nothing_outside_the_installer_includes_it(self):
        root = self.tree({
            "nph_tolvex/run/a.cpp": ["installer/pal/utf.h"],
            "installer/pal/utf.h": [],
        })
        self.assertEqual(check.layer_violations(root), [
            "nph_tolvex/run/a.cpp:2 includes installer/pal/utf.h (nph_tolvex may not include installer)"])

    def test_loops_are_still_found(self):
        root = self.tree({
            "common/sys/a.h": ["common/sys/b.h"],
            "common/sys/b.h": ["common/sys/a.h"],
        })
        self.assertEqual(check.cycles(check.units(root)), [["common/sys/a", "common/sys/b"]])


if __name__ == "__main__":
    unittest.main()
