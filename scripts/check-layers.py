#!/usr/bin/env python3
"""Checks that the quoted includes under src/ follow the library layers.

Every folder of src/ sits at a layer; a folder includes only folders of its own layer or lower,
portable folders never include backends, the platform helpers (src/x11, src/gnome) serve only
backends and app, and nothing outside app includes app. With --graph it rewrites the folder-level
include graph in docs/architecture.md; without it, a stale graph is an error too.
"""

import argparse
import pathlib
import re
import sys

# Lowest first.
LAYERS = [
    "runtime", "wire", "settings", "transport", "access", "displays", "input", "video", "voice",
    "host", "selftest", "ui", "control", "app",
]
# A path component below a top-level folder that makes the folder from there down a backend.
BACKEND_NAMES = {"x11", "linux", "gnome", "qt"}
# Shared platform helpers: they sit at this layer for what they may include.
HELPERS = {"x11", "gnome"}
HELPER_LAYER = "displays"
# The composition root: it wires the backends together, so it may include any of them.
ROOT = "app"
# Includes allowed to run from a lower layer to a higher one: (from folder, to folder) -> why.
EXCEPTIONS: dict[tuple[str, str], str] = {}

DOC = pathlib.Path("docs/architecture.md")
GRAPH_START = "<!-- include-graph:start -->"
GRAPH_END = "<!-- include-graph:end -->"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(parts):
    """The folder a file belongs to, from its directory's components below src/."""
    top = parts[0]
    if top in HELPERS:
        return top
    for index, part in enumerate(parts[1:], start=1):
        if part in BACKEND_NAMES:
            return "/".join(parts[: index + 1])
    return top


def top_of(folder):
    return folder.split("/")[0]


def is_backend(folder):
    return "/" in folder


def layer_of(folder):
    top = top_of(folder)
    return LAYERS.index(HELPER_LAYER if top in HELPERS else top)


def describe(folder):
    return f"folder {folder}, layer {layer_of(folder) + 1}"


def broken_rule(source, target):
    """The rule an include from folder `source` of folder `target` breaks, or None."""
    source_top, target_top = top_of(source), top_of(target)
    if target_top == ROOT and source_top != ROOT:
        return f"nothing outside {ROOT} includes {ROOT}"
    if target in HELPERS and source != target:
        if not (is_backend(source) or source_top == ROOT):
            return "only backends and app include the platform helpers"
        return None
    if source in HELPERS:
        if is_backend(target) or layer_of(target) > LAYERS.index(HELPER_LAYER):
            return f"the platform helpers include only portable folders up to {HELPER_LAYER}"
        return None
    if is_backend(target) and not is_backend(source) and source_top != ROOT:
        return "a portable folder never includes a backend folder"
    if layer_of(target) > layer_of(source) and (source, target) not in EXCEPTIONS:
        return "a folder includes only folders of its own layer or lower"
    return None


def scan(root):
    """(includes, folders, errors): includes as (file, line, header, source, target)."""
    src = root / "src"
    top_folders = {entry.name for entry in src.iterdir() if entry.is_dir()}
    known = set(LAYERS) | HELPERS
    includes, folders, errors = [], set(), []
    for top in sorted(top_folders - known):
        errors.append(f"src/{top}: folder has no layer; add it to LAYERS in scripts/check-layers.py")
    files = sorted(path for path in src.rglob("*") if path.suffix in (".h", ".cpp") and path.is_file())
    for path in files:
        parts = path.relative_to(src).parts[:-1]
        if not parts or parts[0] not in known:
            continue
        source = folder_of(parts)
        folders.add(source)
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, text in enumerate(lines, start=1):
            match = INCLUDE.match(text)
            if not match:
                continue
            header = match.group(1)
            header_parts = header.split("/")[:-1]
            if not header_parts or header_parts[0] not in top_folders & known:
                continue
            target = folder_of(header_parts)
            folders.add(target)
            includes.append((path.relative_to(root).as_posix(), number, header, source, target))
    return includes, folders, errors


def node_id(folder):
    return folder.replace("/", "_")


def graph_block(includes, folders):
    """The generated text between the markers: a Mermaid flowchart and the exceptions."""
    lines = ["```mermaid", "flowchart TB"]
    groups = [(f"layer_{name}", f"{index + 1} {name}", [f for f in folders if f not in HELPERS
                                                        and top_of(f) == name])
              for index, name in enumerate(LAYERS)]
    groups.append(("helpers", "platform helpers: for backends and app",
                   [f for f in folders if f in HELPERS]))
    for group, title, members in reversed(groups):
        if not members:
            continue
        lines.append(f'  subgraph {group}["{title}"]')
        for folder in sorted(members, key=lambda f: (is_backend(f), f)):
            lines.append(f'    {node_id(folder)}["{folder}"]')
        lines.append("  end")
    edges = sorted({(source, target) for _, _, _, source, target in includes if source != target})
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
    root = args.root

    includes, folders, errors = scan(root)
    for file, line, header, source, target in includes:
        rule = broken_rule(source, target)
        if rule:
            errors.append(f'{file}:{line}: includes "{header}" ({describe(target)}) '
                          f"from folder {source} (layer {layer_of(source) + 1}): {rule}")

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
    print(f"check-layers: {len(includes)} includes across {len(folders)} folders follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
