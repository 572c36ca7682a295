# SPDX-License-Identifier: MIT
"""Every #include points down the layer order written in layers.txt.

A file belongs to the longest listed folder that holds it; it may include headers of
its own layer and of the layers listed before it. Code in a folder that is not listed
is reported too, so that a new folder gets its place in the order.
"""
import os
import re
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "KLYX_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
CODE_SUFFIXES = (".c", ".cpp", ".h", ".hpp", ".h.in", ".def")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def read_layers(path):
    """The folders of layers.txt, bottom first."""
    layers = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            folder = line.split("#", 1)[0].strip().rstrip("/")
            if folder:
                layers.append(folder)
    return layers


def layer_of(path, layers):
    """Index of the longest listed folder holding path ('a/b/c.h'), or None."""
    best = None
    for i, folder in enumerate(layers):
        if path.startswith(folder + "/") and (best is None or len(folder) > len(layers[best])):
            best = i
    return best


def code_files(root):
    """Paths (relative, '/'-separated) of the C and C++ sources under root, build trees
    and hidden folders left out."""
    for here, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(here, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(CODE_SUFFIXES):
                yield os.path.relpath(os.path.join(here, name), root).replace(os.sep, "/")


def problems(root, layers_file):
    """One line per upward include ('file: includes "x" (layer a above b)') and per
    code file outside every listed folder."""
    layers = read_layers(layers_file)
    found = []
    for rel in code_files(root):
        own = layer_of(rel, layers)
        if own is None:
            if "/" in rel:
                found.append(f"{rel}: its folder is not in {os.path.basename(layers_file)}")
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for header in INCLUDE.findall(text):
            theirs = layer_of(header, layers)
            if theirs is not None and theirs > own:
                found.append(f'{rel}: includes "{header}" (layer {layers[theirs]} is above {layers[own]})')
    return found


class LayeringTest(unittest.TestCase):
    def test_includes_of_the_project_point_down(self):
        found = problems(SOURCE_DIR, os.path.join(SOURCE_DIR, "layers.txt"))
        self.assertEqual(found, [], "\n" + "\n".join(found))

    def test_upward_and_unplaced_code_is_reported(self):
        files = {
            "layers.txt": "low  # the floor\nmid\nmid/top\n",
            "low/a.h": '#include "mid/b.h"\n',                    # up one layer
            "low/a.cpp": '#include "low/a.h"\n#include <mid/b.h>\n',  # own layer; <> not ours
            "mid/b.cpp": '#include "low/a.h"\n#include "mid/top/c.h"\n  # include "mid/top/d.h"\n',
            "mid/top/c.cpp": '#include "mid/b.h"\n#include "other/x.h"\n',  # down; unlisted
            "stray/s.cpp": "int s;\n",
            "build/CMakeCache.txt": "",
            "build/gen.cpp": '#include "mid/b.h"\n',  # a build tree is not read
        }
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            found = problems(root, os.path.join(root, "layers.txt"))
        self.assertEqual(found, [
            'low/a.h: includes "mid/b.h" (layer mid is above low)',
            'mid/b.cpp: includes "mid/top/c.h" (layer mid/top is above mid)',
            'mid/b.cpp: includes "mid/top/d.h" (layer mid/top is above mid)',
            "stray/s.cpp: its folder is not in layers.txt",
        ])


if __name__ == "__main__":
    unittest.main()
