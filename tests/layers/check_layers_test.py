#!/usr/bin/env python3
"""scripts/check_layers.py on a copy of the sources: the copy as it is passes, and each planted
include that breaks a layer rule makes it fail with a line naming the offence.

    tests/layers/check_layers_test.py [repository root]
"""

from __future__ import annotations

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-")
            else Path(__file__).resolve().parents[2])
CHECKER = ROOT / "scripts" / "check_layers.py"
COPIED = ("include", "src", "tools", "tests/cpp", "bench", "fuzz")

# (what breaks, the file it goes into, the planted line, a part of the expected report)
PLANTS = [
    ("a layer includes one above it", "src/common/errors.cpp",
     '#include "detector/observe_frame.h"', "src/common may not include src/detector/observe_frame.h"),
    ("two layers include each other", "src/simd_metrics/kernels.cpp",
     '#include "detector/frame_record.h"', "src/simd_metrics may not include"),
    ("a restricted layer includes the rest of a folder", "src/postprocess/candidates.cpp",
     '#include "detector/observe_frame.h"', "may include only src/detector/frame_record.h"),
    ("the pipeline includes FFmpeg", "src/pipeline/run_detection.cpp",
     "#include <libavutil/error.h>", "src/pipeline may not include FFmpeg's <libavutil/error.h>"),
    ("the pipeline reaches FFmpeg through a decoder header", "src/pipeline/run_detection.cpp",
     '#include "decoder/media_input.h"', "may not reach FFmpeg, but src/decoder/media_input.h"),
    ("the thumbnails' PNG header reaches the pipeline", "src/pipeline/frame_thumbnails.cpp",
     '#include "thumbnails/png_thumbnail.h"',
     "may not reach FFmpeg, but src/thumbnails/png_thumbnail.h"),
    ("the decoder includes the thumbnail room above it", "src/decoder/media_input.cpp",
     '#include "thumbnails/thumbnail_pass.h"',
     "src/decoder may not include src/thumbnails/thumbnail_pass.h"),
    ("the protocol grammar includes FFmpeg", "src/input_reads/url_sources.cpp",
     "#include <libavformat/avio.h>", "src/input_reads may not include FFmpeg's"),
    ("the protocol grammar includes the decoder", "src/input_reads/input_reads.cpp",
     '#include "decoder/media_errors.h"', "src/input_reads may not include"),
    ("a protocol-grammar test includes FFmpeg", "tests/cpp/input_reads/url_sources_test.cpp",
     "#include <libavutil/log.h>", "tests/cpp/input_reads may not include FFmpeg's"),
    ("the tool includes FFmpeg", "tools/cli/main.cpp", "#include <libavutil/log.h>",
     "tools/cli may not include FFmpeg's"),
    ("the binding includes a core header", "src/binding/module.cpp",
     '#include "decoder/run_interrupt.h"', "src/binding may not include"),
    ("a pipeline test includes FFmpeg", "tests/cpp/pipeline/detection_run_test.cpp",
     "#include <libavutil/log.h>", "tests/cpp/pipeline may not include FFmpeg's"),
    ("a decoder test includes a layer above the decoder", "tests/cpp/decoder/media_input_test.cpp",
     '#include "pipeline/decode_and_judge.h"', "tests/cpp/decoder may not include"),
    ("a shared test helper includes FFmpeg", "tests/cpp/support/media.h",
     "#include <libavformat/avformat.h>", "tests/cpp/support may not include FFmpeg's"),
    ("a benchmark includes the decoder", "bench/kernels_bench.cpp",
     '#include "decoder/frame_loop.h"', "bench may not include"),
    ("a fuzzer includes FFmpeg", "fuzz/whole_run_fuzz.cpp", "#include <libavutil/log.h>",
     "fuzz may not include FFmpeg's"),
    ("Python.h outside the binding", "src/detector/observe_frame.cpp", "#include <Python.h>",
     "Python.h is included outside src/binding"),
    ("an include that names no file", "src/detector/observe_frame.cpp",
     '#include "detector/no_such_header.h"', 'cannot find "detector/no_such_header.h"'),
]


def copy_sources(into: Path) -> None:
    for folder in COPIED:
        if (ROOT / folder).is_dir():
            shutil.copytree(ROOT / folder, into / folder,
                            ignore=shutil.ignore_patterns("corpus", "regression", "*.py"))
    (into / "cmake").mkdir()
    shutil.copy(ROOT / "cmake" / "layers.json", into / "cmake" / "layers.json")


def check(tree: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECKER), str(tree)], capture_output=True,
                          text=True, check=False)


class CheckLayers(unittest.TestCase):
    def setUp(self) -> None:
        self.temporary = tempfile.TemporaryDirectory()
        self.tree = Path(self.temporary.name)
        copy_sources(self.tree)

    def tearDown(self) -> None:
        self.temporary.cleanup()

    def test_the_sources_as_they_are_pass(self) -> None:
        result = check(self.tree)
        self.assertEqual((result.returncode, result.stdout), (0, ""))

    def test_every_planted_violation_fails_with_its_reason(self) -> None:
        for broken, file, line, reported in PLANTS:
            with self.subTest(broken):
                target = self.tree / file
                original = target.read_text(encoding="utf-8")
                target.write_text(original + line + "\n", encoding="utf-8")
                try:
                    result = check(self.tree)
                finally:
                    target.write_text(original, encoding="utf-8")
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f"{file}: ", result.stdout)
                self.assertIn(reported, result.stdout)

    def test_a_folder_without_a_layer_fails(self) -> None:
        stray = self.tree / "src" / "stray" / "stray.cpp"
        stray.parent.mkdir()
        stray.write_text("int stray() { return 0; }\n", encoding="utf-8")
        result = check(self.tree)
        self.assertEqual(result.returncode, 1)
        self.assertIn("src/stray/stray.cpp: folder src/stray has no layer", result.stdout)


if __name__ == "__main__":
    unittest.main()
