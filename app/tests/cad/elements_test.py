"""Shape items and building elements: panels, slabs, roofs, stairs,
chimneys, porches and ground, checked on the recorded geometry."""

import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import bim_support  # noqa: E402
from bim_support import (bounds, face_normal, item_styles, items, material_of,  # noqa: E402
                         named, profile_points)

bim = bim_support.load()

LEVELS = {"Ground floor": 0.0, "Upper": 3.0}


def building():
    return bim.Building("Elements", LEVELS)


def assert_closed_outward(test, solid):
    """Every face of a face set points away from the solid's middle; the
    first (top) face points up."""
    pts = np.array(solid.points)
    middle = pts.mean(axis=0)
    for face in solid.faces:
        n = face_normal(solid.points, face)
        centre = pts[face].mean(axis=0)
        test.assertGreater(float(n @ (centre - middle)), 0, face)
    test.assertGreater(face_normal(solid.points, solid.faces[0])[2], 0)


class Shapes(unittest.TestCase):
    def test_box_orders_its_corners(self):
        b = building()
        item = b.box(3, 4, 2, 1, 1, 0.5)
        np.testing.assert_allclose([[1, 1, 0.5], [3, 4, 2]], bounds(item))

    def test_cyl_is_never_flat(self):
        b = building()
        for z0, z1, depth in ((1.0, 2.0, 1.0), (1.0, 1.0, 0.002), (2.0, 1.0, 0.002)):
            with self.subTest(z0=z0, z1=z1):
                item = b.cyl(1, 2, z0, z1, 0.3)
                self.assertAlmostEqual(depth, item.Depth)
                self.assertEqual((1.0, 2.0), item.SweptArea.OuterCurve.center)

    def test_panel_faces_out_whichever_way_it_is_given(self):
        b = building()
        square = [(0, 0, 3), (2, 0, 3), (2, 2, 4), (0, 2, 4)]
        for top in (square, square[::-1]):
            with self.subTest(anticlockwise=top is square):
                solid = b.panel(top, 0.2)
                self.assertEqual(8, len(solid.points))
                self.assertEqual(6, len(solid.faces))
                np.testing.assert_allclose(np.array(top, float) - [0, 0, 0.2], solid.points[4:])
                assert_closed_outward(self, solid)


class Slabs(unittest.TestCase):
    def test_slab_with_voids(self):
        b = building()
        outline = [(0, 0), (8, 0), (8, 6), (0, 6)]
        hole = [(1, 1), (2, 1), (2, 2), (1, 2)]
        slab = b.slab("Upper", outline, thickness=0.25, top=-0.1, voids=[hole])
        (item,) = items(slab)
        self.assertEqual("Slab Upper", slab.Name)
        self.assertEqual("FLOOR", slab.PredefinedType)
        self.assertEqual("Concrete", material_of(b.f, slab))
        self.assertEqual("concrete", item_styles(b.f, slab)[0].Name)
        self.assertEqual([[(1.0, 1.0), (2.0, 1.0), (2.0, 2.0), (1.0, 2.0)]],
                         [c.points for c in item.SweptArea.InnerCurves])
        np.testing.assert_allclose([[0, 0, 2.65], [8, 6, 2.9]], bounds(item))
        plain = b.slab("Ground floor", outline, predefined="BASESLAB")
        self.assertTrue(items(plain)[0].SweptArea.is_a("IfcArbitraryClosedProfileDef"))
        self.assertEqual("Slab Ground floor", plain.Name)


class Roofs(unittest.TestCase):
    T = math.tan(math.radians(35))

    def test_kinds(self):
        CASES = [  # kind, ridge, panels, predefined
            ("gable", "x", 2, "GABLE_ROOF"),
            ("gable", "y", 2, "GABLE_ROOF"),
            ("hip", "x", 4, "HIP_ROOF"),
            ("shed", "n", 1, "SHED_ROOF"),
            ("shed", "s", 1, "SHED_ROOF"),
            ("shed", "e", 1, "SHED_ROOF"),
            ("shed", "w", 1, "SHED_ROOF"),
        ]
        for kind, ridge, count, predefined in CASES:
            with self.subTest(kind=kind, ridge=ridge):
                b = building()
                roof = b.roof("Ground floor", 0, 0, 10, 7, kind=kind, ridge=ridge)
                self.assertEqual(f"{kind.capitalize()} roof Ground floor", roof.Name)
                self.assertEqual(predefined, roof.PredefinedType)
                self.assertEqual("Roof tiles", material_of(b.f, roof))
                panels = items(roof)
                self.assertEqual(count, len(panels))
                for p in panels:
                    assert_closed_outward(self, p)
                pts = np.vstack([np.array(p.points)[: len(p.points) // 2] for p in panels])
                # Eaves overhang 0.45 on every side.
                np.testing.assert_allclose([-0.45, -0.45], pts[:, :2].min(axis=0), atol=1e-9)
                np.testing.assert_allclose([10.45, 7.45], pts[:, :2].max(axis=0), atol=1e-9)
                self.assertAlmostEqual(2.7 - 0.45 * self.T, pts[:, 2].min())

    def test_ridge_heights_and_lines(self):
        T = self.T
        CASES = [  # kind, ridge, expected top, where the highest points lie (axis, value)
            ("gable", "x", 2.7 + 3.5 * T, (1, 3.5)),
            ("gable", "y", 2.7 + 5.0 * T, (0, 5.0)),
            ("hip", "x", 2.7 + 3.5 * T, (1, 3.5)),
            ("shed", "n", 2.7 + 7.45 * T, (1, 7.45)),
            ("shed", "s", 2.7 + 7.45 * T, (1, -0.45)),
            ("shed", "e", 2.7 + 10.45 * T, (0, 10.45)),
            ("shed", "w", 2.7 + 10.45 * T, (0, -0.45)),
        ]
        for kind, ridge, top, (axis, value) in CASES:
            with self.subTest(kind=kind, ridge=ridge):
                b = building()
                roof = b.roof("Ground floor", 0, 0, 10, 7, kind=kind, ridge=ridge)
                pts = np.vstack([np.array(p.points)[: len(p.points) // 2] for p in items(roof)])
                self.assertAlmostEqual(top, pts[:, 2].max())
                high = pts[np.isclose(pts[:, 2], top)]
                np.testing.assert_allclose(value, high[:, axis])
        b = building()
        hip = b.roof("Ground floor", 0, 0, 10, 7, kind="hip")
        pts = np.vstack([np.array(p.points)[:4] for p in items(hip)[:2]])
        ridge = pts[np.isclose(pts[:, 2], 2.7 + 3.5 * self.T)]
        self.assertEqual({3.5, 6.5}, set(np.round(ridge[:, 0], 9)))

    def test_misuse(self):
        b = building()
        with self.assertRaisesRegex(AssertionError, "^a hip roof needs its ridge along the "
                                                    "longer side$"):
            b.roof("Ground floor", 0, 0, 4, 6, kind="hip")
        with self.assertRaises(ValueError) as raised:
            b.roof("Ground floor", 0, 0, 4, 6, kind="flat")
        self.assertEqual("kind: gable, hip or shed, not flat", str(raised.exception))
        self.assertEqual([], b.f.by_type("IfcRoof"))
        b.roof("Ground floor", 0, 0, 4, 6, kind="hip", ridge="y")
        b.roof("Ground floor", 0, 0, 4, 4, kind="hip")
        self.assertEqual(2, len(b.f.by_type("IfcRoof")))

    def test_gable_ends(self):
        CASES = [  # ridge, name, expected walls (name, plan bounds)
            ("x", None, [("Gable end west Upper", (0, 0), (0.2, 7)),
                         ("Gable end east Upper", (9.8, 0), (10, 7))]),
            ("y", "Main", [("Gable end south Main", (0, 0), (10, 0.2)),
                           ("Gable end north Main", (0, 6.8), (10, 7))]),
        ]
        for ridge, name, expected in CASES:
            with self.subTest(ridge=ridge):
                b = building()
                b.roof("Upper", 0, 0, 10, 7, ridge=ridge, gable_color="cream", name=name,
                       base=0.0, thickness=0.15)
                walls = b.f.by_type("IfcWall")
                self.assertEqual([e[0] for e in expected], [w.Name for w in walls])
                half = (7 if ridge == "x" else 10) / 2
                for wall, (_, lo, hi) in zip(walls, expected):
                    (item,) = items(wall)
                    self.assertEqual(3, len(profile_points(item)))
                    blo, bhi = bounds(item)
                    np.testing.assert_allclose(lo, blo[:2], atol=1e-9)
                    np.testing.assert_allclose(hi, bhi[:2], atol=1e-9)
                    self.assertAlmostEqual(3.0 - 0.15, blo[2])
                    self.assertAlmostEqual(3.0 + half * self.T - 0.18, bhi[2], places=5)
                    self.assertEqual("cream", item_styles(b.f, wall)[0].Name)
                    self.assertEqual("Plaster", material_of(b.f, wall))
        for kind in ("hip", "shed"):
            b = building()
            b.roof("Ground floor", 0, 0, 10, 7, kind=kind, gable_color="cream")
            self.assertEqual([], b.f.by_type("IfcWall"))


class Stairs(unittest.TestCase):
    def test_risers(self):
        CASES = [(0.3, 2, 0.15), (2.7, 15, 0.18), (2.8, 16, 0.175), (0.1, 2, 0.05)]
        for rise, n, r in CASES:
            with self.subTest(rise=rise):
                b = building()
                stair = b.stair("Ground floor", 0, 0, rise=rise, going=0.25)
                self.assertEqual(n, len(items(stair)))
                (props,) = [c["properties"] for c in b.f.calls_to("pset.edit_pset")]
                self.assertEqual({"NumberOfRiser", "NumberOfTreads", "RiserHeight",
                                  "TreadLength"}, set(props))
                self.assertEqual((n, n, 0.25), (props["NumberOfRiser"], props["NumberOfTreads"],
                                                props["TreadLength"]))
                self.assertAlmostEqual(r, props["RiserHeight"])
                (pset,) = b.f.calls_to("pset.add_pset")
                self.assertEqual(("Pset_StairCommon", stair), (pset["name"], pset["product"]))

    def test_steps_follow_the_direction(self):
        CASES = [  # direction, first step's plan bounds
            ("+y", (5.5, 2.0), (6.5, 2.27)),
            ("-y", (5.5, 1.73), (6.5, 2.0)),
            ("+x", (6.0, 1.5), (6.27, 2.5)),
            ("-x", (5.73, 1.5), (6.0, 2.5)),
        ]
        for direction, lo, hi in CASES:
            with self.subTest(direction=direction):
                b = building()
                stair = b.stair("Upper", 6, 2, direction=direction, rise=0.36)
                self.assertEqual("Stair Upper", stair.Name)
                self.assertEqual("STRAIGHT_RUN_STAIR", stair.PredefinedType)
                self.assertEqual("Timber", material_of(b.f, stair))
                first, second = items(stair)
                blo, bhi = bounds(first)
                np.testing.assert_allclose(lo + (3.0,), blo, atol=1e-9)
                np.testing.assert_allclose(hi + (3.18,), bhi, atol=1e-9)
                step = np.array(hi) - np.array(lo)
                d = (np.array(bounds(second)[0][:2]) - blo[:2]).round(9)
                self.assertAlmostEqual(0.27, float(np.abs(d).sum()))
                self.assertAlmostEqual(3.36, bounds(second)[1][2])
                self.assertTrue(np.all(step > 0))
        with self.assertRaises(KeyError):
            building().stair("Upper", 0, 0, direction="up")

    def test_rails(self):
        CASES = [("both", ["right", "left"]), ("left", ["left"]), ("right", ["right"]),
                 (None, []), ("none", []), ("Both", []), ("", [])]
        for rails, sides in CASES:
            with self.subTest(rails=rails):
                b = building()
                b.stair("Ground floor", 6, 2, rails=rails, name="Main stair")
                got = b.f.by_type("IfcRailing")
                self.assertEqual([f"Rail {s} Main stair" for s in sides], [r.Name for r in got])
                for r in got:
                    self.assertEqual("HANDRAIL", r.PredefinedType)
                    self.assertEqual("Painted timber", material_of(b.f, r))
                    self.assertEqual({"white"}, {s.Name for s in item_styles(b.f, r)})

    def test_rail_geometry(self):
        b = building()
        b.stair("Ground floor", 6, 2, rails="left", rise=2.7, going=0.27)
        (rail,) = b.f.by_type("IfcRailing")
        rod, *posts = items(rail)
        n, r = 15, 0.18
        np.testing.assert_allclose([5.55, 2.0, r + 0.9], rod.position, atol=1e-9)
        np.testing.assert_allclose([5.55, 2.0 + n * 0.27, 2.7 + 0.9],
                                   np.array(rod.position) + np.array(rod.z_axis) * rod.Depth,
                                   atol=1e-9)
        self.assertEqual(0.025, rod.SweptArea.OuterCurve.radius)
        self.assertEqual(8, len(posts))
        for j, post in enumerate(posts):
            k = 2 * j
            np.testing.assert_allclose((5.55, 2.0 + (k + 0.5) * 0.27),
                                       post.SweptArea.OuterCurve.center, atol=1e-9)
            self.assertAlmostEqual((k + 1) * r, post.position[2])
            self.assertAlmostEqual(0.9, post.Depth)
            self.assertEqual(0.015, post.SweptArea.OuterCurve.radius)


class Chimneys(unittest.TestCase):
    def test_courses_cap_and_pots(self):
        CASES = [  # color, w, d, pots, bands, axis the pots line up on
            ("stone", 0.8, 0.7, 2, 10, 0),
            ("brick", 0.8, 0.7, 2, 0, 0),
            ("stone", 0.5, 0.9, 3, 10, 1),
            ("stone", 0.8, 0.7, 0, 10, 0),
        ]
        for color, w, d, pots, bands, axis in CASES:
            with self.subTest(color=color, w=w, d=d, pots=pots):
                b = building()
                ch = b.chimney("Ground floor", 1, 5, w=w, d=d, color=color, pots=pots)
                self.assertEqual("Chimney Ground floor", ch.Name)
                self.assertEqual("Stone", material_of(b.f, ch))
                styles = [s.Name for s in item_styles(b.f, ch)]
                self.assertEqual([color] + ["slate"] * bands + ["charcoal"]
                                 + ["terracotta"] * pots, styles)
                parts = items(ch)
                np.testing.assert_allclose([[1 - w / 2, 5 - d / 2, 0], [1 + w / 2, 5 + d / 2, 6]],
                                           bounds(parts[0]))
                for k, band in enumerate(parts[1:1 + bands]):
                    np.testing.assert_allclose(
                        [[1 - w / 2 - 0.015, 5 - d / 2 - 0.015, 0.5 + 0.55 * k],
                         [1 + w / 2 + 0.015, 5 + d / 2 + 0.015, 0.56 + 0.55 * k]],
                        bounds(band), atol=1e-9)
                np.testing.assert_allclose(
                    [[1 - w / 2 - 0.06, 5 - d / 2 - 0.06, 6], [1 + w / 2 + 0.06, 5 + d / 2 + 0.06,
                                                               6.1]],
                    bounds(parts[1 + bands]), atol=1e-9)
                centres = [p.SweptArea.OuterCurve.center for p in parts[2 + bands:]]
                gap = 0.9 * max(w, d) / pots if pots else 0
                along = [c[axis] - (1, 5)[axis] for c in centres]
                np.testing.assert_allclose([(k - (pots - 1) / 2) * gap for k in range(pots)],
                                           along, atol=1e-9)
                for p in parts[2 + bands:]:
                    self.assertAlmostEqual(6.1, p.position[2])
                    self.assertAlmostEqual(0.3, p.Depth)
                    self.assertEqual(0.09, p.SweptArea.OuterCurve.radius)


class Porches(unittest.TestCase):
    def test_south_porch(self):
        b = building()
        self.assertIsNone(b.porch("Ground floor", 2, -2, 6, 0))
        f = b.f
        deck = named(f, "IfcSlab", "Porch deck")
        self.assertEqual("LANDING", deck.PredefinedType)
        self.assertEqual("Timber decking", material_of(f, deck))
        np.testing.assert_allclose([[2, -2, -0.3], [6, 0, 0]], bounds(items(deck)[0]))
        posts = f.by_type("IfcColumn")
        self.assertEqual([f"Porch post {k}" for k in (1, 2, 3, 4)], [p.Name for p in posts])
        for post, x in zip(posts, np.linspace(2.15, 5.85, 4)):
            np.testing.assert_allclose([[x - 0.07, -1.92, 0], [x + 0.07, -1.78, 2.6]],
                                       bounds(items(post)[0]), atol=1e-9)
            self.assertEqual("Painted timber", material_of(f, post))
        roof = named(f, "IfcRoof", "Porch roof")
        self.assertEqual("SHED_ROOF", roof.PredefinedType)
        (plane,) = items(roof)
        top = np.array(plane.points[:4])
        # High side at the house wall, not through it.
        self.assertAlmostEqual(0.0, top[:, 1].max())
        self.assertAlmostEqual(-2.25, top[:, 1].min())
        t = math.tan(math.radians(12))
        self.assertAlmostEqual(2.6 - 0.25 * t, top[:, 2].min())
        self.assertAlmostEqual(2.6 + (1.75 + 0.25) * t, top[:, 2].max())
        self.assertEqual(top[:, 1].max(), top[np.argmax(top[:, 2]), 1])
        rail = named(f, "IfcRailing", "Porch rail")
        self.assertEqual("GUARDRAIL", rail.PredefinedType)
        parts = items(rail)
        rails = [p for p in parts if np.isclose(bounds(p)[0][2], 0.85)]
        self.assertEqual(2, len(rails))
        np.testing.assert_allclose([[2.15, -1.88, 0.85], [3.3, -1.82, 0.9]], bounds(rails[0]),
                                   atol=1e-9)
        np.testing.assert_allclose([[4.7, -1.88, 0.85], [5.85, -1.82, 0.9]], bounds(rails[1]),
                                   atol=1e-9)
        balusters = [bounds(p) for p in parts if not np.isclose(bounds(p)[0][2], 0.85)]
        xs = sorted(round(float(lo[0] + hi[0]) / 2, 6) for lo, hi in balusters)
        self.assertAlmostEqual(2.27, xs[0])
        self.assertTrue(all(3.3 > x or x > 4.7 for x in xs))
        self.assertTrue(all(x < 5.85 for x in xs))
        steps = named(f, "IfcStair", "Porch steps")
        self.assertEqual("STRAIGHT_RUN_STAIR", steps.PredefinedType)
        s0, s1 = [bounds(p) for p in items(steps)]
        np.testing.assert_allclose([[3.4, -2.3, -0.3], [4.6, -2.0, -0.1]], s0, atol=1e-9)
        np.testing.assert_allclose([[3.4, -2.6, -0.3], [4.6, -2.3, -0.2]], s1, atol=1e-9)

    def test_sides_and_options(self):
        CASES = [  # side, steps, posts, roof's high edge (axis, value)
            ("n", True, 4, (1, 2.0)),
            ("e", False, 1, (0, 2.0)),
            ("w", True, 3, (0, 6.0)),
        ]
        for side, steps, posts, (axis, value) in CASES:
            with self.subTest(side=side):
                b = building()
                b.porch("Ground floor", 2, 2, 6, 6, side=side, steps=steps, posts=posts,
                        name="Back")
                f = b.f
                self.assertEqual(max(2, posts), len(f.by_type("IfcColumn")))
                self.assertEqual(1 if steps else 0, len(f.by_type("IfcStair")))
                (plane,) = items(named(f, "IfcRoof", "Back roof"))
                top = np.array(plane.points[:4])
                high = top[np.isclose(top[:, 2], top[:, 2].max())]
                np.testing.assert_allclose(value, high[:, axis], atol=1e-9)
                rails = [p for p in items(named(f, "IfcRailing", "Back rail"))
                         if np.isclose(bounds(p)[0][2], 0.85)]
                self.assertEqual(2 if steps else 1, len(rails))
        with self.assertRaises(KeyError):
            building().porch("Ground floor", 0, 0, 1, 1, side="up")


class Ground(unittest.TestCase):
    def test_ground(self):
        b = bim.Building("G", {"Upper": 3.0, "Ground floor": 0.0})
        lawn = b.ground(0, 0, 20, 10)
        self.assertEqual(("Lawn", "TERRAIN"), (lawn.Name, lawn.PredefinedType))
        self.assertIsNone(material_of(b.f, lawn))
        np.testing.assert_allclose([[0, 0, 2.93], [20, 10, 2.98]], bounds(items(lawn)[0]))
        (rel,) = b.f.by_type("IfcRelContainedInSpatialStructure")
        self.assertIs(b.storeys["Upper"], rel.RelatingStructure)
        path = b.ground(0, 0, 1, 1, level="Ground floor", z=0.0, color="stone", name="Path")
        np.testing.assert_allclose([[0, 0, -0.05], [1, 1, 0]], bounds(items(path)[0]))
        self.assertEqual("stone", item_styles(b.f, path)[0].Name)


if __name__ == "__main__":
    unittest.main()
