"""The embedded module text: it compiles, its docstring says what the tool
hands agents, every public entry has a docstring, and it imports nothing
beyond the standard library, numpy and ifcopenshell."""

import ast
import os
import py_compile
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bim_support  # noqa: E402

TITLE = "trelvin_bim: building blocks for IFC4 houses, so detail is cheap."
NEEDS = ("Needs ifcopenshell (0.8+) and numpy: `python3 -m venv .venv && "
         ".venv/bin/pip install ifcopenshell numpy`.")
SELF_CHECK = "Run `python3 trelvin_bim.py` for its self-check."


class ModuleText(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(bim_support.MODULE_PATH, "rb") as f:
            cls.raw = f.read()
        cls.tree = ast.parse(cls.raw)

    def test_the_written_bytes_are_the_source(self):
        # The embedding step must neither drop nor add a byte (a terminating
        # NUL, a changed line end).
        with open(os.environ["TRELVIN_BIM_SOURCE"], "rb") as f:
            self.assertEqual(f.read(), self.raw)

    def test_the_written_bytes_compile(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "trelvin_bim.py")
            with open(path, "wb") as f:
                f.write(self.raw)
            py_compile.compile(path, cfile=os.path.join(d, "out.pyc"), doraise=True)

    def test_docstring_parts_in_order(self):
        doc = ast.get_docstring(self.tree, clean=False)
        # The tool hands agents the text between the first two triple quotes.
        text = self.raw.decode().split('"""')[1].strip()
        self.assertEqual(doc.strip(), text)
        self.assertTrue(text.startswith(TITLE + "\n"))
        self.assertTrue(text.endswith(SELF_CHECK))
        lines = text.splitlines()
        self.assertIn(NEEDS, lines)
        marks = ["cad_kit", "sys.path.insert(0", "from trelvin_bim import", '"Cosy cabin"',
                 '"Ground floor": 0.0', '"Roof": 2.7', "arched_door(", "bay_window(",
                 "pitch=35", 'gable_color="cream"', "top=6.2", '"living"',
                 '"bim/architecture.ifc"', "Conventions:", NEEDS, SELF_CHECK]
        at = [text.find(m) for m in marks]
        self.assertNotIn(-1, at, dict(zip(marks, at)))
        self.assertEqual(at[:1] + sorted(at[1:13]) + at[13:], at)
        for word in ("metres", "anticlockwise", "PALETTE", '"#rrggbb"', '" 2"', "GlobalId"):
            self.assertIn(word, text)

    def test_public_entries_have_docstrings(self):
        missing = []
        for node in self.tree.body:
            if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
                if not ast.get_docstring(node):
                    missing.append(node.name)
            if isinstance(node, ast.ClassDef):
                if not ast.get_docstring(node):
                    missing.append(node.name)
                for fn in node.body:
                    if (isinstance(fn, ast.FunctionDef) and not fn.name.startswith("_")
                            and fn.name not in ("z", "write") and not ast.get_docstring(fn)):
                        missing.append(f"{node.name}.{fn.name}")
        self.assertEqual([], missing)

    def test_imports_only_the_named_libraries(self):
        allowed = {"json", "math", "uuid", "pathlib", "tempfile", "numpy", "ifcopenshell"}
        used = set()
        for node in ast.walk(self.tree):
            if isinstance(node, ast.Import):
                used |= {a.name.split(".")[0] for a in node.names}
            elif isinstance(node, ast.ImportFrom):
                used.add(node.module.split(".")[0])
        self.assertLessEqual(used, allowed)
        api = set()
        for node in ast.walk(self.tree):
            if isinstance(node, ast.Import):
                api |= {a.name for a in node.names if a.name.startswith("ifcopenshell.api.")}
        self.assertEqual({f"ifcopenshell.api.{m}" for m in (
            "project", "unit", "context", "root", "aggregate", "spatial", "geometry", "style",
            "material", "pset", "feature")}, api)


if __name__ == "__main__":
    unittest.main()
