#!/usr/bin/env python3
"""The layering check over small fixture trees and over the real tree."""

import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parent.parent.parent
SCRIPT = REPO / "scripts" / "check-layers.py"

DOC = """# Architecture

<!-- include-graph:start -->
<!-- include-graph:end -->

## After
"""

# A clean tree with one folder of each kind.
CLEAN = {
    "src/runtime/loop.h": "#pragma once\n",
    "src/wire/packet.h": '#pragma once\n#include "runtime/loop.h"\n#include <vector>\n',
    "src/displays/display_server.h": '#include "wire/packet.h"\n',
    "src/x11/x_display.h": '#include "displays/display_server.h"\n',
    "src/video/desktop.h": '#include "displays/display_server.h"\n#include "local.h"\n',
    "src/video/x11/x11_screen.cpp": ('#include "video/x11/x11_screen.h"\n#include "video/desktop.h"\n'
                                     '#include "x11/x_display.h"\n'),
    "src/video/x11/x11_screen.h": "#pragma once\n",
    "src/runtime/qt/qt_loop.cpp": '#include "runtime/loop.h"\n',
    "src/host/host_model.cpp": '  #  include "video/desktop.h"\n',
    "src/app/main.cpp": ('#include "app/linux/sleep.h"\n#include "video/x11/x11_screen.h"\n'
                         '#include "host/host_model.h"\n#include "x11/x_display.h"\n'),
    "src/app/linux/sleep.h": '#include "runtime/loop.h"\n',
    "tests/host/host_test.cpp": '#include "app/main.h"\n#include "video/x11/x11_screen.h"\n',
    "bench/video_bench.cpp": '#include "app/main.h"\n',
}


def load_script():
    found = importlib.util.spec_from_file_location("check_layers", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class LayerCheckTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self._dir.name)
        self.addCleanup(self._dir.cleanup)

    def write(self, files):
        for name, text in files.items():
            path = self.root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)

    def run_check(self, *args):
        result = subprocess.run([sys.executable, str(SCRIPT), "--root", str(self.root), *args],
                                capture_output=True, text=True, check=False)
        return result.returncode, result.stdout + result.stderr

    def clean_tree(self):
        self.write(CLEAN)
        self.write({"docs/architecture.md": DOC})
        code, output = self.run_check("--graph")
        self.assertEqual(code, 0, output)

    def assert_fails(self, file, line, header, rule):
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn(f'{file}:{line}: includes "{header}"', output)
        self.assertIn(rule, output)
        self.assertEqual(len(output.strip().splitlines()), 1, output)

    def test_clean_tree_passes(self):
        self.clean_tree()
        code, output = self.run_check()
        self.assertEqual(code, 0, output)
        self.assertIn("follow the layers", output)
        doc = (self.root / "docs/architecture.md").read_text()
        self.assertIn("flowchart TB", doc)
        self.assertIn('subgraph layer_video["8 video"]', doc)
        self.assertIn("video_x11 --> x11", doc)
        self.assertIn("app --> video_x11", doc)
        self.assertIn("runtime_qt", doc)
        self.assertEqual(doc.count("video_x11 --> video\n"), 1)
        self.assertTrue(doc.endswith("<!-- include-graph:end -->\n\n## After\n"))

    def test_portable_including_a_backend_fails(self):
        self.clean_tree()
        self.write({"src/host/host_model.cpp": '#include "video/desktop.h"\n'
                                               '#include "video/x11/x11_screen.h"\n'})
        self.assert_fails("src/host/host_model.cpp", 2, "video/x11/x11_screen.h",
                          "(folder video/x11, layer 8) from folder host (layer 10): "
                          "a portable folder never includes a backend folder")

    def test_low_including_high_fails(self):
        self.clean_tree()
        self.write({"src/wire/packet.h": '#pragma once\n#include "runtime/loop.h"\n'
                                         '#include "video/desktop.h"\n'})
        self.assert_fails("src/wire/packet.h", 3, "video/desktop.h",
                          "from folder wire (layer 2): "
                          "a folder includes only folders of its own layer or lower")

    def test_backend_including_a_higher_layer_fails(self):
        self.clean_tree()
        self.write({"src/runtime/qt/qt_loop.cpp": '#include "runtime/loop.h"\n'
                                                  '#include "host/host_model.h"\n'})
        self.assert_fails("src/runtime/qt/qt_loop.cpp", 2, "host/host_model.h",
                          "from folder runtime/qt (layer 1): a folder includes only folders")

    def test_anything_including_app_fails(self):
        self.clean_tree()
        self.write({"src/video/x11/x11_screen.h": '#include "app/linux/sleep.h"\n'})
        self.assert_fails("src/video/x11/x11_screen.h", 1, "app/linux/sleep.h",
                          "nothing outside app includes app")

    def test_portable_including_a_helper_fails(self):
        self.clean_tree()
        self.write({"src/video/desktop.h": '#include "displays/display_server.h"\n'
                                           '#include "x11/x_display.h"\n'})
        self.assert_fails("src/video/desktop.h", 2, "x11/x_display.h",
                          "only backends and app include the platform helpers")

    def test_helper_including_above_displays_fails(self):
        self.clean_tree()
        self.write({"src/x11/x_display.h": '#include "video/desktop.h"\n'})
        self.assert_fails("src/x11/x_display.h", 1, "video/desktop.h",
                          "the platform helpers include only portable folders up to displays")

    def test_folder_without_a_layer_fails(self):
        self.clean_tree()
        self.write({"src/extras/extra.cpp": '#include "runtime/loop.h"\n'})
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("src/extras: folder has no layer", output)

    def test_stale_graph_fails(self):
        self.clean_tree()
        self.write({"src/voice/voice.h": '#include "wire/packet.h"\n'})
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("docs/architecture.md: the include graph is out of date", output)
        self.assertIn("--graph", output)
        code, output = self.run_check("--graph")
        self.assertEqual(code, 0, output)
        self.assertEqual(self.run_check()[0], 0)

    def test_missing_graph_section_fails(self):
        self.clean_tree()
        self.write({"docs/architecture.md": "# Architecture\n"})
        code, output = self.run_check("--graph")
        self.assertEqual(code, 1, output)
        self.assertIn("no <!-- include-graph:start -->", output)

    def test_listed_exception_passes_and_shows(self):
        self.clean_tree()
        self.write({"src/wire/packet.h": '#include "video/desktop.h"\n'})
        check = load_script()
        check.EXCEPTIONS[("wire", "video")] = "a reason given here"
        self.assertEqual(check.main(["--root", str(self.root), "--graph"]), 0)
        doc = (self.root / "docs/architecture.md").read_text()
        self.assertIn("wire -.->|exception| video", doc)
        self.assertIn("- `wire` → `video`: a reason given here", doc)

    def test_real_tree_passes(self):
        result = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True,
                                check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
