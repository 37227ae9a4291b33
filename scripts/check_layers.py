#!/usr/bin/env python3
"""Checks the include graph of the sources against the layers of cmake/layers.json: each folder
includes only the project folders its layer allows (so no two folders include each other), only
the media folders (the table's "ffmpeg" list) reach FFmpeg's headers, directly or through a
project header, and Python.h is included in one folder alone. The tests, benchmarks and fuzzers
are checked too: a test folder tests/cpp/NAME follows the layer src/NAME. Prints every offending
include and exits 1 when there is one.

    scripts/check_layers.py [repository root]
"""

from __future__ import annotations

import json
import re
import sys
from pathlib import Path

SOURCE_FOLDERS = ("include", "src", "tools", "tests/cpp", "bench", "fuzz")
SUFFIXES = (".h", ".cpp")
# Where a quoted include is looked for after the including file's own folder.
SEARCH_ROOTS = ("src", "include", "tools", "tests/cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)
FFMPEG_HEADER = re.compile(r"^(libav[a-z]*|libsw[a-z]*|libpostproc)/")
TEST_FOLDER = re.compile(r"^tests/cpp/([^/]+)$")
SHARED_TEST_FOLDER = "tests/cpp/support"


class Layers:
    def __init__(self, table: dict):
        self.allowed = {folder: set(below) for folder, below in table["layers"].items()}
        self.only_files = {(folder, below): set(files)
                           for folder, restricted in table.get("only_files", {}).items()
                           for below, files in restricted.items()}
        self.ffmpeg = set(table["ffmpeg"])
        self.python = set(table["python"])

    def may_include(self, folder: str) -> set[str] | None:
        """The folders `folder` may include besides itself; None when it has no layer."""
        if folder in self.allowed:
            return self.allowed[folder]
        tested = TEST_FOLDER.match(folder)
        if tested and f"src/{tested.group(1)}" in self.allowed:
            layer = f"src/{tested.group(1)}"
            return self.allowed[layer] | {layer, SHARED_TEST_FOLDER}
        return None

    def only(self, folder: str, target_folder: str) -> set[str] | None:
        tested = TEST_FOLDER.match(folder)
        layer = f"src/{tested.group(1)}" if tested and folder != SHARED_TEST_FOLDER else folder
        return self.only_files.get((layer, target_folder))


def folder_of(path: Path, root: Path) -> str:
    relative = path.relative_to(root).as_posix()
    if relative.startswith("include/"):
        return "include"
    if relative == "tools/decode_only.cpp":
        return "tools/decode_only"
    parts = relative.split("/")
    if parts[0] in ("bench", "fuzz"):
        return parts[0]
    if parts[0] == "tests":
        return "/".join(parts[:3])
    return "/".join(parts[:2])


def resolve(name: str, source: Path, root: Path) -> Path | None:
    """Where a quoted include is found: beside the file, else under one of the search roots."""
    for base in (source.parent, *(root / r for r in SEARCH_ROOTS)):
        candidate = base / name
        if candidate.is_file():
            return candidate.resolve()
    return None


def collect_sources(root: Path) -> list[Path]:
    return sorted(p.resolve() for d in SOURCE_FOLDERS if (root / d).is_dir()
                  for p in (root / d).rglob("*") if p.suffix in SUFFIXES and p.is_file())


def read_includes(sources: list[Path], root: Path):
    """Per source: its FFmpeg headers, its resolved project includes, its unresolved names and
    whether it includes Python.h."""
    graph = {}
    for source in sources:
        ffmpeg, project, missing, python = [], [], [], False
        for bracket, name in INCLUDE.findall(source.read_text(encoding="utf-8")):
            if name == "Python.h":
                python = True
            elif bracket == "<" and FFMPEG_HEADER.match(name):
                ffmpeg.append(name)
            elif bracket == '"':
                target = resolve(name, source, root)
                (project if target else missing).append(target or name)
        graph[source] = (ffmpeg, project, missing, python)
    return graph


def ffmpeg_reach(graph) -> dict[Path, str]:
    """Every file that reaches an FFmpeg header, with the first header on its way there."""
    reach: dict[Path, str] = {}
    changed = True
    while changed:
        changed = False
        for source, (ffmpeg, project, _, _) in graph.items():
            if source in reach:
                continue
            via = ffmpeg[0] if ffmpeg else next((reach[t] for t in project if t in reach), None)
            if via is not None:
                reach[source] = via
                changed = True
    return reach


def check_file(source, includes, layers, reach, root) -> list[str]:
    folder = folder_of(source, root)
    shown = source.relative_to(root).as_posix()
    allowed = layers.may_include(folder)
    if allowed is None:
        return [f"{shown}: folder {folder} has no layer"]
    ffmpeg, project, missing, python = includes
    problems = [f'{shown}: cannot find "{name}"' for name in missing]
    if python and folder not in layers.python:
        problems.append(f"{shown}: Python.h is included outside {', '.join(sorted(layers.python))}")
    if folder not in layers.ffmpeg:
        problems += [f"{shown}: {folder} may not include FFmpeg's <{name}>" for name in ffmpeg]
    for target in project:
        target_folder = folder_of(target, root)
        target_shown = target.relative_to(root).as_posix()
        if target_folder != folder and target_folder not in allowed:
            problems.append(f"{shown}: {folder} may not include {target_shown}")
            continue
        only = layers.only(folder, target_folder)
        if target_folder != folder and only is not None and target_shown not in only:
            problems.append(f"{shown}: {folder} may include only {', '.join(sorted(only))} of "
                            f"{target_folder}")
        elif folder not in layers.ffmpeg and target in reach:
            problems.append(f"{shown}: {folder} may not reach FFmpeg, but {target_shown} "
                            f"brings in <{reach[target]}>")
    return problems


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[1])
    root = root.resolve()
    layers = Layers(json.loads((root / "cmake" / "layers.json").read_text(encoding="utf-8")))
    graph = read_includes(collect_sources(root), root)
    reach = ffmpeg_reach(graph)
    problems = [problem for source, includes in graph.items()
                for problem in check_file(source, includes, layers, reach, root)]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
