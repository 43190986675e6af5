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
    "src/runtime/loop.h": "#pragma once\n#include <memory>\n#include <unistd.h>\n",
    "src/wire/packet.h": ('#pragma once\n#include "runtime/loop.h"\n#include <vector>\n'
                          "#include <nlohmann/json.hpp>\n"),
    "src/displays/display_server.h": '#include "wire/packet.h"\n',
    "src/x11/x_display.h": '#include "displays/display_server.h"\n#include <X11/Xlib.h>\n',
    "src/gnome/bus.h": '#include "displays/display_server.h"\n#include <systemd/sd-bus.h>\n',
    "src/wayland/registry.h": '#include "displays/display_server.h"\n#include <wayland-client.h>\n',
    "src/video/desktop.h": '#include "displays/display_server.h"\n#include "local.h"\n',
    "src/video/local.h": "#pragma once\n",
    "src/video/x11/x11_screen.cpp": ('#include "video/x11/x11_screen.h"\n#include "video/desktop.h"\n'
                                     '#include "x11/x_display.h"\n'
                                     '#include <X11/extensions/XShm.h>\n'),
    "src/video/x11/x11_screen.h": "#pragma once\n",
    "src/video/linux/encoder.h": "#pragma once\n#include <libavcodec/avcodec.h>\n",
    "src/video/gnome/screen_cast.cpp": ('#include "gnome/bus.h"\n#include "video/linux/encoder.h"\n'
                                        "#include <pipewire/pipewire.h>\n"),
    "src/video/wlroots/screencopy.cpp": ('#include "wayland/registry.h"\n'
                                         '#include "wlr-screencopy-unstable-v1-client-protocol.h"\n'
                                         '#include "video/linux/encoder.h"\n'),
    "src/runtime/qt/qt_loop.cpp": '#include "runtime/loop.h"\n#include <QObject>\n',
    "src/host/host_model.h": '#pragma once\n#include "video/desktop.h"\n',
    "src/host/host_model.cpp": '  #  include "video/desktop.h"\n',
    "src/ui/tray.h": '#include "host/host_model.h"\n#include <QSystemTrayIcon>\n',
    "src/control/control_service.h": '#include "host/host_model.h"\n#include "ui/tray.h"\n',
    "src/control/linux/control_socket.cpp": ('#include "control/control_service.h"\n'
                                             "#include <sys/socket.h>\n"),
    "src/app/main.cpp": ('#include "app/linux/sleep.h"\n#include "video/x11/x11_screen.h"\n'
                         '#include "host/host_model.h"\n#include "x11/x_display.h"\n'),
    "src/app/linux/sleep.h": '#include "runtime/loop.h"\n#include <systemd/sd-bus.h>\n',
    "tests/host/host_test.cpp": '#include "app/main.h"\n#include "video/x11/x11_screen.h"\n',
    "tests/support/fake_loop.h": "#pragma once\n",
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

    def assert_fails(self, file, line, written, rule):
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn(f"{file}:{line}: includes {written}", output)
        self.assertIn(rule, output)
        self.assertEqual(len(output.strip().splitlines()), 1, output)

    def assert_passes(self):
        code, output = self.run_check("--graph")
        self.assertEqual(code, 0, output)

    def assert_rule(self, file, wrong, right, written, rule, line=1):
        """`file` holding `wrong` breaks `rule` at `line`; holding `right` instead it passes."""
        self.clean_tree()
        self.write({file: wrong})
        self.assert_fails(file, line, written, rule)
        self.write({file: right})
        self.assert_passes()

    def test_clean_tree_passes(self):
        self.clean_tree()
        code, output = self.run_check()
        self.assertEqual(code, 0, output)
        self.assertIn("follow the layers", output)
        doc = (self.root / "docs/architecture.md").read_text()
        self.assertIn("flowchart TB", doc)
        self.assertIn('subgraph layer_video["8 video"]', doc)
        self.assertIn("video_x11 --> x11", doc)
        self.assertIn("video_wlroots --> wayland", doc)
        self.assertIn("video_gnome --> video_linux", doc)
        self.assertIn("app --> video_x11", doc)
        self.assertIn("runtime_qt", doc)
        self.assertEqual(doc.count("video_x11 --> video\n"), 1)
        self.assertTrue(doc.endswith("<!-- include-graph:end -->\n\n## After\n"))

    def test_one_layer_holds_two_folders(self):
        self.assert_rule("src/selftest/host_check.h", '#include "control/control_service.h"\n',
                         '#include "host/host_model.h"\n', '"control/control_service.h"',
                         "(folder control, layer 12) from folder selftest (layer 11): "
                         "a folder includes only folders of its own layer or lower")
        self.write({"src/ui/tray.h": '#include "control/control_service.h"\n'})
        self.assert_passes()
        doc = (self.root / "docs/architecture.md").read_text()
        self.assertIn('subgraph layer_ui_control["12 ui, control"]', doc)
        self.assertIn("ui --> control", doc)
        self.assertIn("control --> ui", doc)

    def test_portable_including_a_backend_fails(self):
        self.assert_rule("src/host/host_model.cpp",
                         '#include "video/desktop.h"\n#include "video/x11/x11_screen.h"\n',
                         '#include "video/desktop.h"\n', '"video/x11/x11_screen.h"',
                         "(folder video/x11, layer 8) from folder host (layer 10): "
                         "a portable folder never includes a backend folder", line=2)

    def test_low_including_high_fails(self):
        self.assert_rule("src/wire/packet.h",
                         '#pragma once\n#include "runtime/loop.h"\n#include "video/desktop.h"\n',
                         '#pragma once\n#include "runtime/loop.h"\n', '"video/desktop.h"',
                         "from folder wire (layer 2): "
                         "a folder includes only folders of its own layer or lower", line=3)

    def test_backend_including_a_higher_layer_fails(self):
        self.assert_rule("src/runtime/qt/qt_loop.cpp",
                         '#include "runtime/loop.h"\n#include "host/host_model.h"\n',
                         '#include "runtime/loop.h"\n', '"host/host_model.h"',
                         "from folder runtime/qt (layer 1): a folder includes only folders",
                         line=2)

    def test_anything_including_app_fails(self):
        self.assert_rule("src/video/x11/x11_screen.h", '#include "app/linux/sleep.h"\n',
                         '#include "video/desktop.h"\n', '"app/linux/sleep.h"',
                         "nothing outside app includes app")

    def test_portable_including_a_helper_fails(self):
        self.assert_rule("src/video/desktop.h",
                         '#include "displays/display_server.h"\n#include "x11/x_display.h"\n',
                         '#include "displays/display_server.h"\n', '"x11/x_display.h"',
                         "only backends and app include the platform helpers", line=2)

    def test_helper_including_above_displays_fails(self):
        self.assert_rule("src/x11/x_display.h", '#include "video/desktop.h"\n',
                         '#include "displays/display_server.h"\n', '"video/desktop.h"',
                         "the platform helpers include only portable folders up to displays")

    def test_backend_including_another_platform_fails(self):
        x11 = "x11 backends include only portable folders and x11, */x11, */linux"
        cases = [
            ("src/video/x11/x11_screen.h", '"video/gnome/screen_cast.h"', '"video/linux/encoder.h"',
             x11),
            ("src/video/x11/x11_screen.h", '"gnome/bus.h"', '"x11/x_display.h"', x11),
            ("src/video/wlroots/output.h", '"x11/x_display.h"', '"wayland/registry.h"',
             "wlroots backends include only portable folders and wayland, */wlroots, */linux"),
            ("src/video/kde/stream.h", '"video/wlroots/output.h"', '"wayland/registry.h"',
             "kde backends include only portable folders and wayland, */kde, */linux"),
            ("src/video/linux/encoder.h", '"video/x11/x11_screen.h"', '"video/desktop.h"',
             "linux backends include only portable folders and */linux"),
        ]
        for file, wrong, right, rule in cases:
            with self.subTest(file=file, wrong=wrong):
                self.write({"src/video/wlroots/output.h": "#pragma once\n",
                            "src/video/gnome/screen_cast.h": "#pragma once\n"})
                self.assert_rule(file, f"#include {wrong}\n", f"#include {right}\n", wrong, rule)

    def test_system_header_outside_its_places_fails(self):
        cases = [
            ("src/host/host_model.cpp", "<X11/Xlib.h>", "src/x11/x_util.cpp",
             "(X11) from folder host (layer 10): X11 headers belong only in x11, */x11"),
            ("src/video/desktop.h", '"X11/Xlib.h"', "src/video/x11/x11_xlib.h",
             "X11 headers belong only in x11, */x11"),
            ("src/video/x11/x11_wl.cpp", "<wayland-client.h>", "src/video/kde/kde_wl.cpp",
             "Wayland client headers belong only in wayland, */wlroots, */kde"),
            ("src/x11/x_xdg.cpp", '"xdg-output-unstable-v1-client-protocol.h"',
             "src/wayland/xdg.cpp", "Wayland client headers belong only in"),
            ("src/host/host_ui.cpp", "<QWidget>", "src/ui/linux/qt_tailscale.cpp",
             "Qt headers belong only in ui, ui/*, runtime/qt, app"),
            ("src/video/x11/x11_pw.cpp", "<pipewire/pipewire.h>", "src/gnome/pw.cpp",
             "PipeWire headers belong only in"),
            ("src/control/control_bus.cpp", "<systemd/sd-bus.h>", "src/control/linux/bus.cpp",
             "systemd headers belong only in"),
            ("src/video/encode.cpp", "<libavcodec/avcodec.h>", "src/selftest/linux/decode.cpp",
             "FFmpeg headers belong only in video/linux, selftest/linux"),
            ("src/host/secret.cpp", "<libsecret/secret.h>", "src/access/linux/secret.cpp",
             "libsecret headers belong only in access/linux"),
            ("src/voice/pulse.cpp", "<pulse/stream.h>", "src/voice/linux/pulse.cpp",
             "PulseAudio headers belong only in voice/linux"),
            ("src/wire/tls.cpp", "<openssl/ssl.h>", "src/transport/tls.cpp",
             "OpenSSL headers belong only in transport"),
            ("src/host/input.cpp", "<linux/input-event-codes.h>", "src/wayland/input.cpp",
             "Linux kernel headers belong only in"),
        ]
        for wrong_file, written, right_file, rule in cases:
            with self.subTest(written=written, wrong_file=wrong_file):
                self.clean_tree()
                self.write({wrong_file: f"#include {written}\n"})
                self.assert_fails(wrong_file, 1, written, rule)
                if wrong_file in CLEAN:
                    self.write({wrong_file: CLEAN[wrong_file]})
                else:
                    (self.root / wrong_file).unlink()
                self.write({right_file: f"#include {written}\n"})
                self.assert_passes()

    def test_unknown_system_header_fails(self):
        self.assert_rule("src/host/host_model.cpp", "#include <zlib.h>\n", "#include <span>\n",
                         "<zlib.h>", "is no known system header; add it to SYSTEM_HEADERS")

    def test_quoted_include_naming_nothing_fails(self):
        self.assert_rule("src/host/host_model.cpp", '#include "video/missing.h"\n',
                         '#include "video/desktop.h"\n', '"video/missing.h"',
                         "names no file under src/ and no known system header")

    def test_include_reaching_outside_src_fails(self):
        self.assert_rule("src/host/host_model.cpp", '#include "../../tests/support/fake_loop.h"\n',
                         '#include "../video/desktop.h"\n', '"../../tests/support/fake_loop.h"',
                         "names tests/support/fake_loop.h, outside src/")

    def test_dot_dot_include_is_judged_by_its_resolved_path(self):
        self.assert_rule("src/wire/packet.h", '#include "../host/host_model.h"\n',
                         '#include "../runtime/loop.h"\n', '"../host/host_model.h"',
                         "(src/host/host_model.h: folder host, layer 10) from folder wire "
                         "(layer 2): a folder includes only folders of its own layer or lower")

    def test_include_resolves_from_the_including_folder_first(self):
        # From src/video, "x11/..." is the backend video/x11, not the helper src/x11.
        self.assert_rule("src/video/desktop.h", '#include "x11/x11_screen.h"\n',
                         '#include "local.h"\n', '"x11/x11_screen.h"',
                         "(src/video/x11/x11_screen.h: folder video/x11, layer 8) from folder "
                         "video (layer 8): a portable folder never includes a backend folder")

    def test_angle_include_of_a_project_header_is_judged_by_its_folder(self):
        self.assert_rule("src/host/host_model.cpp", "#include <video/x11/x11_screen.h>\n",
                         "#include <video/desktop.h>\n", "<video/x11/x11_screen.h>",
                         "(folder video/x11, layer 8) from folder host (layer 10): "
                         "a portable folder never includes a backend folder")

    def test_every_source_suffix_is_read(self):
        for suffix in (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx"):
            with self.subTest(suffix=suffix):
                self.assert_rule(f"src/host/host_extra{suffix}", "#include <X11/Xlib.h>\n",
                                 '#include "video/desktop.h"\n', "<X11/Xlib.h>",
                                 "X11 headers belong only in x11, */x11")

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
