"""Furniture pieces: the table of pieces and kits, turning parts into shape
items, and the element each piece makes, read from the recorded geometry."""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import bim_support  # noqa: E402
from bim_support import bounds, item_styles, items, material_of  # noqa: E402

bim = bim_support.load()

LEVELS = {"Ground": 0.0, "Upper": 2.8}

# piece: class, predefined type, footprint.
TABLE = """
double_bed IfcFurniture BED 1.6 2.1 | single_bed IfcFurniture BED 1.0 2.05
nightstand IfcFurniture TABLE 0.45 0.4 | wardrobe IfcFurniture USERDEFINED 1.2 0.6
desk IfcFurniture DESK 1.2 0.6 | chair IfcFurniture CHAIR 0.45 0.45
sofa IfcFurniture SOFA 2.2 0.9 | armchair IfcFurniture CHAIR 0.85 0.85
coffee_table IfcFurniture TABLE 1.1 0.6 | rug IfcFurniture USERDEFINED 2.4 1.7
tv_unit IfcFurniture USERDEFINED 1.6 0.45 | bookshelf IfcFurniture SHELF 1.0 0.35
floor_lamp IfcFurniture USERDEFINED 0.4 0.4 | plant IfcFurniture USERDEFINED 0.45 0.45
dining_table IfcFurniture TABLE 1.6 0.9 | sideboard IfcFurniture USERDEFINED 1.4 0.45
counter IfcFurniture USERDEFINED 2.4 0.62 | stove IfcFurniture USERDEFINED 0.6 0.62
fridge IfcFurniture USERDEFINED 0.7 0.68 | kitchen_sink IfcSanitaryTerminal SINK 0.8 0.62
bath IfcSanitaryTerminal BATH 1.7 0.75 | shower IfcSanitaryTerminal SHOWER 0.9 0.9
toilet IfcSanitaryTerminal WCSEAT 0.4 0.65 | basin IfcSanitaryTerminal WASHHANDBASIN 0.6 0.45
washer IfcFurniture USERDEFINED 0.6 0.6 | workbench IfcFurniture TABLE 1.8 0.7
car IfcBuildingElementProxy - 1.8 4.2 | bench IfcFurniture USERDEFINED 1.4 0.45
toy_chest IfcFurniture USERDEFINED 0.8 0.45 | fireplace IfcFurniture USERDEFINED 1.4 0.5
"""

# kit: entries piece u v rot [du [dv]], separated by commas.
KITS = """
bedroom: double_bed 0.5 1 0, nightstand 0.5 1 0 -1.08, nightstand 0.5 1 0 1.08,
  wardrobe 0 0.25 90, rug 0.5 0.42 0, plant 1 0 0
kids_bedroom: single_bed 0 1 90, desk 1 1 0, chair 1 1 180 0 0.65, toy_chest 0.5 0 180,
  bookshelf 1 0.3 270, rug 0.55 0.5 0
living: sofa 0.5 0 180, coffee_table 0.5 0.42 0, rug 0.5 0.42 0, tv_unit 0.5 1 0,
  armchair 0 0.45 90, bookshelf 1 0.5 270, floor_lamp 0 0 0, plant 1 1 0
kitchen: counter 0.3 1 0, kitchen_sink 0.3 1 0 1.6, stove 0.3 1 0 -1.5, fridge 1 1 0,
  dining_table 0.5 0.3 0, chair 0.5 0.3 0 -0.45 0.65, chair 0.5 0.3 0 0.45 0.65,
  chair 0.5 0.3 180 -0.45 0.65, chair 0.5 0.3 180 0.45 0.65
dining: dining_table 0.5 0.5 0, chair 0.5 0.5 0 -0.45 0.65, chair 0.5 0.5 0 0.45 0.65,
  chair 0.5 0.5 180 -0.45 0.65, chair 0.5 0.5 180 0.45 0.65, sideboard 0.5 1 0, plant 0 0 0
bathroom: bath 0.5 1 0, toilet 0 0.3 90, basin 1 0.35 270
office: desk 0.5 1 0, chair 0.5 1 180 0 0.65, bookshelf 0 0.5 90, armchair 1 0 180,
  plant 1 1 0
laundry: washer 0 1 0, washer 0 1 0 0.65, counter 1 1 0
garage: car 0.4 0.45 0, workbench 1 1 0, bookshelf 1 0.3 270
porch: bench 0.5 1 0, plant 0 1 0, plant 1 1 0
"""

# How far handles, fronts and wheels may stand proud of the footprint.
PROUD = 0.05

# The forms that make each piece recognisable: colour -> least number of parts.
FORMS = {
    "double_bed": {"walnut": 2, "white": 1, "sage": 1, "linen": 2},
    "single_bed": {"walnut": 2, "white": 1, "linen": 1},
    "nightstand": {"linen": 1, "charcoal": 2},
    "dining_table": {"oak": 1, "walnut": 4},
    "chair": {"oak": 2, "walnut": 4},
    "stove": {"slate": 4},
    "counter": {"stone": 1, "sage": 4, "white": 2},
    "car": {"red": 2, "glass": 1, "charcoal": 4},
    "toilet": {"white": 4},
    "bath": {"white": 5},
    "shower": {"white": 1, "glass": 2},
    "basin": {"white": 1, "steel": 2, "glass": 1},
}


def building():
    return bim.Building("Furniture", LEVELS)


def plan_bounds(el):
    """(min, max) corners over all items of an element."""
    lo, hi = zip(*(bounds(i) for i in items(el)))
    return np.min(lo, axis=0), np.max(hi, axis=0)


class Tables(unittest.TestCase):
    def test_pieces_table(self):
        want = {}
        for row in TABLE.strip().splitlines():
            for cell in row.split("|"):
                name, cls, typ, sx, sy = cell.split()
                want[name] = (cls, None if typ == "-" else typ, (float(sx), float(sy)))
        self.assertEqual(30, len(want))
        self.assertEqual(want, {k: v[:3] for k, v in bim.PIECES.items()})

    def test_kits_table(self):
        want = {}
        for block in KITS.strip().replace("\n  ", " ").splitlines():
            kit, entries = block.split(":")
            want[kit] = [tuple([e.split()[0]] + [float(v) for v in e.split()[1:]])
                         for e in entries.split(",")]
        self.assertEqual(want, {k: [tuple(e) for e in v] for k, v in bim.KITS.items()})
        self.assertEqual(list(want), list(bim.KITS))

    def test_parts_are_boxes_and_upright_cylinders_with_palette_colours(self):
        for kind, (_, _, _, parts) in bim.PIECES.items():
            for part in parts:
                with self.subTest(kind=kind, part=part):
                    self.assertEqual(7, len(part))
                    self.assertIn(part[-1], bim.PALETTE)


class Turning(unittest.TestCase):
    PARTS = [(0.1, 0.2, 0.0, 0.5, 0.4, 1.0, "oak"),
             ("c", 0.3, -0.2, 0.5, 0.5, 0.1, "red"),   # flat: skipped
             ("c", 0.3, -0.2, 0.6, 0.4, 0.1, "red"),   # upside down: skipped
             ("c", 0.3, -0.2, 0.2, 0.7, 0.1, "teal")]

    def test_quarter_turns_map_local_points(self):
        # (u, v) -> (x + c u - s v, y + s u + c v) about (10, 20), floor at 3.
        cases = {0: ((10.1, 20.2), (10.5, 20.4), (10.3, 19.8)),
                 90: ((9.6, 20.1), (9.8, 20.5), (10.2, 20.3)),
                 180: ((9.5, 19.6), (9.9, 19.8), (9.7, 20.2)),
                 270: ((10.2, 19.5), (10.4, 19.9), (9.8, 19.7)),
                 -90: ((10.2, 19.5), (10.4, 19.9), (9.8, 19.7)),
                 450: ((9.6, 20.1), (9.8, 20.5), (10.2, 20.3))}
        for rot, (a, c, centre) in cases.items():
            with self.subTest(rot=rot):
                b = building()
                got, colors = b._parts(self.PARTS, 10, 20, 3.0, rot)
                self.assertEqual(["oak", "teal"], colors)
                self.assertEqual(2, len(got))
                lo, hi = bounds(got[0])
                np.testing.assert_allclose(np.minimum(a, c), lo[:2], atol=1e-9)
                np.testing.assert_allclose(np.maximum(a, c), hi[:2], atol=1e-9)
                np.testing.assert_allclose([3.0, 4.0], [lo[2], hi[2]])
                self.assertEqual("IfcCircle", got[1].SweptArea.OuterCurve.is_a())
                np.testing.assert_allclose(centre, got[1].SweptArea.OuterCurve.center, atol=1e-9)
                self.assertAlmostEqual(3.2, got[1].position[2])
                self.assertAlmostEqual(0.5, got[1].Depth)


class Pieces(unittest.TestCase):
    def test_every_piece_keeps_to_its_footprint_in_every_turn(self):
        b = building()
        for kind, (_, _, (sx, sy), _) in bim.PIECES.items():
            for rot in (0, 90, 180, 270):
                with self.subTest(kind=kind, rot=rot):
                    el = b.piece("Upper", kind, 5.0, 7.0, rot=rot, z=0.1)
                    wx, wy = (sy, sx) if rot % 180 else (sx, sy)
                    lo, hi = plan_bounds(el)
                    half = np.array([wx / 2, wy / 2])
                    centre = np.array([5.0, 7.0])
                    self.assertTrue(np.all(lo[:2] >= centre - half - PROUD), (lo, half))
                    self.assertTrue(np.all(hi[:2] <= centre + half + PROUD), (hi, half))
                    # The parts fill the footprint: each side is reached.
                    self.assertTrue(np.all(lo[:2] <= centre - half + 0.1), (lo, half))
                    self.assertTrue(np.all(hi[:2] >= centre + half - 0.1), (hi, half))
                    self.assertAlmostEqual(2.9, lo[2])
                    self.assertGreater(hi[2], 2.9)

    def test_the_back_turns_anticlockwise(self):
        # The headboard is the double bed's only part that reaches 1.0 m.
        way = {0: (0, 1), 90: (-1, 0), 180: (0, -1), 270: (1, 0)}
        for rot, (dx, dy) in way.items():
            with self.subTest(rot=rot):
                b = building()
                bed = b.piece("Ground", "double_bed", 3, 4, rot=rot)
                (head,) = [i for i in items(bed) if bounds(i)[1][2] >= 1.0]
                lo, hi = bounds(head)
                mid = (lo[:2] + hi[:2]) / 2 - (3, 4)
                np.testing.assert_allclose([dx * 1.02, dy * 1.02], mid, atol=1e-9)

    def test_forms(self):
        b = building()
        for kind, want in FORMS.items():
            with self.subTest(kind=kind):
                el = b.piece("Ground", kind, 0, 0)
                names = [s.Name for s in item_styles(b.f, el)]
                for color, least in want.items():
                    self.assertGreaterEqual(names.count(color), least, names)

    def test_bookshelf_books_turn_through_colours(self):
        b = building()
        shelf = b.piece("Ground", "bookshelf", 0, 0)
        names = [s.Name for s in item_styles(b.f, shelf)]
        books = [n for n in names if n != "oak"]
        self.assertGreater(len(books), 40)
        self.assertEqual(set(bim._BOOK_COLORS), set(books))
        self.assertTrue(all(a != c for a, c in zip(books, books[1:])))

    def test_element_of_a_piece(self):
        cases = [
            # kind, name given, class, predefined, ObjectType, name, material
            ("kitchen_sink", None, "IfcSanitaryTerminal", "SINK", None, "Kitchen sink",
             "Vitreous china"),
            ("toilet", "Loo", "IfcSanitaryTerminal", "WCSEAT", None, "Loo", "Vitreous china"),
            ("car", None, "IfcBuildingElementProxy", None, "Car", "Car", "Furniture"),
            ("coffee_table", None, "IfcFurniture", "TABLE", None, "Coffee table", "Furniture"),
            ("floor_lamp", None, "IfcFurniture", "USERDEFINED", None, "Floor lamp", "Furniture"),
        ]
        for kind, name, cls, typ, obj, label, material in cases:
            with self.subTest(kind=kind):
                b = building()
                el = b.piece("Upper", kind, 1, 1, name=name)
                self.assertEqual(cls, el.is_a())
                self.assertEqual(typ, el.PredefinedType)
                self.assertEqual(obj, el.ObjectType)
                self.assertEqual(label, el.Name)
                self.assertEqual(material, material_of(b.f, el))
                (rel,) = [r for r in b.f.by_type("IfcRelContainedInSpatialStructure")
                          if el in r.RelatedElements]
                self.assertEqual("Upper", rel.RelatingStructure.Name)

    def test_a_material_keeps_its_first_colour(self):
        b = building()
        b.piece("Ground", "rug", 0, 0)
        b.piece("Ground", "sofa", 3, 0)
        (mat,) = [m for m in b.f.by_type("IfcMaterial") if m.Name == "Furniture"]
        (rep,) = [r for r in b.f.by_type("IfcMaterialDefinitionRepresentation")
                  if r.RepresentedMaterial is mat]
        self.assertEqual("terracotta", rep.Styles[0].Name)

    def test_unknown_piece_raises(self):
        b = building()
        with self.assertRaises(KeyError):
            b.piece("Ground", "grand_piano", 0, 0)
        self.assertEqual([], b.f.by_type("IfcFurnishingElement"))


if __name__ == "__main__":
    unittest.main()
