"""Walls and their openings: the fit rule, outlines, voids and fillings,
door and window members, and bay windows, checked on the recorded geometry."""

import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import bim_support  # noqa: E402
from bim_support import bounds, item_styles, items, named, profile_points, solid_points  # noqa

bim = bim_support.load()

LEVELS = {"Ground floor": 0.0, "Upper": 3.0}
WALL = "Wall Ground floor (0, 0)-(10, 0)"


def building():
    return bim.Building("Openings", LEVELS)


def local(p, q, pts):
    """World points as (along p->q, left offset, height)."""
    u = np.array(q, float) - np.array(p, float)
    u /= np.linalg.norm(u)
    left = np.array([-u[1], u[0]])
    rel = np.asarray(pts)[:, :2] - np.array(p, float)
    return np.column_stack([rel @ u, rel @ left, np.asarray(pts)[:, 2]])


class Fit(unittest.TestCase):
    CASES = [  # at of a 0.9 m door on a 10 m wall, the failure or None
        (0.45, None),
        (9.55, None),
        (0.44, "opening 0 at 0.44 does not fit a 10.00 m wall"),
        (9.56, "opening 0 at 9.56 does not fit a 10.00 m wall"),
    ]

    def test_door_fit(self):
        for at, failure in self.CASES:
            with self.subTest(at=at):
                b = building()
                if failure is None:
                    b.wall("Ground floor", (0, 0), (10, 0), openings=[bim.door(at)])
                    self.assertEqual(1, len(b.f.by_type("IfcDoor")))
                else:
                    with self.assertRaises(AssertionError) as raised:
                        b.wall("Ground floor", (0, 0), (10, 0), openings=[bim.door(at)])
                    self.assertEqual(failure, str(raised.exception))

    def test_later_opening_is_numbered_and_earlier_ones_stay(self):
        b = building()
        with self.assertRaisesRegex(AssertionError,
                                    r"^opening 1 at 3.9 does not fit a 4.47 m wall$"):
            b.wall("Ground floor", (0, 0), (2, 4), openings=[bim.door(1), bim.window(3.9)])
        self.assertEqual(1, len(b.f.by_type("IfcWall")))
        self.assertEqual(1, len(b.f.by_type("IfcDoor")))


class Specs(unittest.TestCase):
    CASES = [
        (bim.door(1), dict(kind="door", width=0.9, height=2.1, sill=0.0, color="teal",
                           frame="white", name=None)),
        (bim.arched_door(1), dict(kind="arched", width=1.0, height=2.3, sill=0.0, color="teal")),
        (bim.window(1), dict(kind="window", width=1.2, height=1.2, sill=0.9, color="glass",
                             bars=(1, 1))),
        (bim.bay_window(1), dict(kind="bay", width=2.2, height=1.5, sill=0.6, color="glass",
                                 depth=0.6, roof="slate")),
        (bim.garage_door(1), dict(kind="garage", width=2.6, height=2.2, sill=0.0,
                                  color="white", panels=4, windows=True)),
    ]

    def test_defaults(self):
        for spec, expected in self.CASES:
            with self.subTest(kind=spec["kind"]):
                for key in ("kind", "at", "width", "height", "sill", "color", "frame", "name"):
                    self.assertIn(key, spec)
                self.assertEqual(1, spec["at"])
                self.assertEqual(expected, {k: spec[k] for k in expected})


class Openings(unittest.TestCase):
    def test_voids_fillers_and_labels(self):
        b = building()
        wall = b.wall("Ground floor", (0, 0), (10, 0), openings=[
            bim.door(1), bim.arched_door(2.5), bim.window(4), bim.bay_window(6),
            bim.garage_door(8.5, name="Car door")])
        f = b.f
        labels = [f"Door 1 in {WALL}", f"Arched 2 in {WALL}", f"Window 3 in {WALL}",
                  f"Bay 4 in {WALL}", "Car door"]
        voids = f.by_type("IfcRelVoidsElement")
        self.assertEqual([wall] * 5, [v.RelatingBuildingElement for v in voids])
        openings = [v.RelatedOpeningElement for v in voids]
        self.assertEqual([f"Opening for {label}" for label in labels], [o.Name for o in openings])
        self.assertEqual(["OPENING"] * 5, [o.PredefinedType for o in openings])
        self.assertEqual(["white"] * 5, [item_styles(f, o)[0].Name for o in openings])
        fills = f.by_type("IfcRelFillsElement")
        self.assertEqual(openings, [r.RelatingOpeningElement for r in fills])
        fillers = [r.RelatedBuildingElement for r in fills]
        self.assertEqual(labels, [e.Name for e in fillers])
        self.assertEqual(["IfcDoor", "IfcDoor", "IfcWindow", "IfcWindow", "IfcDoor"],
                         [e.is_a() for e in fillers])
        self.assertEqual(["DOOR", "DOOR", "WINDOW", "WINDOW", "DOOR"],
                         [e.PredefinedType for e in fillers])
        self.assertEqual([(2.1, 0.9), (2.3, 1.0), (1.2, 1.2), (1.5, 2.2), (2.2, 2.6)],
                         [(e.OverallHeight, e.OverallWidth) for e in fillers])
        mats = {r.RelatedObjects[0].Name: r.RelatingMaterial.Name
                for r in f.by_type("IfcRelAssociatesMaterial")}
        self.assertEqual(["Timber door", "Timber door", "Timber window", "Timber window",
                          "Timber door"], [mats[label] for label in labels])
        self.assertEqual("Plaster", mats[WALL])

    def test_arched_outline(self):
        b = building()
        b.wall("Upper", (0, 0), (10, 0), base=0.5, openings=[bim.arched_door(3, width=1.2)])
        f = b.f
        (void,) = items(f.by_type("IfcOpeningElement")[0])
        pts = profile_points(void)
        self.assertEqual(15, len(pts))
        s0, spring, r = 3.5, 3.5 + 2.3 - 0.6, 0.6
        np.testing.assert_allclose([(2.4, s0), (3.6, s0), (3.6, spring)], pts[:3])
        np.testing.assert_allclose((2.4, spring), pts[-1])
        arc = np.array(pts[3:14])
        np.testing.assert_allclose(np.full(11, r), np.hypot(arc[:, 0] - 3, arc[:, 1] - spring))
        self.assertAlmostEqual(3.5 + 2.3, arc[:, 1].max())
        # Across the wall 0.02 beyond each face.
        lo, hi = bounds(void)
        self.assertAlmostEqual(-0.12, lo[1])
        self.assertAlmostEqual(0.12, hi[1])
        door = f.by_type("IfcDoor")[0]
        parts = items(door)
        self.assertEqual(4, len(parts))  # two jambs, the leaf, the knob: no head
        for jamb in parts[:2]:
            self.assertAlmostEqual(spring, bounds(jamb)[1][2])
        leaf = profile_points(parts[2])
        self.assertEqual(15, len(leaf))
        np.testing.assert_allclose(np.full(11, r - 0.06),
                                   [math.hypot(x - 3, y - spring) for x, y in leaf[3:14]])
        self.assertEqual(["white", "white", "teal", "steel"],
                         [s.Name for s in item_styles(f, door)])

    def test_void_follows_a_sloping_wall(self):
        b = building()
        p, q = (1, 1), (4, 5)  # 5 m long
        b.wall("Ground floor", p, q, thickness=0.3, openings=[bim.window(2.5, sill=1.0)])
        (void,) = items(b.f.by_type("IfcOpeningElement")[0])
        loc = local(p, q, solid_points(void))
        np.testing.assert_allclose([1.9, -0.17, 1.0], loc.min(axis=0), atol=1e-9)
        np.testing.assert_allclose([3.1, 0.17, 2.2], loc.max(axis=0), atol=1e-9)
        (body,) = items(b.f.by_type("IfcWall")[0])
        loc = local(p, q, solid_points(body))
        np.testing.assert_allclose([0, -0.15, 0], loc.min(axis=0), atol=1e-9)
        np.testing.assert_allclose([5, 0.15, 2.7], loc.max(axis=0), atol=1e-9)

    def test_door_members(self):
        b = building()
        b.wall("Ground floor", (0, 0), (10, 0), openings=[bim.door(5, color="red", frame="oak")])
        door = b.f.by_type("IfcDoor")[0]
        parts = items(door)
        self.assertEqual(["oak", "oak", "oak", "red", "steel"],
                         [s.Name for s in item_styles(b.f, door)])
        boxes = [bounds(p) for p in parts]
        np.testing.assert_allclose([[4.55, -0.04, 0], [4.61, 0.04, 2.1]], boxes[0])
        np.testing.assert_allclose([[5.39, -0.04, 0], [5.45, 0.04, 2.1]], boxes[1])
        np.testing.assert_allclose([[4.55, -0.04, 2.04], [5.45, 0.04, 2.1]], boxes[2])
        np.testing.assert_allclose([[4.61, -0.025, 0], [5.39, 0.025, 2.04]], boxes[3])
        knob = 5 + 0.32 * 0.9
        np.testing.assert_allclose([[knob - 0.03, -0.06, 1.0], [knob + 0.03, 0.06, 1.06]],
                                   boxes[4])

    def test_garage_door(self):
        CASES = [  # panels, windows, grooves, panes
            (4, True, 3, 4),
            (5, False, 4, 0),
        ]
        for panels, windows, grooves, panes in CASES:
            with self.subTest(panels=panels, windows=windows):
                b = building()
                b.wall("Ground floor", (0, 0), (10, 0),
                       openings=[bim.garage_door(5, panels=panels, windows=windows)])
                door = b.f.by_type("IfcDoor")[0]
                names = [s.Name for s in item_styles(b.f, door)]
                self.assertEqual(["white"] * (4 + grooves) + ["glass"] * panes, names)
                parts = items(door)[4:]
                for k, groove in enumerate(parts[:grooves]):
                    lo, hi = bounds(groove)
                    mid = (k + 1) * 2.2 / panels
                    np.testing.assert_allclose([3.76, -0.035, mid - 0.015], lo, atol=1e-9)
                    np.testing.assert_allclose([6.24, 0.035, mid + 0.015], hi, atol=1e-9)
                w = 2.6 - 0.12
                zt = 2.2 * (panels - 1) / panels
                for k, pane in enumerate(parts[grooves:]):
                    lo, hi = bounds(pane)
                    start = 3.7 + 0.06 + (k + 0.15) * w / 4
                    np.testing.assert_allclose([start, -0.03, zt + 0.08], lo, atol=1e-9)
                    np.testing.assert_allclose([start + 0.7 * w / 4, 0.03,
                                                zt + 2.2 / panels - 0.1], hi, atol=1e-9)

    def test_window_members(self):
        CASES = [  # bars, item count
            ((1, 1), 8),
            ((0, 0), 6),
            ((2, 3), 11),
        ]
        for bars, count in CASES:
            with self.subTest(bars=bars):
                b = building()
                b.wall("Upper", (0, 0), (10, 0), base=0.2,
                       openings=[bim.window(5, width=1.0, bars=bars)])
                win = b.f.by_type("IfcWindow")[0]
                parts = items(win)
                self.assertEqual(count, len(parts))
                styles = [s.Name for s in item_styles(b.f, win)]
                self.assertEqual(["white"] * (count - 1) + ["glass"], styles)
                self.assertEqual(0.55, item_styles(b.f, win)[-1].Styles[0].Transparency)
                s0 = 3.0 + 0.2 + 0.9
                sill = bounds(parts[4])
                # From 0.08 outside the outer (right-hand, -y) face to 0.02 inside.
                np.testing.assert_allclose([[4.45, -0.18, s0 - 0.04], [5.55, 0.12, s0]], sill)
                np.testing.assert_allclose([[4.5, -0.04, s0], [5.5, 0.04, s0 + 0.06]],
                                           bounds(parts[0]))
                vb, hb = bars
                for k in range(vb):
                    c = 4.5 + (k + 1) / (vb + 1)
                    np.testing.assert_allclose([[c - 0.02, -0.03, s0], [c + 0.02, 0.03, s0 + 1.2]],
                                               bounds(parts[5 + k]))
                for k in range(hb):
                    c = s0 + 1.2 * (k + 1) / (hb + 1)
                    np.testing.assert_allclose([[4.5, -0.03, c - 0.02], [5.5, 0.03, c + 0.02]],
                                               bounds(parts[5 + vb + k]))
                np.testing.assert_allclose([[4.56, -0.01, s0 + 0.06], [5.44, 0.01, s0 + 1.14]],
                                           bounds(parts[-1]))

    def test_bay_window(self):
        b = building()
        b.wall("Ground floor", (0, 0), (10, 0), openings=[bim.bay_window(5, roof="red")])
        f = b.f
        win = f.by_type("IfcWindow")[0]
        parts = items(win)
        styles = [s.Name for s in item_styles(f, win)]
        # Frame (4), sill, three panes, four posts, seat, cap, three roof panels.
        self.assertEqual(["white"] * 5 + ["glass"] * 3 + ["white"] * 6 + ["red"] * 3, styles)
        a, e, c, bb = (3.9, -0.1), (4.5, -0.7), (5.5, -0.7), (6.1, -0.1)
        s0, s1 = 0.6, 2.1
        for pane, (p, q) in zip(parts[5:8], ((a, e), (e, c), (c, bb))):
            loc = local(p, q, solid_points(pane))
            np.testing.assert_allclose([0, -0.01, s0], loc.min(axis=0), atol=1e-9)
            np.testing.assert_allclose([math.dist(p, q), 0.01, s1], loc.max(axis=0), atol=1e-9)
        for post, at in zip(parts[8:12], (e, c, bb, a)):
            disc = post.SweptArea.OuterCurve
            np.testing.assert_allclose(at, disc.center, atol=1e-9)
            self.assertEqual(0.04, disc.radius)
        seat, cap = parts[12], parts[13]
        np.testing.assert_allclose([a, e, c, bb], profile_points(seat), atol=1e-9)
        self.assertAlmostEqual(s0 - 0.45, seat.position[2])
        self.assertAlmostEqual(0.45, seat.Depth)
        mid = np.array([5.0, -0.1])
        np.testing.assert_allclose([mid + (np.array(v) - mid) * 1.12 for v in (a, e, c, bb)],
                                   profile_points(cap), atol=1e-9)
        apex = (5.0, -0.1 - 0.35 * 0.6, s1 + 0.08 + 0.35)
        for roof in parts[14:]:
            self.assertEqual(3, len(roof.points) // 2)
            np.testing.assert_allclose(apex, roof.points[2], atol=1e-9)
            self.assertAlmostEqual(s1 + 0.08, roof.points[0][2])
            self.assertAlmostEqual(0.04, roof.points[0][2] - roof.points[3][2])


if __name__ == "__main__":
    unittest.main()
