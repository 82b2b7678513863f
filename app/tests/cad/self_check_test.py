"""The module run as a program: its self-check against the stand-in reaches
"ok", and a file read back with a fault stops it with that check's message."""

import ast
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bim_support  # noqa: E402

# Runs the module as __main__ after making the stand-in's `open` spoil the
# file it gives back in the way named by argv[2].
SPOILER = r"""
import runpy, sys
import ifcopenshell

real_open = ifcopenshell.open
way = sys.argv[2]

def drop(f, ifc_class, k=0):
    f.entities.remove(f.by_type(ifc_class)[k])

def spoiled(path):
    f = real_open(path)
    if way == "fill":
        drop(f, "IfcRelFillsElement")
    elif way == "void":
        drop(f, "IfcRelVoidsElement", 3)
    elif way == "chimney":
        drop(f, "IfcChimney")
    elif way == "guid":
        walls = f.by_type("IfcWall")
        walls[1].GlobalId = walls[0].GlobalId
    elif way == "container":
        rel = f.by_type("IfcRelContainedInSpatialStructure")[-1]
        rel.RelatedElements = []
    elif way == "body":
        f.by_type("IfcRoof")[0].Representation = None
    return f

ifcopenshell.open = spoiled
sys.argv = [sys.argv[1]]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def run(*args):
    return subprocess.run([sys.executable, "-B", *args], capture_output=True, text=True,
                          timeout=120, cwd=os.path.dirname(bim_support.MODULE_PATH))


class SelfCheck(unittest.TestCase):
    def test_passes_with_the_stand_in(self):
        out = run(bim_support.MODULE_PATH)
        self.assertEqual(0, out.returncode, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual("ok", lines[-1])
        # The two kept-clear rooms name what they leave out: six pieces of
        # the bedroom, the basin of the bathroom.
        left = [line for line in lines if ": left out " in line]
        self.assertEqual(6, sum(line.startswith("Bedroom: ") for line in left))
        self.assertEqual(["Bathroom: left out basin at (2.69, 1.05), it blocks a keep_clear area"],
                         [line for line in left if line.startswith("Bathroom: ")])
        (summary,) = [line for line in lines if "check.ifc " in line]
        path = summary.split(" ")[0]
        self.assertEqual("check.ifc", os.path.basename(path))
        self.assertFalse(os.path.exists(path), "the temporary folder is removed")
        for part in ("1 Chimney", "4 Column", "2 Door", "2 Window", "4 Roof"):
            self.assertIn(part, summary)

    def test_a_spoiled_file_stops_it_with_the_message(self):
        cases = {
            "fill": "AssertionError: 3 IfcRelFillsElement, not 4",
            "void": "AssertionError: 3 IfcRelVoidsElement, not 4",
            "chimney": "AssertionError: no IfcChimney in the file",
            "guid": "AssertionError: unique GlobalIds",
            "container": "is not contained in a storey",
            "body": "AssertionError: the validator found: [{'level': 'error', 'message': "
                    "'#",
        }
        for way, message in cases.items():
            with self.subTest(way=way):
                out = run("-c", SPOILER, bim_support.MODULE_PATH, way)
                self.assertNotEqual(0, out.returncode)
                self.assertNotIn("ok", out.stdout.splitlines())
                last = out.stderr.strip().splitlines()[-1]
                self.assertIn(message, last)


class UsageExample(unittest.TestCase):
    def test_the_docstring_example_runs(self):
        # The example agents are handed, furnished living room included.
        with open(bim_support.MODULE_PATH) as f:
            doc = ast.get_docstring(ast.parse(f.read()))
        block = doc.split("from a script of your own:\n")[1].split("\nConventions:")[0]
        here = os.path.dirname(bim_support.MODULE_PATH)
        script = textwrap.dedent(block).replace('sys.path.insert(0, "bim")',
                                                f"sys.path.insert(0, {here!r})")
        with tempfile.TemporaryDirectory() as d:
            out = subprocess.run([sys.executable, "-B", "-c", script], capture_output=True,
                                 text=True, timeout=120, cwd=d)
            self.assertEqual(0, out.returncode, out.stderr)
            self.assertTrue(os.path.isfile(os.path.join(d, "bim", "architecture.ifc")))
        (line,) = out.stdout.splitlines()
        self.assertTrue(line.startswith("bim/architecture.ifc "), line)
        self.assertIn(f"{len(bim_support.load().KITS['living'])} Furniture", line)


if __name__ == "__main__":
    unittest.main()
