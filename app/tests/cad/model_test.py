"""A Building's file: creation, names, GlobalIds, styles, materials, the
element step, writing and the federation file, read from the calls the
stand-in library recorded."""

import contextlib
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bim_support  # noqa: E402
from bim_support import item_styles, named  # noqa: E402

bim = bim_support.load()
import ifcopenshell  # noqa: E402
import ifcopenshell.guid  # noqa: E402

LEVELS = {"Ground floor": 0.0, "Roof": 2.7}
IFC_ALPHABET = set("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$")

# The same small house each time, from a fresh interpreter with its own hash
# seed: GlobalIds must not depend on anything but the names.
SCRIPT = """
import json, sys
sys.path.insert(0, sys.argv[1])
import trelvin_bim as bim
b = bim.Building(sys.argv[2], {"Ground floor": 0.0, "Roof": 2.7}, discipline=sys.argv[3])
b.slab("Ground floor", [(0, 0), (10, 0), (10, 7), (0, 7)])
b.wall("Ground floor", (0, 0), (10, 0), openings=[bim.door(2), bim.window(5)])
b.wall("Ground floor", (10, 0), (10, 7), name="East")
b.wall("Ground floor", (10, 7), (0, 7), name="East")
b.stair("Ground floor", 5, 3)
print(json.dumps({e.Name + "|" + e.is_a(): e.GlobalId
                  for e in b.f.by_type("IfcObjectDefinition")}))
"""


def base64_of(value):
    """The 128-bit number in 22 digits of IFC's alphabet, most significant first."""
    alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$"
    digits = []
    for _ in range(22):
        value, digit = divmod(value, 64)
        digits.append(alphabet[digit])
    return "".join(reversed(digits))


def guids(name="Cosy cabin", discipline="Architecture", seed="1"):
    env = dict(os.environ, PYTHONHASHSEED=seed)
    out = subprocess.run([sys.executable, "-B", "-c", SCRIPT,
                          os.path.dirname(bim_support.MODULE_PATH), name, discipline],
                         env=env, check=True, capture_output=True, text=True, timeout=60)
    return json.loads(out.stdout)


class Creation(unittest.TestCase):
    def test_project_structure(self):
        b = bim.Building("Cosy cabin", {"Ground floor": 0, "Attic": 5.4, "Roof": 2.7})
        f = b.f
        self.assertEqual([("project.create_file", {"version": "IFC4"})], f.calls[:1])
        self.assertEqual("Cosy cabin", b.project.Name)
        self.assertTrue(b.project.is_a("IfcProject"))
        building = f.by_type("IfcBuilding")[0]
        self.assertEqual("Cosy cabin 2", building.Name)
        site = named(f, "IfcSite", "Site")
        agg = [(r.RelatingObject, r.RelatedObjects) for r in f.by_type("IfcRelAggregates")]
        self.assertEqual([(b.project, [site]), (site, [building]),
                          (building, list(b.storeys.values()))], agg)
        # Storeys in the map's order (not sorted by height), elevations as floats.
        self.assertEqual(["Ground floor", "Attic", "Roof"], [s.Name for s in b.storeys.values()])
        self.assertEqual([0.0, 5.4, 2.7], [s.Elevation for s in b.storeys.values()])
        self.assertIsInstance(b.storeys["Ground floor"].Elevation, float)
        self.assertEqual(["Ground floor", "Attic", "Roof"], list(b.levels))
        for s in b.storeys.values():
            self.assertEqual(4, len(s.ObjectPlacement.Matrix))
            self.assertTrue((s.ObjectPlacement.Matrix == bim.np.eye(4)).all())
        units = [u.UnitType for u in b.project.UnitsInContext.Units]
        self.assertEqual(["LENGTHUNIT", "AREAUNIT", "VOLUMEUNIT"], units)
        self.assertEqual([None], [u.Prefix for u in b.project.UnitsInContext.Units][:1])
        self.assertEqual("Body", b.body.ContextIdentifier)
        self.assertEqual("MODEL_VIEW", b.body.TargetView)
        self.assertEqual("Model", b.body.ParentContext.ContextType)
        self.assertFalse(b.body.ParentContext.ContextIdentifier)

    def test_creation_calls_in_order(self):
        b = bim.Building("Cosy cabin", LEVELS)
        calls = [(n, a.get("ifc_class") or a.get("unit_type")
                  or a.get("context_identifier") or None) for n, a in b.f.calls]
        self.assertEqual([
            ("project.create_file", None), ("root.create_entity", "IfcProject"),
            ("unit.add_si_unit", "LENGTHUNIT"), ("unit.add_si_unit", "AREAUNIT"),
            ("unit.add_si_unit", "VOLUMEUNIT"), ("unit.assign_unit", None),
            ("context.add_context", None), ("context.add_context", "Body"),
            ("root.create_entity", "IfcSite"), ("root.create_entity", "IfcBuilding"),
            ("aggregate.assign_object", None), ("aggregate.assign_object", None),
            ("root.create_entity", "IfcBuildingStorey"), ("root.create_entity", "IfcBuildingStorey"),
            ("aggregate.assign_object", None),
            ("geometry.edit_object_placement", None), ("geometry.edit_object_placement", None),
        ], calls)
        self.assertEqual("MODEL_VIEW", b.f.calls[7][1]["target_view"])

    def test_levels_is_a_copy(self):
        levels = dict(LEVELS)
        b = bim.Building("Copy", levels)
        levels["Ground floor"] = 9.0
        self.assertEqual(0.0, b.z("Ground floor"))
        self.assertEqual(3.2, b.z("Roof", 0.5))


class Names(unittest.TestCase):
    CASES = [  # explicit names given in turn, and what the file calls them
        (["East", "East", "East"], ["East", "East 2", "East 3"]),
        (["A", "A 2", "A"], ["A", "A 2", "A 3"]),
        (["Cosy cabin", "Site"], ["Cosy cabin 3", "Site 2"]),
    ]

    def test_free_name_rule(self):
        for given, expected in self.CASES:
            with self.subTest(given=given):
                b = bim.Building("Cosy cabin", LEVELS)
                walls = [b.wall("Ground floor", (0, 0), (4, 0), name=n) for n in given]
                self.assertEqual(expected, [w.Name for w in walls])
                self.assertEqual(len(b.names), len(set(e.Name for e in b.f.by_type("IfcRoot")
                                                       if e.Name)))

    def test_default_wall_name(self):
        b = bim.Building("Cosy cabin", LEVELS)
        w = b.wall("Ground floor", (0, 0), [10, 0])
        self.assertEqual("Wall Ground floor (0, 0)-(10, 0)", w.Name)
        self.assertEqual("Wall Ground floor (0, 0)-(10, 0) 2",
                         b.wall("Ground floor", (0, 0), (10, 0)).Name)


class GlobalIds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.first = guids(seed="1")

    def test_same_script_same_ids(self):
        self.assertIn("East 2|IfcWall", self.first)
        self.assertIn("Door 1 in Wall Ground floor (0, 0)-(10, 0)|IfcDoor", self.first)
        self.assertEqual(self.first, guids(seed="2"))
        ids = list(self.first.values())
        self.assertEqual(len(ids), len(set(ids)))
        for gid in ids:
            self.assertEqual(22, len(gid))
            self.assertLessEqual(set(gid), IFC_ALPHABET)
            self.assertIn(gid[0], "0123")

    def test_project_or_discipline_changes_every_id(self):
        for name, discipline in (("Cosy cabin 2", "Architecture"), ("Cosy cabin", "Structure")):
            with self.subTest(name=name, discipline=discipline):
                other = guids(name, discipline)
                self.assertEqual(sorted(k for k in self.first if "Cosy cabin" not in k),
                                 sorted(k for k in other if "Cosy cabin" not in k))
                self.assertFalse(set(self.first.values()) & set(other.values()))

    def test_ids_come_from_class_and_unique_name(self):
        b = bim.Building("Cosy cabin", LEVELS)
        w = b.wall("Ground floor", (0, 0), (4, 0), name="East")
        w2 = b.wall("Ground floor", (0, 0), (4, 0), name="East")
        ns = bim.uuid.uuid5(bim.uuid.NAMESPACE_URL, "trelvin/Cosy cabin/Architecture")
        for el, text in ((w, "IfcWall/East"), (w2, "IfcWall/East 2"),
                         (b.project, "IfcProject/Cosy cabin"),
                         (b.storeys["Roof"], "IfcBuildingStorey/Roof")):
            expected = bim.uuid.uuid5(ns, text)
            self.assertEqual(base64_of(expected.int), el.GlobalId)

    def test_compressed_form(self):
        for hex_id, compressed in (("0" * 32, "0" * 22), ("f" * 32, "3" + "$" * 21),
                                   ("00000000000000000000000000000041", "0" * 20 + "11")):
            with self.subTest(hex_id=hex_id):
                self.assertEqual(compressed, ifcopenshell.guid.compress(hex_id))
                self.assertEqual(compressed, base64_of(int(hex_id, 16)))
                self.assertEqual(hex_id, ifcopenshell.guid.expand(compressed))


class Styles(unittest.TestCase):
    def test_rgb(self):
        for given, expected in (("#ff8000", (1.0, 128 / 255, 0.0)), ("oak", (0.78, 0.58, 0.36)),
                                ((1, 0, 0.5), (1.0, 0.0, 0.5)), ([0, 1, 0], (0.0, 1.0, 0.0))):
            with self.subTest(given=given):
                self.assertEqual(expected, bim.rgb(given))
                self.assertTrue(all(isinstance(v, float) for v in bim.rgb(given)))
        self.assertEqual(24, len(bim.PALETTE))
        self.assertEqual((0.62, 0.84, 0.95), bim.PALETTE["glass"])
        self.assertEqual(0.55, bim.GLASS)
        with self.assertRaises(KeyError):
            bim.rgb("mauve")

    def test_one_style_per_colour_and_transparency(self):
        b = bim.Building("S", LEVELS)
        f = b.f
        el = b.add("IfcWall", "W", [b.box(0, 0, 0, 1, 1, 1), b.box(1, 0, 0, 2, 1, 1),
                                    b.box(2, 0, 0, 3, 1, 1), b.box(3, 0, 0, 4, 1, 1)],
                   ["oak", "oak", "glass", (0.5, 0.5, 0.5)], "Ground floor")
        b.add("IfcWall", "W", b.box(0, 0, 0, 1, 1, 1), "oak", "Ground floor")
        styles = item_styles(f, el)
        self.assertIs(styles[0], styles[1])
        self.assertEqual(3, len(f.by_type("IfcSurfaceStyle")))
        self.assertEqual(["oak", "glass", "rgb(0.5, 0.5, 0.5)"],
                         [s.Name for s in f.by_type("IfcSurfaceStyle")])
        shading = [s.Styles[0] for s in styles]
        self.assertEqual([0.0, 0.0, 0.55, 0.0], [s.Transparency for s in shading])
        glass = shading[2].SurfaceColour
        self.assertEqual((None, 0.62, 0.84, 0.95), (glass.Name, glass.Red, glass.Green, glass.Blue))
        self.assertEqual(["IfcSurfaceStyleShading"] * 4, [s.is_a() for s in shading])

    def test_material_keeps_its_first_colour(self):
        b = bim.Building("M", LEVELS)
        first = b.add("IfcWall", "A", b.box(0, 0, 0, 1, 1, 1), "oak", "Ground floor",
                      material="Timber")
        second = b.add("IfcWall", "B", b.box(0, 0, 0, 1, 1, 1), "red", "Ground floor",
                       material="Timber")
        f = b.f
        self.assertEqual(1, len(f.by_type("IfcMaterial")))
        (rep,) = f.by_type("IfcMaterialDefinitionRepresentation")
        self.assertEqual("oak", rep.Styles[0].Name)
        self.assertIs(b.body, rep.Context)
        assigned = [(r.RelatedObjects, r.RelatingMaterial.Name)
                    for r in f.by_type("IfcRelAssociatesMaterial")]
        self.assertEqual([([first], "Timber"), ([second], "Timber")], assigned)


class Elements(unittest.TestCase):
    def test_add_assembles_an_element(self):
        b = bim.Building("E", LEVELS)
        item = b.box(0, 0, 2.7, 1, 1, 3.0)
        el = b.add("IfcBuildingElementProxy", "Thing", item, "red", "Roof", predefined="USERDEFINED",
                   psets={"Pset_A": {"X": 1, "Y": "two"}, "Pset_B": {}}, ObjectType="Thing kind")
        f = b.f
        self.assertEqual("USERDEFINED", el.PredefinedType)
        self.assertEqual("Thing kind", el.ObjectType)
        self.assertEqual([item], el.Representation.Representations[0].Items)
        self.assertIs(b.body, el.Representation.Representations[0].ContextOfItems)
        (rel,) = f.by_type("IfcRelContainedInSpatialStructure")
        self.assertEqual((b.storeys["Roof"], [el]), (rel.RelatingStructure, rel.RelatedElements))
        self.assertFalse(f.by_type("IfcRelAssociatesMaterial"))
        names = [c["name"] for c in f.calls_to("pset.add_pset")]
        self.assertEqual(["Pset_A", "Pset_B"], names)
        self.assertEqual([{"X": 1, "Y": "two"}, {}],
                         [c["properties"] for c in f.calls_to("pset.edit_pset")])
        start = [n for n, a in f.calls].index("ShapeBuilder.get_representation") - 1
        self.assertEqual(["root.create_entity", "ShapeBuilder.get_representation",
                          "geometry.assign_representation", "style.add_style",
                          "style.add_surface_style", "style.assign_item_style",
                          "geometry.edit_object_placement", "spatial.assign_container",
                          "pset.add_pset", "pset.edit_pset", "pset.add_pset", "pset.edit_pset"],
                         [n for n, _ in f.calls[start:]])

    def test_item_and_colour_counts_must_match(self):
        b = bim.Building("E", LEVELS)
        with self.assertRaisesRegex(AssertionError, "^Odd$"):
            b.add("IfcWall", "Odd", [b.box(0, 0, 0, 1, 1, 1)], ["red", "oak"], "Ground floor")
        with self.assertRaises(KeyError):
            b.add("IfcWall", "Nowhere", b.box(0, 0, 0, 1, 1, 1), "red", "Cellar")


class Writing(unittest.TestCase):
    def test_summary_line_and_counts(self):
        b = bim.Building("W", LEVELS)
        b.chimney("Ground floor", 1, 1)
        b.wall("Ground floor", (0, 0), (10, 0), openings=[bim.door(2), bim.door(5)])
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "deep", "er", "out.ifc")
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                counts = b.write(path)
            self.assertEqual(f"{path} 1 Chimney, 2 Door, 1 Wall\n", out.getvalue())
            self.assertEqual({"IfcChimney": 1, "IfcDoor": 2, "IfcWall": 1}, counts)
            self.assertTrue(os.path.isfile(path))
            again = ifcopenshell.open(path)
            self.assertEqual(2, len(again.by_type("IfcOpeningElement")))
            # Written again elsewhere, the current state goes there.
            b.ground(0, 0, 1, 1)
            with contextlib.redirect_stdout(io.StringIO()):
                counts = b.write(os.path.join(d, "two.ifc"))
            self.assertEqual(1, counts["IfcGeographicElement"])

    def test_summary_of_one_chimney_and_two_doors(self):
        b = bim.Building("W", LEVELS)
        b.chimney("Ground floor", 1, 1)
        b.add("IfcDoor", "D", b.box(0, 0, 0, 1, 1, 1), "teal", "Ground floor")
        b.add("IfcDoor", "D", b.box(0, 0, 0, 1, 1, 1), "teal", "Ground floor")
        with tempfile.TemporaryDirectory() as d:
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                b.write(os.path.join(d, "a.ifc"))
            self.assertEqual(os.path.join(d, "a.ifc") + " 1 Chimney, 2 Door\n", out.getvalue())


class Federation(unittest.TestCase):
    MODELS = [{"discipline": "Architecture", "path": "bim/architecture.ifc", "tab": "arch"},
              {"discipline": "HVAC", "path": "bim/hvac.ifc"}]
    CASES = [  # grid, underlay, keys written
        (None, None, ["name", "units", "levels", "models"]),
        ({}, "", ["name", "units", "levels", "models"]),
        ({"x": [0, 5]}, None, ["name", "units", "levels", "models", "grid"]),
        (None, {"path": "plan.pdf"}, ["name", "units", "levels", "models", "underlay"]),
        ({"x": [0]}, {"path": "p.dxf"}, ["name", "units", "levels", "models", "grid", "underlay"]),
    ]

    def test_keys_in_order(self):
        for grid, underlay, keys in self.CASES:
            with self.subTest(grid=grid, underlay=underlay), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "cabin.bim.json")
                with open(path, "w") as f:
                    f.write("old content that is longer than the new one" * 100)
                got = bim.federation(path, "Cosy cabin", {"Ground floor": 0.0, "Roof": 2.7},
                                     self.MODELS, grid=grid, underlay=underlay)
                with open(path) as f:
                    text = f.read()
                on_disk = json.loads(text)
                self.assertEqual(keys, list(on_disk))
                self.assertEqual(got, on_disk)
                self.assertEqual("m", on_disk["units"])
                self.assertEqual([{"name": "Ground floor", "elevation": 0.0},
                                  {"name": "Roof", "elevation": 2.7}], on_disk["levels"])
                self.assertEqual(self.MODELS, on_disk["models"])
                self.assertTrue(text.startswith('{\n  "name": "Cosy cabin",\n  "units"'))

    def test_missing_folder_fails(self):
        with tempfile.TemporaryDirectory() as d:
            with self.assertRaises(FileNotFoundError):
                bim.federation(os.path.join(d, "no", "x.bim.json"), "P", {}, [])


if __name__ == "__main__":
    unittest.main()
