"""Furnishing rooms: kits and callers' lists, placement inside the walls,
quarter turns and kept-clear areas, read from the recorded elements and
the printed lines."""

import contextlib
import io
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import bim_support  # noqa: E402
from bim_support import bounds, items  # noqa: E402

bim = bim_support.load()

LEVELS = {"Ground": 0.0, "Upper": 2.8}
PROUD_HANDLES = 0.05  # handles and fronts may stand this far proud


def furnish(kind, x0, y0, x1, y1, **kw):
    """(building, placed elements, printed lines) of one room call."""
    b = bim.Building("Rooms", LEVELS)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        placed = b.room(kw.pop("level", "Ground"), kind, x0, y0, x1, y1, **kw)
    return b, placed, out.getvalue().splitlines()


def centre(el):
    """Plan centre of a piece whose first part spans its footprint."""
    lo, hi = bounds(items(el)[0])
    return (lo[:2] + hi[:2]) / 2


def plan(el):
    lo, hi = zip(*(bounds(i) for i in items(el)))
    return np.min(lo, axis=0), np.max(hi, axis=0)


class KeptClear(unittest.TestCase):
    def test_bathroom_leaves_out_the_basin_by_the_door(self):
        b, placed, lines = furnish("bathroom", 0, 0, 3, 3, keep_clear=[(2.5, 0, 3, 2)])
        self.assertEqual(["Bathroom bath", "Bathroom toilet"], [e.Name for e in placed])
        self.assertEqual(["Bathroom: left out basin at (2.69, 1.05), it blocks a keep_clear area"],
                         lines)
        self.assertEqual(2, len(b.f.by_type("IfcSanitaryTerminal")))

    def test_a_kept_clear_room_stays_empty(self):
        b, placed, lines = furnish("bedroom", 0, 0, 4, 4, keep_clear=[(0, 0, 4, 4)],
                                   name="Guest room")
        self.assertEqual([], placed)
        self.assertEqual([], b.f.by_type("IfcFurniture"))
        left = [line.split(" at ")[0] for line in lines]
        self.assertEqual([f"Guest room: left out {p}" for p, *_ in bim.KITS["bedroom"]], left)
        self.assertTrue(all(line.endswith(", it blocks a keep_clear area") for line in lines))

    def test_touching_blocks_nothing(self):
        # A chair alone in the middle of a 2 by 2 room covers 0.775..1.225 both ways.
        cases = [
            ((1.225, 0, 2, 2), True), ((0, 0, 0.775, 2), True), ((0, 1.225, 2, 2), True),
            ((0, 0, 2, 0.775), True), ((1.225, 1.225, 2, 2), True),
            ((1.215, 0, 2, 2), False), ((0, 0, 0.785, 0.785), False),
            ((2, 2, 1.2, 1.2), False),  # corners given the other way round
            ((1.0, 1.0, 1.01, 1.01), False),  # inside the footprint
        ]
        for rect, kept in cases:
            with self.subTest(rect=rect):
                _, placed, lines = furnish("hall", 0, 0, 2, 2, pieces=[("chair", 0.5, 0.5, 0)],
                                           keep_clear=[(9, 9, 10, 10), rect])
                self.assertEqual(kept, bool(placed))
                line = "Hall: left out chair at (1.00, 1.00), it blocks a keep_clear area"
                self.assertEqual([] if kept else [line], lines)


class Placement(unittest.TestCase):
    def test_offsets_turn_with_the_piece(self):
        # du 0.3 along the width, dv 0.2 towards the back, from (2, 2).
        for rot, want in {0: (2.3, 2.2), 90: (1.8, 2.3), 180: (1.7, 1.8),
                          270: (2.2, 1.7)}.items():
            with self.subTest(rot=rot):
                entry = ("chair", 0.5, 0.5, rot, 0.3, 0.2)
                _, (chair,), _ = furnish("x", 0, 0, 4, 4, pieces=[entry])
                np.testing.assert_allclose(want, centre(chair), atol=1e-9)

    def test_pieces_stay_inside_the_walls(self):
        # (u, v) at the corners of a 4 by 3 room at (1, 2): 0.08 from the walls.
        for u, v, want in ((0, 0, (1.305, 2.305)), (1, 1, (4.695, 4.695)),
                           (1, 0, (4.695, 2.305)), (0.5, 2, (3.0, 4.695))):
            with self.subTest(u=u, v=v):
                _, (chair,), _ = furnish("x", 1, 2, 5, 5, pieces=[("chair", u, v, 0)])
                np.testing.assert_allclose(want, centre(chair), atol=1e-9)

    def test_a_narrow_room_puts_the_piece_in_its_middle(self):
        # A desk is 1.2 wide: 1.36 is the least width that lets clamping act.
        for width, want in ((1.0, 0.5), (1.3, 0.65), (1.36, 0.68), (1.5, 0.68)):
            with self.subTest(width=width):
                _, (desk,), _ = furnish("x", 0, 0, width, 3, pieces=[("desk", 0, 0, 0)])
                np.testing.assert_allclose((want, 0.38), centre(desk), atol=1e-9)
        # The same across the other axis, for a desk turned a quarter.
        _, (desk,), _ = furnish("x", 0, 0, 3, 1.0, pieces=[("desk", 1, 1, 90)])
        lo, hi = plan(desk)
        self.assertAlmostEqual(0.5, (lo[1] + hi[1]) / 2, delta=0.02)

    def test_a_turned_wardrobe_swaps_its_footprint(self):
        # Turned 90 its 0.6 depth runs east-west: the centre stands 0.08 + 0.3
        # from the west wall, its back (the carcass' +y face) against it.
        _, (wardrobe,), _ = furnish("x", 1, 0, 5, 4, pieces=[("wardrobe", 0, 0.25, 90)])
        lo, hi = bounds(items(wardrobe)[0])
        np.testing.assert_allclose([1.08, 0.4], lo[:2], atol=1e-9)
        np.testing.assert_allclose([1.38 + 0.28, 1.6], hi[:2], atol=1e-9)

    def test_kitchen_chairs_face_the_table(self):
        b, placed, _ = furnish("kitchen", 0, 0, 4, 5)
        chairs = [e for e in placed if e.Name.startswith("Kitchen chair")]
        self.assertEqual(["Kitchen chair", "Kitchen chair 2", "Kitchen chair 3",
                          "Kitchen chair 4"], [e.Name for e in chairs])
        # The kit point is (2, 1.5); the turned ones stand 0.65 south of it.
        want = [(1.55, 2.15), (2.45, 2.15), (2.45, 0.85), (1.55, 0.85)]
        np.testing.assert_allclose(want, [centre(c) for c in chairs], atol=1e-9)
        for chair, (x, y) in zip(chairs, want):
            back = [i for i in items(chair) if bounds(i)[1][2] >= 0.9]
            (lo, hi), = [bounds(i) for i in back]
            side = np.sign((lo[1] + hi[1]) / 2 - y)
            self.assertEqual(1.0 if y > 1.5 else -1.0, side)  # south ones face north

    def test_clamping_moves_a_chair_off_the_wall(self):
        _, placed, _ = furnish("kitchen", 0, 0, 4, 2)
        chairs = [e for e in placed if "chair" in e.Name]
        # The kit point is (2, 0.6): 0.65 south would be outside the room.
        np.testing.assert_allclose([1.25, 1.25, 0.305, 0.305], [centre(c)[1] for c in chairs],
                                   atol=1e-9)


class Entries(unittest.TestCase):
    def test_an_empty_list_furnishes_with_the_kit(self):
        for pieces in (None, [], ()):
            with self.subTest(pieces=pieces):
                _, placed, _ = furnish("porch", 0, 0, 3, 2, pieces=pieces)
                self.assertEqual(["Porch bench", "Porch plant", "Porch plant 2"],
                                 [e.Name for e in placed])

    def test_callers_pieces_replace_the_kit(self):
        b, placed, _ = furnish("bedroom", 0, 0, 4, 4, name="Nook",
                               pieces=[("kitchen_sink", 0.5, 1, 0), ["car", 0.5, 0.5, 0]])
        self.assertEqual(["Nook kitchen sink", "Nook car"], [e.Name for e in placed])
        self.assertEqual(["IfcSanitaryTerminal", "IfcBuildingElementProxy"],
                         [e.is_a() for e in placed])
        self.assertEqual([], b.f.by_type("IfcFurniture"))

    def test_every_kit_places_all_its_pieces_in_a_roomy_room(self):
        for kind, entries in bim.KITS.items():
            with self.subTest(kind=kind):
                _, placed, lines = furnish(kind, 0, 0, 7, 6, level="Upper", z=0.3)
                self.assertEqual([], lines)
                label = kind.replace("_", " ").capitalize()
                names = [e.Name for e in placed]
                self.assertEqual(len(entries), len(names))
                for (p, *_), n in zip(entries, names):
                    self.assertTrue(n.startswith(f"{label} {p.replace('_', ' ')}"), n)
                for el in placed:
                    lo, hi = plan(el)
                    self.assertAlmostEqual(3.1, lo[2])
                    self.assertTrue(np.all(lo[:2] >= 0.08 - PROUD_HANDLES), (el.Name, lo))
                    self.assertTrue(np.all(hi[:2] <= (7 - 0.08 + PROUD_HANDLES,
                                                      6 - 0.08 + PROUD_HANDLES)), (el.Name, hi))

    def test_unknown_names_raise_at_once(self):
        b = bim.Building("Rooms", LEVELS)
        with self.assertRaises(KeyError):
            b.room("Ground", "ballroom", 0, 0, 4, 4)
        with self.assertRaises(KeyError):
            b.room("Ground", "x", 0, 0, 4, 4, pieces=[("chair", 0.5, 0.5, 0), ("piano", 0, 0, 0)])
        self.assertEqual(["X chair"], [e.Name for e in b.f.by_type("IfcFurniture")])


if __name__ == "__main__":
    unittest.main()
