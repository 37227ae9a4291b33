#!/usr/bin/env python3
"""Checks the include graph of the sources against the layers: each folder includes only the
folders below it, so no two folders include each other, and Python.h is included in one folder
alone. Prints every offending include and exits 1 when there is one.

    scripts/check_layers.py [repository root]
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

# Folder -> the folders it may include besides itself. "include" is the public interface
# (include/tarnvel/), which everything may use.
ALLOWED = {
    "include": set(),
    "src/common": {"include"},
    # The worker pool is general machinery: it uses nothing of the project.
    "src/platform": set(),
    "src/simd_metrics": {"src/platform", "src/common", "include"},
    "src/detector": {"src/simd_metrics", "src/common", "include"},
    "src/postprocess": {"src/detector", "src/common", "include"},
    "src/decoder": {"src/common", "include"},
    "src/pipeline": {"src/decoder", "src/detector", "src/postprocess", "src/simd_metrics",
                     "src/common", "include"},
    "src/binding": {"include"},
    "tools/cli": {"include"},
    # The benchmark baseline decodes exactly as a run does, with the decoder's own code.
    "tools/decode_only": {"src/decoder", "src/common", "include"},
}
# Of the detector, post-processing needs the record of one frame alone.
ONLY_FILES = {("src/postprocess", "src/detector"): {"src/detector/frame_record.h"}}
PYTHON_FOLDER = "src/binding"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)


def folder_of(path: Path, root: Path) -> str:
    relative = path.relative_to(root).as_posix()
    if relative.startswith("include/"):
        return "include"
    if relative == "tools/decode_only.cpp":
        return "tools/decode_only"
    parts = relative.split("/")
    return "/".join(parts[:2])


def resolve(name: str, source: Path, root: Path) -> Path | None:
    """Where a quoted include is found: beside the file, under src/, include/ or tools/."""
    for base in (source.parent, root / "src", root / "include", root / "tools"):
        candidate = base / name
        if candidate.is_file():
            return candidate.resolve()
    return None


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[1])
    root = root.resolve()
    sources = [p for d in ("include", "src", "tools") for p in (root / d).rglob("*")
               if p.suffix in (".h", ".cpp")]
    problems = []
    python_folders = set()
    for source in sorted(sources):
        folder = folder_of(source, root)
        if folder not in ALLOWED:
            problems.append(f"{source.relative_to(root)}: folder {folder} has no layer")
            continue
        text = source.read_text(encoding="utf-8")
        for bracket, name in INCLUDE.findall(text):
            if name == "Python.h":
                python_folders.add(folder)
            if bracket != '"':
                continue
            target = resolve(name, source, root)
            if target is None:
                problems.append(f"{source.relative_to(root)}: cannot find \"{name}\"")
                continue
            target_folder = folder_of(target, root)
            if target_folder == folder:
                continue
            if target_folder not in ALLOWED[folder]:
                problems.append(f"{source.relative_to(root)}: {folder} may not include "
                                f"{target.relative_to(root)}")
                continue
            only = ONLY_FILES.get((folder, target_folder))
            if only is not None and target.relative_to(root).as_posix() not in only:
                problems.append(f"{source.relative_to(root)}: {folder} may include only "
                                f"{', '.join(sorted(only))} of {target_folder}")
    if python_folders - {PYTHON_FOLDER}:
        problems.append(f"Python.h is included outside {PYTHON_FOLDER}: "
                        f"{', '.join(sorted(python_folders - {PYTHON_FOLDER}))}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
