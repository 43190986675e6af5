#!/usr/bin/env python3
"""Checks that the includes under src/ follow the library layers.

Each include is resolved as the compiler resolves it: a quoted one from the including file's
folder first, then from src/ (which the per-library include roots mirror), an angle one from
src/; what names no file there is a system header. A project header is judged by the folder it
resolves to: every folder of src/ sits at a layer and includes only its own layer or lower,
portable folders never include backends, a backend includes only the helpers and backends its
platform allows (PLATFORMS), the platform helpers serve only backends and app, and nothing
outside app includes app. A system header may appear only in the places SYSTEM_HEADERS gives
its library. With --graph it rewrites the folder-level include graph in docs/architecture.md;
without it, a stale graph is an error too.
"""

import argparse
import fnmatch
import os
import pathlib
import re
import sys
from typing import NamedTuple

# Lowest first; the folders of one layer may include each other.
LAYERS = [
    ("runtime",), ("wire",), ("settings",), ("transport",), ("access",), ("displays",),
    ("input",), ("video",), ("voice",), ("host",), ("selftest",), ("ui", "control"), ("app",),
]
LAYER_OF = {name: index for index, names in enumerate(LAYERS) for name in names}
# A backend is named for its platform (`video/x11` is an x11 backend); besides portable folders
# it may include only the folders matching its platform's patterns.
PLATFORMS = {
    "x11": ("x11", "*/x11", "*/linux"),
    "gnome": ("gnome", "*/gnome", "*/linux"),
    "wlroots": ("wayland", "*/wlroots", "*/linux"),
    "kde": ("wayland", "*/kde", "*/linux"),
    "linux": ("*/linux",),
    "qt": ("*/qt", "*/linux"),
}
# Shared platform helpers: they sit at this layer for what they may include.
HELPERS = {"x11", "gnome", "wayland"}
HELPER_LAYER = "displays"
# The composition root: it wires the backends together, so it may include any of them.
ROOT = "app"
# Includes allowed to run from a lower layer to a higher one: (from folder, to folder) -> why.
EXCEPTIONS: dict[tuple[str, str], str] = {}

CXX_STANDARD = (
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype",
    "cerrno", "cfenv", "cfloat", "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath",
    "compare", "complex", "concepts", "condition_variable", "coroutine", "csetjmp", "csignal",
    "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib", "cstring", "ctime", "cuchar", "cwchar",
    "cwctype", "deque", "exception", "execution", "expected", "filesystem", "format",
    "forward_list", "fstream", "functional", "future", "initializer_list", "iomanip", "ios",
    "iosfwd", "iostream", "istream", "iterator", "latch", "limits", "list", "locale", "map",
    "memory", "memory_resource", "mutex", "new", "numbers", "numeric", "optional", "ostream",
    "queue", "random", "ranges", "ratio", "regex", "scoped_allocator", "semaphore", "set",
    "shared_mutex", "source_location", "span", "sstream", "stack", "stdexcept", "stop_token",
    "streambuf", "string", "string_view", "syncstream", "system_error", "thread", "tuple",
    "type_traits", "typeindex", "typeinfo", "unordered_map", "unordered_set", "utility",
    "valarray", "variant", "vector", "version",
)
C_AND_POSIX = (
    "arpa/*", "net/*", "netinet/*", "sys/*", "assert.h", "ctype.h", "dirent.h", "dlfcn.h",
    "endian.h", "errno.h", "fcntl.h", "float.h", "fnmatch.h", "getopt.h", "glob.h", "grp.h",
    "ifaddrs.h", "inttypes.h", "langinfo.h", "libgen.h", "limits.h", "locale.h", "math.h",
    "netdb.h", "poll.h", "pthread.h", "pwd.h", "sched.h", "semaphore.h", "setjmp.h", "signal.h",
    "spawn.h", "stdarg.h", "stdbool.h", "stddef.h", "stdint.h", "stdio.h", "stdlib.h",
    "string.h", "strings.h", "syslog.h", "termios.h", "time.h", "unistd.h", "wchar.h",
)
EVERYWHERE = ("*",)
# (library, header patterns, the folders it may appear in); the first matching library counts.
SYSTEM_HEADERS = [
    ("C++ standard library", CXX_STANDARD, EVERYWHERE),
    ("C library and POSIX", C_AND_POSIX, EVERYWHERE),
    ("Linux kernel", ("linux/*",), ("*/*", "x11", "gnome", "wayland")),
    ("X11", ("X11/*", "xcb/*"), ("x11", "*/x11")),
    ("Wayland client", ("wayland-client*.h", "xkbcommon/*", "*-client-protocol.h"),
     ("wayland", "*/wlroots", "*/kde")),
    ("PipeWire", ("pipewire/*", "spa/*"), ("gnome", "*/gnome", "*/kde", "app/linux")),
    ("systemd", ("systemd/*",), ("gnome", "*/gnome", "*/kde", "app/linux", "control/linux")),
    ("FFmpeg", ("libav*/*",), ("video/linux", "selftest/linux")),
    ("libyuv", ("libyuv.h", "libyuv/*"), ("video/linux",)),
    ("Qt", ("Q[A-Z]*", "Qt*/*"), ("ui", "ui/*", "runtime/qt", "app")),
    ("libqrencode", ("qrencode.h",), ("ui", "app")),
    ("libsecret", ("libsecret/*",), ("access/linux",)),
    ("GLib", ("glib.h", "glib/*", "glib-object.h", "gio/*"), ("access/linux", "input/linux")),
    ("AT-SPI2", ("atspi/*",), ("input/linux",)),
    ("PulseAudio", ("pulse/*",), ("voice/linux",)),
    ("OpenSSL", ("openssl/*",), ("transport",)),
    ("asio", ("asio.hpp", "asio/*"), ("runtime", "transport")),
    ("nlohmann JSON", ("nlohmann/*",), ("wire", "settings")),
    ("ICU", ("unicode/*",), ("input",)),
]

SOURCE_SUFFIXES = {".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx"}
DOC = pathlib.Path("docs/architecture.md")
GRAPH_START = "<!-- include-graph:start -->"
GRAPH_END = "<!-- include-graph:end -->"
INCLUDE = re.compile(r'^\s*#\s*include\s*("[^"]+"|<[^>]+>)')


class Include(NamedTuple):
    """One include line; exactly one of target, library and problem is set."""
    file: str  # the including file, relative to the root
    line: int
    written: str  # with its quotes or angle brackets
    source: str  # the including file's folder
    resolved: str | None  # the project file it names, relative to the root
    target: str | None  # that file's folder
    library: str | None  # or the system library the header belongs to
    problem: str | None  # or why it names neither


def folder_of(parts):
    """The folder of a file, from its directory's components below src/; None if it has none."""
    if not parts or parts[0] not in LAYER_OF.keys() | HELPERS:
        return None
    if parts[0] in HELPERS:
        return parts[0]
    for index, part in enumerate(parts[1:], start=1):
        if part in PLATFORMS:
            return "/".join(parts[: index + 1])
    return parts[0]


def top_of(folder):
    return folder.split("/")[0]


def is_backend(folder):
    return "/" in folder


def layer_of(folder):
    top = top_of(folder)
    return LAYER_OF[HELPER_LAYER if top in HELPERS else top]


def describe(folder):
    return f"folder {folder}, layer {layer_of(folder) + 1}"


def matches(name, patterns):
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in patterns)


def library_of(header):
    """The system library a header belongs to, or None."""
    return next((library for library, headers, _ in SYSTEM_HEADERS if matches(header, headers)),
                None)


def platform_rule(source, target):
    """The rule backend `source` breaks by including helper or backend `target`, or None."""
    platform = source.split("/")[-1]
    allowed = PLATFORMS[platform]
    if matches(target, allowed):
        return None
    return f"{platform} backends include only portable folders and {', '.join(allowed)}"


def folder_rule(source, target):
    """The rule an include from folder `source` of folder `target` breaks, or None."""
    if source == target:
        return None
    source_top, target_top = top_of(source), top_of(target)
    if target_top == ROOT and source_top != ROOT:
        return f"nothing outside {ROOT} includes {ROOT}"
    if source_top == ROOT:
        return None
    if target in HELPERS:
        if not is_backend(source):
            return "only backends and app include the platform helpers"
        return platform_rule(source, target)
    if source in HELPERS:
        if is_backend(target) or layer_of(target) > LAYER_OF[HELPER_LAYER]:
            return f"the platform helpers include only portable folders up to {HELPER_LAYER}"
        return None
    if is_backend(target):
        if not is_backend(source):
            return "a portable folder never includes a backend folder"
        rule = platform_rule(source, target)
        if rule:
            return rule
    if layer_of(target) > layer_of(source) and (source, target) not in EXCEPTIONS:
        return "a folder includes only folders of its own layer or lower"
    return None


def library_rule(source, library):
    """The rule an include from folder `source` of a `library` header breaks, or None."""
    places = next(places for name, _, places in SYSTEM_HEADERS if name == library)
    if matches(source, places):
        return None
    return f"{library} headers belong only in {', '.join(places)}"


def resolve(src, path, header, quoted):
    """The file an include in `path` names, searched as the compiler does, or None."""
    for base in (path.parent, src) if quoted else (src,):
        candidate = pathlib.Path(os.path.normpath(base / header))
        if candidate.is_file():
            return candidate
    return None


def classify(root, path, written):
    """(resolved, target, library, problem) for one include as written in file `path`."""
    src = root / "src"
    header, quoted = written[1:-1], written.startswith('"')
    found = resolve(src, path, header, quoted)
    if found is not None:
        resolved = os.path.relpath(found, root)
        if not found.is_relative_to(src):
            return None, None, None, f"names {resolved}, outside src/"
        target = folder_of(found.relative_to(src).parts[:-1])
        if target is None:
            return None, None, None, f"names {resolved}, in no folder with a layer"
        return resolved, target, None, None
    library = library_of(header)
    if library:
        return None, None, library, None
    if quoted:
        return None, None, None, "names no file under src/ and no known system header"
    return None, None, None, "is no known system header; add it to SYSTEM_HEADERS"


def scan(root):
    """(includes, folders, errors) over every C and C++ file under src/."""
    src = root / "src"
    known = LAYER_OF.keys() | HELPERS
    errors = [f"src/{entry.name}: folder has no layer; add it to LAYERS in scripts/check-layers.py"
              for entry in sorted(src.iterdir()) if entry.is_dir() and entry.name not in known]
    files = sorted(path for path in src.rglob("*")
                   if path.suffix in SOURCE_SUFFIXES and path.is_file())
    includes, folders = [], set()
    for path in files:
        source = folder_of(path.relative_to(src).parts[:-1])
        if source is None:
            continue
        folders.add(source)
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, text in enumerate(lines, start=1):
            match = INCLUDE.match(text)
            if not match:
                continue
            include = Include(path.relative_to(root).as_posix(), number, match.group(1), source,
                              *classify(root, path, match.group(1)))
            if include.target:
                folders.add(include.target)
            includes.append(include)
    return includes, folders, errors


def broken_rules(includes):
    """One error line per include that names nothing or breaks a rule."""
    errors = []
    for include in includes:
        start = f"{include.file}:{include.line}: includes {include.written}"
        from_source = f"from folder {include.source} (layer {layer_of(include.source) + 1})"
        if include.problem:
            errors.append(f"{start}: {include.problem}")
        elif include.library:
            rule = library_rule(include.source, include.library)
            if rule:
                errors.append(f"{start} ({include.library}) {from_source}: {rule}")
        else:
            rule = folder_rule(include.source, include.target)
            written_as = f"src/{include.written[1:-1]}"
            where = "" if include.resolved == written_as else f"{include.resolved}: "
            if rule:
                errors.append(f"{start} ({where}{describe(include.target)}) {from_source}: {rule}")
    return errors


def node_id(folder):
    return folder.replace("/", "_")


def graph_block(includes, folders):
    """The generated text between the markers: a Mermaid flowchart and the exceptions."""
    lines = ["```mermaid", "flowchart TB"]
    groups = [(f"layer_{'_'.join(names)}", f"{index + 1} {', '.join(names)}",
               [f for f in folders if f not in HELPERS and top_of(f) in names])
              for index, names in enumerate(LAYERS)]
    groups.append(("helpers", "platform helpers: for backends and app",
                   [f for f in folders if f in HELPERS]))
    for group, title, members in reversed(groups):
        if not members:
            continue
        lines.append(f'  subgraph {group}["{title}"]')
        for folder in sorted(members, key=lambda f: (is_backend(f), f)):
            lines.append(f'    {node_id(folder)}["{folder}"]')
        lines.append("  end")
    edges = sorted({(i.source, i.target) for i in includes if i.target and i.source != i.target})
    for source, target in edges:
        arrow = "-.->|exception|" if (source, target) in EXCEPTIONS else "-->"
        lines.append(f"  {node_id(source)} {arrow} {node_id(target)}")
    lines.append("  classDef backend fill:#eef3ff,stroke:#5577aa,stroke-dasharray:4 3")
    lines.append("  classDef helper fill:#f4f4f4,stroke:#888888,stroke-dasharray:2 2")
    backends = sorted(f for f in folders if is_backend(f))
    helpers = sorted(f for f in folders if f in HELPERS)
    if backends:
        lines.append(f"  class {','.join(node_id(f) for f in backends)} backend")
    if helpers:
        lines.append(f"  class {','.join(node_id(f) for f in helpers)} helper")
    lines.append("```")
    lines.append("")
    lines.append("Backends are the dashed blue boxes, the platform helpers the dashed grey ones.")
    if EXCEPTIONS:
        lines.append("Includes from a lower layer to a higher one, allowed on purpose:")
        for (source, target), reason in sorted(EXCEPTIONS.items()):
            lines.append(f"- `{source}` → `{target}`: {reason}")
    else:
        lines.append("No include runs from a lower layer to a higher one.")
    return "\n".join(lines)


def split_doc(text):
    """(before, inside, after) around the graph markers, or None when they are missing."""
    start = text.find(GRAPH_START)
    end = text.find(GRAPH_END)
    if start < 0 or end < start:
        return None
    inside_start = start + len(GRAPH_START)
    return text[:inside_start], text[inside_start:end], text[end:]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent,
                        help="the source tree (default: this script's repository)")
    parser.add_argument("--graph", action="store_true",
                        help=f"rewrite the include graph in {DOC}")
    args = parser.parse_args(argv)
    root = args.root.resolve()

    includes, folders, errors = scan(root)
    errors += broken_rules(includes)

    doc_path = root / DOC
    doc = doc_path.read_text(encoding="utf-8") if doc_path.is_file() else ""
    parts = split_doc(doc)
    expected = "\n" + graph_block(includes, folders) + "\n"
    if parts is None:
        errors.append(f"{DOC}: no {GRAPH_START} ... {GRAPH_END} section for the include graph")
    elif args.graph:
        if parts[1] != expected:
            doc_path.write_text(parts[0] + expected + parts[2], encoding="utf-8")
            print(f"check-layers: rewrote the include graph in {DOC}")
    elif parts[1] != expected and not errors:
        errors.append(f"{DOC}: the include graph is out of date; "
                      "run scripts/check-layers.py --graph")

    for error in errors:
        print(error)
    if errors:
        return 1
    project = sum(1 for include in includes if include.target)
    print(f"check-layers: {project} project and {len(includes) - project} system includes "
          f"across {len(folders)} folders follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
