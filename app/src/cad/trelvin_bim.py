"""trelvin_bim: building blocks for IFC4 houses, so detail is cheap.

This module was written into your project by the cad_kit tool. Import it
from a script of your own:

    import sys
    sys.path.insert(0, "bim")  # the folder cad_kit wrote this file to
    from trelvin_bim import (Building, door, arched_door, window,
                             bay_window, garage_door)

    b = Building("Cosy cabin", {"Ground floor": 0.0, "Roof": 2.7})
    b.slab("Ground floor", [(0, 0), (10, 0), (10, 7), (0, 7)],
           thickness=0.25, color="oak")
    b.wall("Ground floor", (0, 0), (10, 0),
           openings=[arched_door(2.0), window(4.6), bay_window(7.6)])
    b.roof("Roof", 0, 0, 10, 7, kind="gable", base=0.0, pitch=35,
           color="slate", gable_color="cream")
    b.chimney("Ground floor", 8.6, 5.8, top=6.2)
    b.room("Ground floor", "living", 0.1, 0.1, 6.0, 6.9)
    b.write("bim/architecture.ifc")

Conventions: units are metres; z is up, and in plan x points east and y
north. Every height argument of a building element (z, base, top, sill) is
relative to the elevation of the storey named by level; the shape helpers
(box, cyl, prism, along, panel) take absolute heights. levels is an ordered
map from storey name to elevation; give every discipline's Building of one
project the same map, so that all of them share storey names and
elevations. A wall is given by its centre line from p0 to p1; its left side,
walking from p0 to p1, is the inside when a room is walked round
anticlockwise. Openings are measured along the wall from p0, at being the
opening's centre. A colour is a PALETTE name, a "#rrggbb" text or an
(r, g, b) tuple of numbers in 0..1. Names are unique per file: a name
already used gets " 2" appended, or the next free number; GlobalIds are
derived from these names, so running the same script again gives every
element the same GlobalId, and comments pinned on elements in the viewer
still find them.

Furniture: b.piece(level, kind, x, y, rot) places one of PIECES (its back,
+y, turned anticlockwise by rot: 90 puts it to the west); b.room(level, kit,
x0, y0, x1, y1, keep_clear=[(x0, y0, x1, y1), ...]) furnishes the room
inside its walls with one of KITS, leaving out, and printing, every piece
that would stand in a kept-clear area such as a door's swing.

Needs ifcopenshell (0.8+) and numpy: `python3 -m venv .venv && .venv/bin/pip install ifcopenshell numpy`.

Run `python3 trelvin_bim.py` for its self-check.
"""

import json
import math
import uuid
from pathlib import Path

import numpy as np
import ifcopenshell
import ifcopenshell.api.aggregate
import ifcopenshell.api.context
import ifcopenshell.api.feature
import ifcopenshell.api.geometry
import ifcopenshell.api.material
import ifcopenshell.api.project
import ifcopenshell.api.pset
import ifcopenshell.api.root
import ifcopenshell.api.spatial
import ifcopenshell.api.style
import ifcopenshell.api.unit
import ifcopenshell.guid
from ifcopenshell.util.shape_builder import ShapeBuilder

api = ifcopenshell.api

PALETTE = {
    "white": (0.96, 0.96, 0.94),
    "cream": (1.0, 0.94, 0.78),
    "butter": (1.0, 0.84, 0.45),
    "terracotta": (0.8, 0.42, 0.3),
    "brick": (0.66, 0.27, 0.22),
    "stone": (0.62, 0.6, 0.56),
    "slate": (0.33, 0.37, 0.43),
    "charcoal": (0.18, 0.19, 0.21),
    "oak": (0.78, 0.58, 0.36),
    "walnut": (0.45, 0.29, 0.18),
    "pine": (0.86, 0.7, 0.48),
    "sage": (0.62, 0.72, 0.58),
    "forest": (0.2, 0.42, 0.28),
    "grass": (0.5, 0.75, 0.42),
    "sky": (0.55, 0.78, 0.92),
    "teal": (0.1, 0.55, 0.58),
    "navy": (0.16, 0.24, 0.42),
    "red": (0.78, 0.2, 0.2),
    "rose": (0.9, 0.58, 0.64),
    "mustard": (0.86, 0.66, 0.2),
    "linen": (0.93, 0.9, 0.84),
    "glass": (0.62, 0.84, 0.95),
    "steel": (0.6, 0.63, 0.66),
    "concrete": (0.7, 0.7, 0.68),
}

GLASS = 0.55

_FT = 0.06  # frame width of doors and windows
_DIRECTIONS = {"+x": (1.0, 0.0), "-x": (-1.0, 0.0), "+y": (0.0, 1.0), "-y": (0.0, -1.0)}
_ROOF_TYPES = {"gable": "GABLE_ROOF", "hip": "HIP_ROOF", "shed": "SHED_ROOF"}


def rgb(c):
    """Return colour c as (r, g, b) floats in 0..1.

    c is a PALETTE name, a "#rrggbb" text or a tuple of three numbers.
    """
    if isinstance(c, str):
        if c.startswith("#"):
            return tuple(int(c[k:k + 2], 16) / 255 for k in (1, 3, 5))
        return PALETTE[c]
    return tuple(float(v) for v in c)


def _spec(kind, at, width, height, sill, color, frame, name, **extra):
    return dict(kind=kind, at=at, width=width, height=height, sill=sill,
                color=color, frame=frame, name=name, **extra)


def door(at, width=0.9, height=2.1, color="teal", frame="white", name=None):
    """A door opening centred at `at` metres along the wall, on the floor.

    width and height are the opening's size, color the leaf's, frame the
    jambs' and head's; name overrides the generated label.
    """
    return _spec("door", at, width, height, 0.0, color, frame, name)


def arched_door(at, width=1.0, height=2.3, color="teal", frame="white", name=None):
    """A round-headed door centred at `at`; height is measured to the crown.

    The arch's radius is width/2; color is the leaf's, frame the jambs'.
    """
    return _spec("arched", at, width, height, 0.0, color, frame, name)


def window(at, width=1.2, height=1.2, sill=0.9, frame="white", bars=(1, 1), name=None):
    """A glazed window centred at `at`, its bottom `sill` above the wall's.

    bars is (vertical, horizontal): the number of glazing bars each way;
    frame colours the frame, bars and sill.
    """
    return _spec("window", at, width, height, sill, "glass", frame, name, bars=bars)


def bay_window(at, width=2.2, height=1.5, sill=0.6, frame="white", depth=0.6,
               roof="slate", name=None):
    """A bay window centred at `at` that projects `depth` out of the wall.

    Its cheeks run at 45 degrees; it has a seat base, a cap and a small roof
    in the `roof` colour.
    """
    return _spec("bay", at, width, height, sill, "glass", frame, name,
                 depth=depth, roof=roof)


def garage_door(at, width=2.6, height=2.2, color="white", frame="white", panels=4,
                windows=True, name=None):
    """A sectional garage door centred at `at`.

    panels is the number of horizontal sections (grooves between them);
    windows puts four glass panes in the top section.
    """
    return _spec("garage", at, width, height, 0.0, color, frame, name,
                 panels=panels, windows=windows)


def federation(path, name, levels, models, grid=None, underlay=None):
    """Write the federation file (<project>.bim.json) that ties models together.

    path: the file to write (its folder must exist); name: the project;
    levels: the storey map shared by all models; models: a list of
    {"discipline", "path" (relative to this file), optional "tab"}; grid and
    underlay (its "path" relative to this file) are passed through when
    given. Returns the object written.
    """
    data = {
        "name": name,
        "units": "m",
        "levels": [{"name": k, "elevation": v} for k, v in dict(levels).items()],
        "models": list(models),
    }
    if grid:
        data["grid"] = grid
    if underlay:
        data["underlay"] = underlay
    Path(path).write_text(json.dumps(data, indent=2) + "\n")
    return data


def _unit(dx, dy):
    n = math.hypot(dx, dy)
    return dx / n, dy / n


def _area(pts):
    return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(pts, pts[1:] + pts[:1])) / 2


# Furniture. Parts are boxes (x0, y0, z0, x1, y1, z1, colour) or upright
# cylinders ("c", x, y, z0, z1, r, colour) about the piece's centre and
# floor; the back of every piece is +y, the side that goes to the wall.

_BOOK_COLORS = ("red", "navy", "mustard", "forest", "teal", "rose", "cream", "slate")


def _legs(x0, y0, x1, y1, z1, color="walnut", w=0.05):
    """Four w by w legs in the corners of x0..x1, y0..y1, from the floor to z1."""
    return [(a, b, 0.0, a + w, b + w, z1, color) for a in (x0, x1 - w) for b in (y0, y1 - w)]


def _table(sx, sy, h=0.75, top="oak", legs="walnut", t=0.04, inset=0.04):
    hx, hy = sx / 2, sy / 2
    return [(-hx, -hy, h - t, hx, hy, h, top)] + _legs(
        -hx + inset, -hy + inset, hx - inset, hy - inset, h - t, legs)


def _chair(sx, sy, seat="oak", h=0.46, back=0.9):
    hx, hy = sx / 2, sy / 2
    return ([(-hx, -hy, h - 0.05, hx, hy, h, seat)]
            + _legs(-hx + 0.02, -hy + 0.02, hx - 0.02, hy - 0.02, h - 0.05, "walnut", 0.04)
            + [(-hx + 0.02, hy - 0.06, h, hx - 0.02, hy - 0.02, back, seat)])


def _shelf(sx, sy, h, shelves, color="oak", t=0.02):
    """Carcass (sides, back, top) and `shelves` boards from the floor up."""
    hx, hy = sx / 2, sy / 2
    parts = [(-hx, -hy, 0.0, -hx + t, hy, h, color), (hx - t, -hy, 0.0, hx, hy, h, color),
             (-hx + t, hy - t, 0.0, hx - t, hy, h, color),
             (-hx + t, -hy, h - t, hx - t, hy, h, color)]
    for k in range(shelves):
        z = k * (h - t) / shelves
        parts.append((-hx + t, -hy, z, hx - t, hy - t, z + t, color))
    return parts


def _books(x0, x1, y0, y1, z, h, start=0):
    """A row of upright books from x0 to x1 on a board at z, colours in turn."""
    parts, x, k = [], x0, start
    while True:
        w = 0.03 + 0.01 * (k % 3)
        if x + w > x1:
            return parts
        parts.append((x, y0, z, x + w, y1, z + h * (0.75 + 0.08 * (k % 4)),
                      _BOOK_COLORS[k % len(_BOOK_COLORS)]))
        x, k = x + w + 0.004, k + 1


def _lamp(x, y, z, h, r, shade="linen", stand="charcoal"):
    """A lamp of stacked cylinders: foot, stem and shade."""
    return [("c", x, y, z, z + 0.03, 0.8 * r, stand),
            ("c", x, y, z + 0.03, z + 0.75 * h, 0.012, stand),
            ("c", x, y, z + 0.65 * h, z + h, r, shade)]


def _bed(sx, sy, cover, pillows):
    hx, hy = sx / 2, sy / 2
    parts = [(-hx, -hy, 0.0, hx, hy - 0.06, 0.3, "walnut"),
             (-hx + 0.03, -hy + 0.03, 0.3, hx - 0.03, hy - 0.08, 0.5, "white"),
             (-hx + 0.01, -hy + 0.01, 0.5, hx - 0.01, hy - 0.6, 0.54, cover)]
    w = (sx - 0.2 - 0.08 * (pillows - 1)) / pillows
    for k in range(pillows):
        a = -hx + 0.1 + k * (w + 0.08)
        parts.append((a, hy - 0.5, 0.5, a + w, hy - 0.14, 0.62, "linen"))
    parts.append((-hx, hy - 0.06, 0.0, hx, hy, 1.0, "walnut"))
    return parts


def _sofa(sx, sy, color, cushion, seats):
    hx, hy = sx / 2, sy / 2
    arm = 0.16
    parts = _legs(-hx + 0.03, -hy + 0.03, hx - 0.03, hy - 0.03, 0.08)
    parts += [(-hx, -hy, 0.08, hx, hy, 0.4, color), (-hx, hy - 0.22, 0.4, hx, hy, 0.85, color),
              (-hx, -hy, 0.4, -hx + arm, hy - 0.22, 0.62, color),
              (hx - arm, -hy, 0.4, hx, hy - 0.22, 0.62, color)]
    w = (sx - 2 * arm) / seats
    for k in range(seats):
        a = -hx + arm + k * w
        parts.append((a + 0.01, -hy + 0.02, 0.4, a + w - 0.01, hy - 0.22, 0.5, cushion))
    return parts


def _fronts(x0, x1, n, y, z0, z1, color, handle="steel"):
    """n door fronts side by side on the face at y (front -y), each with a handle."""
    w = (x1 - x0) / n
    parts = []
    for k in range(n):
        a = x0 + k * w
        parts.append((a + 0.005, y - 0.02, z0, a + w - 0.005, y, z1, color))
        hx = a + w - 0.06 if k % 2 == 0 else a + 0.04
        parts.append((hx, y - 0.04, z1 - 0.15, hx + 0.02, y - 0.02, z1 - 0.05, handle))
    return parts


def _bookshelf():
    parts = _shelf(1.0, 0.35, 1.8, 5)
    for k in range(5):
        z = k * 1.78 / 5 + 0.02
        parts += _books(-0.47, 0.47 - 0.12 * (k % 3), -0.14, 0.15, z, 0.3, start=3 * k)
    return parts


PIECES = {
    "double_bed": ("IfcFurniture", "BED", (1.6, 2.1), _bed(1.6, 2.1, "sage", 2)),
    "single_bed": ("IfcFurniture", "BED", (1.0, 2.05), _bed(1.0, 2.05, "sky", 1)),
    "nightstand": ("IfcFurniture", "TABLE", (0.45, 0.4),
                   [(-0.225, -0.2, 0.0, 0.225, 0.2, 0.5, "oak")]
                   + _fronts(-0.2, 0.2, 1, -0.2, 0.28, 0.46, "walnut")
                   + _lamp(0.0, 0.05, 0.5, 0.4, 0.1)),
    "wardrobe": ("IfcFurniture", "USERDEFINED", (1.2, 0.6),
                 [(-0.6, -0.28, 0.0, 0.6, 0.3, 2.0, "white")]
                 + _fronts(-0.6, 0.6, 2, -0.28, 0.05, 1.95, "oak")),
    "desk": ("IfcFurniture", "DESK", (1.2, 0.6),
             _table(1.2, 0.6) + [(0.15, -0.26, 0.4, 0.54, 0.26, 0.71, "white")]
             + _fronts(0.15, 0.54, 1, -0.26, 0.45, 0.7, "oak")),
    "chair": ("IfcFurniture", "CHAIR", (0.45, 0.45), _chair(0.45, 0.45)),
    "sofa": ("IfcFurniture", "SOFA", (2.2, 0.9), _sofa(2.2, 0.9, "navy", "linen", 3)),
    "armchair": ("IfcFurniture", "CHAIR", (0.85, 0.85), _sofa(0.85, 0.85, "mustard", "cream", 1)),
    "coffee_table": ("IfcFurniture", "TABLE", (1.1, 0.6),
                     _table(1.1, 0.6, 0.42, "walnut")
                     + [(-0.48, -0.23, 0.12, 0.48, 0.23, 0.14, "walnut")]),
    "rug": ("IfcFurniture", "USERDEFINED", (2.4, 1.7),
            [(-1.2, -0.85, 0.0, 1.2, 0.85, 0.01, "terracotta"),
             (-1.05, -0.7, 0.01, 1.05, 0.7, 0.014, "cream"),
             (-0.8, -0.45, 0.014, 0.8, 0.45, 0.018, "terracotta")]),
    "tv_unit": ("IfcFurniture", "USERDEFINED", (1.6, 0.45),
                _legs(-0.77, -0.19, 0.77, 0.2, 0.1)
                + [(-0.8, -0.205, 0.1, 0.8, 0.225, 0.5, "walnut")]
                + _fronts(-0.8, 0.8, 2, -0.205, 0.13, 0.47, "oak")
                + [(-0.15, -0.05, 0.5, 0.15, 0.12, 0.52, "charcoal"),
                   (-0.03, 0.04, 0.52, 0.03, 0.08, 0.62, "charcoal"),
                   (-0.65, 0.08, 0.6, 0.65, 0.12, 1.35, "charcoal")]),
    "bookshelf": ("IfcFurniture", "SHELF", (1.0, 0.35), _bookshelf()),
    "floor_lamp": ("IfcFurniture", "USERDEFINED", (0.4, 0.4), _lamp(0.0, 0.0, 0.0, 1.6, 0.19)),
    "plant": ("IfcFurniture", "USERDEFINED", (0.45, 0.45),
              [("c", 0.0, 0.0, 0.0, 0.35, 0.17, "terracotta"),
               ("c", 0.0, 0.0, 0.35, 0.36, 0.15, "walnut"),
               ("c", 0.0, 0.0, 0.36, 0.6, 0.02, "forest"),
               ("c", 0.0, 0.0, 0.55, 0.85, 0.22, "forest"),
               ("c", 0.0, 0.0, 0.85, 1.05, 0.15, "grass")]),
    "dining_table": ("IfcFurniture", "TABLE", (1.6, 0.9), _table(1.6, 0.9)),
    "sideboard": ("IfcFurniture", "USERDEFINED", (1.4, 0.45),
                  _legs(-0.67, -0.19, 0.67, 0.2, 0.12)
                  + [(-0.7, -0.205, 0.12, 0.7, 0.225, 0.8, "walnut")]
                  + _fronts(-0.7, 0.7, 3, -0.205, 0.15, 0.77, "oak")),
    "counter": ("IfcFurniture", "USERDEFINED", (2.4, 0.62),
                [(-1.2, -0.25, 0.0, 1.2, 0.31, 0.1, "charcoal"),
                 (-1.2, -0.29, 0.1, 1.2, 0.31, 0.86, "white"),
                 (-1.2, -0.31, 0.86, 1.2, 0.31, 0.9, "stone"),
                 (-1.2, -0.04, 1.45, 1.2, 0.31, 2.15, "white")]
                + _fronts(-1.2, 1.2, 4, -0.29, 0.12, 0.84, "sage")),
    "stove": ("IfcFurniture", "USERDEFINED", (0.6, 0.62),
              [(-0.3, -0.29, 0.0, 0.3, 0.31, 0.86, "steel"),
               (-0.3, -0.31, 0.86, 0.3, 0.31, 0.9, "charcoal"),
               (-0.27, -0.31, 0.1, 0.27, -0.29, 0.7, "charcoal"),
               (-0.18, -0.315, 0.3, 0.18, -0.31, 0.6, "glass"),
               (-0.2, -0.34, 0.74, 0.2, -0.31, 0.76, "steel")]
              + [("c", x, y, 0.9, 0.915, r, "slate")
                 for x, y, r in ((-0.14, -0.14, 0.09), (0.14, -0.14, 0.07),
                                 (-0.14, 0.14, 0.07), (0.14, 0.14, 0.09))]),
    "fridge": ("IfcFurniture", "USERDEFINED", (0.7, 0.68),
               [(-0.35, -0.32, 0.0, 0.35, 0.34, 1.85, "white"),
                (-0.345, -0.34, 0.05, 0.345, -0.32, 1.15, "white"),
                (-0.345, -0.34, 1.17, 0.345, -0.32, 1.82, "white"),
                (0.26, -0.37, 0.7, 0.29, -0.34, 1.05, "steel"),
                (0.26, -0.37, 1.25, 0.29, -0.34, 1.5, "steel")]),
    "kitchen_sink": ("IfcSanitaryTerminal", "SINK", (0.8, 0.62),
                     [(-0.4, -0.29, 0.1, 0.4, 0.31, 0.86, "white"),
                      (-0.4, -0.25, 0.0, 0.4, 0.31, 0.1, "charcoal"),
                      (-0.4, -0.31, 0.86, 0.4, 0.31, 0.9, "stone"),
                      (-0.3, -0.22, 0.9, 0.3, 0.18, 0.905, "steel"),
                      ("c", 0.0, 0.25, 0.9, 1.15, 0.015, "steel"),
                      (-0.01, 0.07, 1.13, 0.01, 0.25, 1.15, "steel")]
                     + _fronts(-0.4, 0.4, 2, -0.29, 0.12, 0.84, "sage")),
    "bath": ("IfcSanitaryTerminal", "BATH", (1.7, 0.75),
             [(-0.85, -0.375, 0.0, 0.85, 0.375, 0.5, "white"),
              (-0.85, -0.375, 0.5, 0.85, -0.3, 0.58, "white"),
              (-0.85, 0.3, 0.5, 0.85, 0.375, 0.58, "white"),
              (-0.85, -0.3, 0.5, -0.75, 0.3, 0.58, "white"),
              (0.75, -0.3, 0.5, 0.85, 0.3, 0.58, "white"),
              ("c", 0.8, 0.0, 0.58, 0.72, 0.02, "steel")]),
    "shower": ("IfcSanitaryTerminal", "SHOWER", (0.9, 0.9),
               [(-0.45, -0.45, 0.0, 0.45, 0.45, 0.08, "white"),
                ("c", 0.0, 0.0, 0.08, 0.085, 0.04, "steel"),
                (-0.45, -0.45, 0.08, 0.45, -0.44, 2.0, "glass"),
                (-0.45, -0.44, 0.08, -0.44, 0.45, 2.0, "glass"),
                ("c", 0.0, 0.42, 0.08, 1.92, 0.012, "steel"),
                (-0.01, 0.3, 1.9, 0.01, 0.42, 1.92, "steel"),
                ("c", 0.0, 0.3, 1.88, 1.9, 0.1, "steel")]),
    "toilet": ("IfcSanitaryTerminal", "WCSEAT", (0.4, 0.65),
               [(-0.12, -0.05, 0.0, 0.12, 0.2, 0.38, "white"),
                ("c", 0.0, -0.1, 0.2, 0.4, 0.18, "white"),
                ("c", 0.0, -0.1, 0.4, 0.43, 0.19, "white"),
                (-0.18, 0.15, 0.4, 0.18, 0.325, 0.8, "white"),
                ("c", 0.0, 0.24, 0.8, 0.81, 0.025, "steel")]),
    "basin": ("IfcSanitaryTerminal", "WASHHANDBASIN", (0.6, 0.45),
              [(-0.3, -0.2, 0.0, 0.3, 0.225, 0.78, "oak")]
              + _fronts(-0.3, 0.3, 2, -0.2, 0.08, 0.72, "oak")
              + [(-0.26, -0.21, 0.78, 0.26, 0.17, 0.88, "white"),
                 ("c", 0.0, 0.18, 0.88, 1.0, 0.015, "steel"),
                 (-0.01, 0.08, 0.98, 0.01, 0.18, 1.0, "steel"),
                 (-0.25, 0.2, 1.1, 0.25, 0.225, 1.7, "glass")]),
    "washer": ("IfcFurniture", "USERDEFINED", (0.6, 0.6),
               [(-0.3, -0.28, 0.0, 0.3, 0.3, 0.85, "white"),
                (-0.2, -0.295, 0.22, 0.2, -0.28, 0.62, "steel"),
                (-0.16, -0.3, 0.26, 0.16, -0.295, 0.58, "glass"),
                (-0.28, -0.29, 0.72, 0.28, -0.28, 0.82, "steel")]),
    "workbench": ("IfcFurniture", "TABLE", (1.8, 0.7),
                  _table(1.8, 0.7, 0.9, "pine", "steel", 0.06)
                  + [(-0.86, -0.31, 0.15, 0.86, 0.31, 0.18, "pine"),
                     (-0.9, 0.31, 0.9, 0.9, 0.35, 1.6, "sage"),
                     (-0.85, -0.37, 0.84, -0.65, -0.27, 0.96, "charcoal")]),
    "car": ("IfcBuildingElementProxy", None, (1.8, 4.2),
            [(-0.88, -2.08, 0.3, 0.88, 2.08, 0.95, "red"),
             (-0.76, -0.95, 0.95, 0.76, 1.05, 1.42, "glass"),
             (-0.74, -0.85, 1.42, 0.74, 0.95, 1.48, "red"),
             (-0.72, -2.11, 0.65, -0.48, -2.08, 0.78, "cream"),
             (0.48, -2.11, 0.65, 0.72, -2.08, 0.78, "cream")]
            + [(x, y, 0.0, x + 0.22, y + 0.64, 0.64, "charcoal")
               for x in (-0.92, 0.7) for y in (-1.62, 0.98)]),
    "bench": ("IfcFurniture", "USERDEFINED", (1.4, 0.45),
              [(-0.7, -0.225, 0.42, 0.7, 0.225, 0.46, "oak")]
              + _legs(-0.66, -0.2, 0.66, 0.2, 0.42, "walnut", 0.06)
              + [(-0.7, 0.185, 0.46, 0.7, 0.225, 0.9, "oak")]),
    "toy_chest": ("IfcFurniture", "USERDEFINED", (0.8, 0.45),
                  [(-0.4, -0.225, 0.0, 0.4, 0.225, 0.45, "sky"),
                   (-0.4, -0.225, 0.45, 0.4, 0.225, 0.5, "butter"),
                   (-0.06, -0.245, 0.36, 0.06, -0.225, 0.42, "red"),
                   ("c", -0.2, 0.0, 0.5, 0.6, 0.05, "red"),
                   (0.1, -0.05, 0.5, 0.22, 0.07, 0.62, "teal")]),
    "fireplace": ("IfcFurniture", "USERDEFINED", (1.4, 0.5),
                  [(-0.7, -0.23, 0.0, 0.7, 0.25, 1.1, "stone"),
                   (-0.7, -0.25, 1.1, 0.7, 0.25, 1.16, "oak"),
                   (-0.4, -0.24, 0.1, 0.4, -0.1, 0.7, "charcoal"),
                   ("c", 0.0, -0.2, 0.1, 0.35, 0.06, "mustard"),
                   (-0.6, -0.25, 0.0, 0.6, -0.23, 0.05, "slate")]),
}

KITS = {
    "bedroom": [("double_bed", 0.5, 1, 0), ("nightstand", 0.5, 1, 0, -1.08),
                ("nightstand", 0.5, 1, 0, 1.08), ("wardrobe", 0, 0.25, 90),
                ("rug", 0.5, 0.42, 0), ("plant", 1, 0, 0)],
    "kids_bedroom": [("single_bed", 0, 1, 90), ("desk", 1, 1, 0), ("chair", 1, 1, 180, 0, 0.65),
                     ("toy_chest", 0.5, 0, 180), ("bookshelf", 1, 0.3, 270),
                     ("rug", 0.55, 0.5, 0)],
    "living": [("sofa", 0.5, 0, 180), ("coffee_table", 0.5, 0.42, 0), ("rug", 0.5, 0.42, 0),
               ("tv_unit", 0.5, 1, 0), ("armchair", 0, 0.45, 90), ("bookshelf", 1, 0.5, 270),
               ("floor_lamp", 0, 0, 0), ("plant", 1, 1, 0)],
    "kitchen": [("counter", 0.3, 1, 0), ("kitchen_sink", 0.3, 1, 0, 1.6),
                ("stove", 0.3, 1, 0, -1.5), ("fridge", 1, 1, 0), ("dining_table", 0.5, 0.3, 0),
                ("chair", 0.5, 0.3, 0, -0.45, 0.65), ("chair", 0.5, 0.3, 0, 0.45, 0.65),
                ("chair", 0.5, 0.3, 180, -0.45, 0.65), ("chair", 0.5, 0.3, 180, 0.45, 0.65)],
    "dining": [("dining_table", 0.5, 0.5, 0), ("chair", 0.5, 0.5, 0, -0.45, 0.65),
               ("chair", 0.5, 0.5, 0, 0.45, 0.65), ("chair", 0.5, 0.5, 180, -0.45, 0.65),
               ("chair", 0.5, 0.5, 180, 0.45, 0.65), ("sideboard", 0.5, 1, 0),
               ("plant", 0, 0, 0)],
    "bathroom": [("bath", 0.5, 1, 0), ("toilet", 0, 0.3, 90), ("basin", 1, 0.35, 270)],
    "office": [("desk", 0.5, 1, 0), ("chair", 0.5, 1, 180, 0, 0.65), ("bookshelf", 0, 0.5, 90),
               ("armchair", 1, 0, 180), ("plant", 1, 1, 0)],
    "laundry": [("washer", 0, 1, 0), ("washer", 0, 1, 0, 0.65), ("counter", 1, 1, 0)],
    "garage": [("car", 0.4, 0.45, 0), ("workbench", 1, 1, 0), ("bookshelf", 1, 0.3, 270)],
    "porch": [("bench", 0.5, 1, 0), ("plant", 0, 1, 0), ("plant", 1, 1, 0)],
}

_MARGIN = 0.08  # kept between furniture and the room's walls


def _display(name):
    """kitchen_sink -> Kitchen sink."""
    return name.replace("_", " ").capitalize()


def _turn(rot):
    """Cosine and sine of a quarter turn, as whole numbers."""
    a = math.radians(rot)
    return round(math.cos(a)), round(math.sin(a))


class Building:
    """One discipline's IFC4 file of a house.

    name: the project (the building is named after it too); levels: the
    ordered map from storey name to elevation; discipline: free text such as
    "Architecture", "Structure" or "HVAC".
    """

    def __init__(self, name, levels, discipline="Architecture"):
        self.f = api.project.create_file(version="IFC4")
        self.ns = uuid.uuid5(uuid.NAMESPACE_URL, f"trelvin/{name}/{discipline}")
        self.names = set()
        self.project = self._entity("IfcProject", name)
        api.unit.assign_unit(self.f, units=[
            api.unit.add_si_unit(self.f, unit_type="LENGTHUNIT"),
            api.unit.add_si_unit(self.f, unit_type="AREAUNIT"),
            api.unit.add_si_unit(self.f, unit_type="VOLUMEUNIT"),
        ])
        model = api.context.add_context(self.f, context_type="Model")
        self.body = api.context.add_context(
            self.f, context_type="Model", context_identifier="Body",
            target_view="MODEL_VIEW", parent=model)
        site = self._entity("IfcSite", "Site")
        building = self._entity("IfcBuilding", name)
        api.aggregate.assign_object(self.f, products=[site], relating_object=self.project)
        api.aggregate.assign_object(self.f, products=[building], relating_object=site)
        self.levels = dict(levels)
        self.storeys = {}
        for level, elevation in self.levels.items():
            self.storeys[level] = self._entity("IfcBuildingStorey", level,
                                               Elevation=float(elevation))
        api.aggregate.assign_object(self.f, products=list(self.storeys.values()),
                                    relating_object=building)
        for storey in self.storeys.values():
            api.geometry.edit_object_placement(self.f, product=storey, matrix=np.eye(4))
        self.sb = ShapeBuilder(self.f)
        self._styles = {}
        self._materials = {}

    def z(self, level, dz=0.0):
        return self.levels[level] + dz

    # Identity, styles and materials.

    def _entity(self, ifc_class, name, **attrs):
        unique, n = name, 2
        while unique in self.names:
            unique, n = f"{name} {n}", n + 1
        self.names.add(unique)
        predefined = attrs.pop("PredefinedType", None)
        el = api.root.create_entity(self.f, ifc_class=ifc_class, name=unique,
                                    predefined_type=predefined)
        for key, value in attrs.items():
            setattr(el, key, value)
        el.GlobalId = ifcopenshell.guid.compress(
            uuid.uuid5(self.ns, f"{ifc_class}/{unique}").hex)
        return el

    def _style(self, color, transparency=0.0):
        r, g, b = rgb(color)
        key = ((r, g, b), transparency)
        if key not in self._styles:
            label = color if isinstance(color, str) else f"rgb{(r, g, b)}"
            style = api.style.add_style(self.f, name=label)
            api.style.add_surface_style(
                self.f, style=style, ifc_class="IfcSurfaceStyleShading",
                attributes={"SurfaceColour": {"Name": None, "Red": r, "Green": g, "Blue": b},
                            "Transparency": transparency})
            self._styles[key] = style
        return self._styles[key]

    def _material(self, el, name, color):
        if name not in self._materials:
            mat = api.material.add_material(self.f, name=name)
            api.style.assign_material_style(self.f, material=mat, style=self._style(color),
                                            context=self.body)
            self._materials[name] = mat
        api.material.assign_material(self.f, products=[el], material=self._materials[name])

    def add(self, ifc_class, name, items, colors, level, material=None, predefined=None,
            psets=None, **attrs):
        """Add an element of any IFC class built from shape items.

        items: one shape item or a list (from box, cyl, prism, along, panel);
        colors: one colour for all items or a list with one per item; level:
        the storey that contains it; material: an IfcMaterial name (it keeps
        the colour of its first use); predefined: the PredefinedType;
        psets: {set name: {property: value}}; attrs: further IFC attributes.
        Returns the element.
        """
        storey = self.storeys[level]
        items = list(items) if isinstance(items, (list, tuple)) else [items]
        colors = list(colors) if isinstance(colors, list) else [colors] * len(items)
        assert len(items) == len(colors), name
        if predefined:
            attrs["PredefinedType"] = predefined
        el = self._entity(ifc_class, name, **attrs)
        rep = self.sb.get_representation(self.body, items)
        api.geometry.assign_representation(self.f, product=el, representation=rep)
        for item, color in zip(items, colors):
            style = self._style(color, GLASS if color == "glass" else 0.0)
            api.style.assign_item_style(self.f, item=item, style=style)
        api.geometry.edit_object_placement(self.f, product=el, matrix=np.eye(4))
        api.spatial.assign_container(self.f, products=[el], relating_structure=storey)
        if material:
            self._material(el, material, colors[0])
        for set_name, values in (psets or {}).items():
            pset = api.pset.add_pset(self.f, product=el, name=set_name)
            api.pset.edit_pset(self.f, pset=pset, properties=values)
        return el

    # Shape items (absolute coordinates).

    def box(self, x0, y0, z0, x1, y1, z1):
        """Shape item: an axis-aligned box between two corners, in any order."""
        x0, x1 = sorted((x0, x1))
        y0, y1 = sorted((y0, y1))
        z0, z1 = sorted((z0, z1))
        rect = self.sb.profile(self.sb.rectangle(size=np.array([x1 - x0, y1 - y0])))
        return self.sb.extrude(rect, magnitude=z1 - z0, position=np.array([x0, y0, z0]))

    def cyl(self, x, y, z0, z1, r):
        """Shape item: an upright cylinder of radius r at (x, y), at least 0.002 high."""
        disc = self.sb.profile(self.sb.circle(center=np.array([x, y]), radius=r))
        return self.sb.extrude(disc, magnitude=max(z1 - z0, 0.002),
                               position=np.array([0.0, 0.0, z0]))

    def prism(self, pts, z0, z1):
        """Shape item: the plan polygon pts extruded from z0 up to z1."""
        outline = self.sb.profile(self.sb.polyline([tuple(p[:2]) for p in pts], closed=True))
        return self.sb.extrude(outline, magnitude=z1 - z0, position=np.array([0.0, 0.0, z0]))

    def along(self, p, q, n0, n1, z0=0.0, z1=0.0, uv=None):
        """Shape item along the plan segment p->q.

        Without uv: a solid from n0 to n1 to the left of the segment, z0 to
        z1 high. With uv: the polygon of (distance along from p, absolute
        height) points, extruded across the segment from n0 to n1 (an arch,
        a gable); z0 and z1 are then unused.
        """
        ux, uy = _unit(q[0] - p[0], q[1] - p[1])
        length = math.hypot(q[0] - p[0], q[1] - p[1])
        if uv is None:
            rect = self.sb.profile(self.sb.rectangle(size=np.array([length, n1 - n0]),
                                                     position=np.array([0.0, n0])))
            return self.sb.extrude(rect, magnitude=z1 - z0, position=np.array([p[0], p[1], z0]),
                                   position_x_axis=np.array([ux, uy, 0.0]),
                                   position_z_axis=np.array([0.0, 0.0, 1.0]))
        shape = self.sb.profile(self.sb.polyline([tuple(v) for v in uv], closed=True))
        start = np.array([p[0] - uy * n1, p[1] + ux * n1, 0.0])
        return self.sb.extrude(shape, magnitude=n1 - n0, position=start,
                               position_x_axis=np.array([ux, uy, 0.0]),
                               position_z_axis=np.array([uy, -ux, 0.0]))

    def panel(self, top, thickness):
        """Shape item: a solid from the planar 3D polygon top, thickened straight down."""
        top = [tuple(float(v) for v in p) for p in top]
        n = len(top)
        points = top + [(x, y, h - thickness) for x, y, h in top]
        faces = [list(range(n)), list(range(2 * n - 1, n - 1, -1))]
        faces += [[i, i + n, (i + 1) % n + n, (i + 1) % n] for i in range(n)]
        if _area([p[:2] for p in top]) < 0:
            faces = [face[::-1] for face in faces]
        return self.sb.polygonal_face_set(points, faces)

    def _rod(self, p, q, r):
        """Shape item: a round rod of radius r from the 3D point p to q."""
        p, q = np.array(p, dtype=float), np.array(q, dtype=float)
        axis = q - p
        length = float(np.linalg.norm(axis))
        axis = axis / length
        side = np.cross(axis, [0.0, 0.0, 1.0])
        if np.linalg.norm(side) < 1e-9:
            side = np.array([1.0, 0.0, 0.0])
        side = side / np.linalg.norm(side)
        disc = self.sb.profile(self.sb.circle(radius=r))
        return self.sb.extrude(disc, magnitude=length, position=p, position_x_axis=side,
                               position_z_axis=axis)

    # Building elements (heights relative to the storey).

    def wall(self, level, p0, p1, height=2.7, thickness=0.2, color="cream", openings=(),
             name=None, material="Plaster", base=0.0):
        """IfcWall on the centre line p0->p1, from `base` up `height`.

        openings: specs from door, arched_door, window, bay_window and
        garage_door, cut as real openings and filled; color and material
        are the wall's; name defaults to "Wall {level} {p0}-{p1}".
        """
        p0, p1 = tuple(p0), tuple(p1)
        z0 = self.z(level, base)
        length = math.hypot(p1[0] - p0[0], p1[1] - p0[1])
        el = self.add("IfcWall", name or f"Wall {level} {p0}-{p1}",
                      self.along(p0, p1, -thickness / 2, thickness / 2, z0, z0 + height),
                      color, level, material=material)
        for i, o in enumerate(openings):
            assert o["width"] / 2 <= o["at"] <= length - o["width"] / 2, \
                f"opening {i} at {o['at']} does not fit a {length:.2f} m wall"
            self._opening(level, el, p0, p1, thickness, z0, o, i)
        return el

    def _opening(self, level, wall, p, q, t, z0, o, i):
        kind, at, width, frame = o["kind"], o["at"], o["width"], o["frame"]
        u0, u1 = at - width / 2, at + width / 2
        s0 = z0 + o["sill"]
        s1 = s0 + o["height"]
        ft = _FT
        spring = s1 - width / 2

        def arc(r):
            return [(at + r * math.cos(math.pi * j / 12), spring + r * math.sin(math.pi * j / 12))
                    for j in range(1, 12)]

        def rect(a0, b0, a1, b1):
            return [(a0, b0), (a1, b0), (a1, b1), (a0, b1)]

        def member(a0, b0, a1, b1, half=0.04):
            return self.along(p, q, -half, half, uv=rect(a0, b0, a1, b1))

        if kind == "arched":
            outline = [(u0, s0), (u1, s0), (u1, spring)] + arc(width / 2) + [(u0, spring)]
        else:
            outline = rect(u0, s0, u1, s1)
        label = o["name"] or f"{kind[:1].upper()}{kind[1:]} {i + 1} in {wall.Name}"
        void = self.add("IfcOpeningElement", f"Opening for {label}",
                        self.along(p, q, -t / 2 - 0.02, t / 2 + 0.02, uv=outline),
                        "white", level, predefined="OPENING")
        api.feature.add_feature(self.f, feature=void, element=wall)

        items, colors = [], []
        if kind in ("door", "arched", "garage"):
            jamb_top = spring if kind == "arched" else s1
            items += [member(u0, s0, u0 + ft, jamb_top), member(u1 - ft, s0, u1, jamb_top)]
            colors += [frame, frame]
            if kind != "arched":
                items.append(member(u0, s1 - ft, u1, s1))
                colors.append(frame)
            if kind == "arched":
                leaf = [(u0 + ft, s0), (u1 - ft, s0), (u1 - ft, spring)] + arc(width / 2 - ft) \
                    + [(u0 + ft, spring)]
            else:
                leaf = rect(u0 + ft, s0, u1 - ft, s1 - ft)
            items.append(self.along(p, q, -0.025, 0.025, uv=leaf))
            colors.append(o["color"])
            if kind == "garage":
                panels = o["panels"]
                for k in range(1, panels):
                    h = s0 + k * (s1 - s0) / panels
                    items.append(member(u0 + ft, h - 0.015, u1 - ft, h + 0.015, half=0.035))
                    colors.append(frame)
                if o["windows"]:
                    w = u1 - u0 - 2 * ft
                    zt = s0 + (s1 - s0) * (panels - 1) / panels
                    for k in range(4):
                        a = u0 + ft + (k + 0.15) * w / 4
                        items.append(member(a, zt + 0.08, a + 0.7 * w / 4,
                                            zt + (s1 - s0) / panels - 0.1, half=0.03))
                        colors.append("glass")
            else:
                knob = at + 0.32 * width
                items.append(member(knob - 0.03, s0 + 1.0, knob + 0.03, s0 + 1.06, half=0.06))
                colors.append("steel")
            filler = self.add("IfcDoor", label, items, colors, level, material="Timber door",
                              predefined="DOOR", OverallHeight=o["height"],
                              OverallWidth=width)
        else:
            items += [member(u0, s0, u1, s0 + ft), member(u0, s1 - ft, u1, s1),
                      member(u0, s0, u0 + ft, s1), member(u1 - ft, s0, u1, s1),
                      self.along(p, q, -t / 2 - 0.08, t / 2 + 0.02,
                                 uv=rect(u0 - 0.05, s0 - 0.04, u1 + 0.05, s0))]
            colors += [frame] * 5
            if kind == "window":
                vb, hb = o["bars"]
                for k in range(vb):
                    c = u0 + (u1 - u0) * (k + 1) / (vb + 1)
                    items.append(member(c - 0.02, s0, c + 0.02, s1, half=0.03))
                    colors.append(frame)
                for k in range(hb):
                    c = s0 + (s1 - s0) * (k + 1) / (hb + 1)
                    items.append(member(u0, c - 0.02, u1, c + 0.02, half=0.03))
                    colors.append(frame)
                items.append(member(u0 + ft, s0 + ft, u1 - ft, s1 - ft, half=0.01))
                colors.append("glass")
            else:
                self._bay(p, q, t, o, s0, s1, items, colors)
            filler = self.add("IfcWindow", label, items, colors, level,
                              material="Timber window", predefined="WINDOW",
                              OverallHeight=o["height"], OverallWidth=width)
        api.feature.add_filling(self.f, opening=void, element=filler)
        return filler

    def _bay(self, p, q, t, o, s0, s1, items, colors):
        ux, uy = _unit(q[0] - p[0], q[1] - p[1])
        u, out = np.array([ux, uy]), np.array([uy, -ux])
        face = np.array(p[:2], dtype=float) + out * t / 2
        d, frame = o["depth"], o["frame"]
        a = face + u * (o["at"] - o["width"] / 2)
        b = face + u * (o["at"] + o["width"] / 2)
        e = a + u * d + out * d
        c = b - u * d + out * d
        for s, f in ((a, e), (e, c), (c, b)):
            items.append(self.along(tuple(s), tuple(f), -0.01, 0.01, s0, s1))
            colors.append("glass")
        for post in (e, c, b, a):
            items.append(self.cyl(post[0], post[1], s0, s1, 0.04))
            colors.append(frame)
        ring = [tuple(v) for v in (a, e, c, b)]
        items.append(self.prism(ring, s0 - 0.45, s0))
        colors.append(frame)
        mid = (a + b) / 2
        cap = [mid + (v - mid) * 1.12 for v in (a, e, c, b)]
        items.append(self.prism([tuple(v) for v in cap], s1, s1 + 0.08))
        colors.append(frame)
        h = s1 + 0.08
        apex = mid + out * 0.35 * d
        for s, f in zip(cap, cap[1:]):
            items.append(self.panel([(s[0], s[1], h), (f[0], f[1], h),
                                     (apex[0], apex[1], h + 0.35)], 0.04))
            colors.append(o["roof"])

    def slab(self, level, outline, thickness=0.2, top=0.0, voids=(), color="concrete",
             name=None, predefined="FLOOR", material="Concrete"):
        """IfcSlab from the plan polygon outline, its top at `top`.

        voids: polygons cut through it (stair wells, chimneys); predefined is
        FLOOR, BASESLAB, ROOF or LANDING; name defaults to "Slab {level}".
        """
        z1 = self.z(level, top)
        outer = self.sb.polyline([tuple(v[:2]) for v in outline], closed=True)
        inner = [self.sb.polyline([tuple(v[:2]) for v in hole], closed=True) for hole in voids]
        shape = self.sb.profile(outer, inner_curves=inner or None)
        item = self.sb.extrude(shape, magnitude=thickness,
                               position=np.array([0.0, 0.0, z1 - thickness]))
        return self.add("IfcSlab", name or f"Slab {level}", item, color, level,
                        material=material, predefined=predefined)

    def roof(self, level, x0, y0, x1, y1, kind="gable", base=2.7, pitch=35, overhang=0.45,
             ridge="x", thickness=0.15, color="slate", gable_color=None, gable_thickness=0.2,
             name=None, material="Roof tiles"):
        """IfcRoof over the rectangle of the walls' outer line, eaves at `base`.

        kind: "gable", "hip" or "shed"; pitch in degrees; overhang beyond the
        walls; ridge: the ridge direction "x" or "y", for a shed its high
        side "n", "s", "e" or "w"; thickness of the roof planes; with
        gable_color a gable roof also gets its triangular end walls
        (gable_thickness thick). name defaults to "{Kind} roof {level}".
        """
        if kind not in _ROOF_TYPES:
            raise ValueError(f"kind: gable, hip or shed, not {kind}")
        t = math.tan(math.radians(pitch))
        zb = self.z(level, base)
        swap = (kind != "shed" and ridge == "y") or (kind == "shed" and ridge in ("e", "w"))
        if swap:
            x0, y0, x1, y1 = y0, x0, y1, x1
        X0, X1 = sorted((x0, x1))
        Y0, Y1 = sorted((y0, y1))

        def P(a, b, h=None):
            pt = (b, a) if swap else (a, b)
            return pt if h is None else pt + (h,)

        o = overhang
        eave = zb - o * t
        half = (Y1 - Y0) / 2
        ym = (Y0 + Y1) / 2
        top = zb + half * t
        if kind == "shed":
            low, high = (Y1 + o, Y0 - o) if ridge in ("s", "w") else (Y0 - o, Y1 + o)
            peak = zb + (Y1 - Y0 + o) * t
            planes = [[P(X0 - o, low, eave), P(X1 + o, low, eave),
                       P(X1 + o, high, peak), P(X0 - o, high, peak)]]
        elif kind == "gable":
            planes = [[P(X0 - o, Y0 - o, eave), P(X1 + o, Y0 - o, eave),
                       P(X1 + o, ym, top), P(X0 - o, ym, top)],
                      [P(X0 - o, ym, top), P(X1 + o, ym, top),
                       P(X1 + o, Y1 + o, eave), P(X0 - o, Y1 + o, eave)]]
        else:
            r0, r1 = X0 + half, X1 - half
            assert r1 >= r0, "a hip roof needs its ridge along the longer side"
            planes = [[P(X0 - o, Y0 - o, eave), P(X1 + o, Y0 - o, eave),
                       P(r1, ym, top), P(r0, ym, top)],
                      [P(X1 + o, Y1 + o, eave), P(X0 - o, Y1 + o, eave),
                       P(r0, ym, top), P(r1, ym, top)],
                      [P(X0 - o, Y1 + o, eave), P(X0 - o, Y0 - o, eave), P(r0, ym, top)],
                      [P(X1 + o, Y0 - o, eave), P(X1 + o, Y1 + o, eave), P(r1, ym, top)]]
        label = name or f"{kind[:1].upper()}{kind[1:]} roof {level}"
        el = self.add("IfcRoof", label, [self.panel(pl, thickness) for pl in planes], color,
                      level, material=material, predefined=_ROOF_TYPES[kind])
        if kind == "gable" and gable_color:
            tri = [(0.0, zb - thickness), (Y1 - Y0, zb - thickness), (half, top - 1.2 * thickness)]
            sides = ("south", "north") if swap else ("west", "east")
            for side, x, inward in ((sides[0], X0, 1.0), (sides[1], X1, -1.0)):
                p, q = P(x, Y0), P(x, Y1)
                ux, uy = _unit(q[0] - p[0], q[1] - p[1])
                into = P(inward, 0.0)
                # The solid lies to the left of p->q for positive offsets.
                sign = 1.0 if (-uy * into[0] + ux * into[1]) > 0 else -1.0
                n0, n1 = sorted((0.0, sign * gable_thickness))
                self.add("IfcWall", f"Gable end {side} {name or level}",
                         self.along(p, q, n0, n1, uv=tri), gable_color, level,
                         material="Plaster")
        return el

    def stair(self, level, x, y, width=1.0, direction="+y", rise=2.7, going=0.27,
              rails="both", color="oak", rail_color="white", name=None):
        """IfcStair: a straight flight from (x, y), the middle of the first step's front edge.

        direction: "+x", "-x", "+y" or "-y"; rise: the height climbed (risers
        of about 0.18); going: each tread's depth; rails: "left", "right",
        "both" or none; color the steps', rail_color the rails'. Returns the stair.
        """
        dx, dy = _DIRECTIONS[direction]
        sx, sy = -dy, dx
        n = max(2, round(rise / 0.18))
        r = rise / n
        floor = self.z(level)
        steps = []
        for k in range(n):
            a = (x - sx * width / 2 + dx * k * going, y - sy * width / 2 + dy * k * going)
            b = (x + sx * width / 2 + dx * (k + 1) * going,
                 y + sy * width / 2 + dy * (k + 1) * going)
            steps.append(self.box(a[0], a[1], floor, b[0], b[1], floor + (k + 1) * r))
        el = self.add("IfcStair", name or f"Stair {level}", steps, color, level,
                      material="Timber", predefined="STRAIGHT_RUN_STAIR",
                      psets={"Pset_StairCommon": {"NumberOfRiser": n, "NumberOfTreads": n,
                                                  "RiserHeight": r, "TreadLength": going}})
        sides = {"both": ("right", "left"), "left": ("left",), "right": ("right",)}
        for side in sides.get(rails, ()) if isinstance(rails, str) else ():
            off = (width / 2 - 0.05) * (1.0 if side == "left" else -1.0)
            bx, by = x + sx * off, y + sy * off
            items = [self._rod((bx, by, floor + r + 0.9),
                               (bx + dx * n * going, by + dy * n * going, floor + rise + 0.9),
                               0.025)]
            for k in range(0, n, 2):
                px, py = bx + dx * (k + 0.5) * going, by + dy * (k + 0.5) * going
                h = floor + (k + 1) * r
                items.append(self.cyl(px, py, h, h + 0.9, 0.015))
            self.add("IfcRailing", f"Rail {side} {el.Name}", items, rail_color, level,
                     material="Painted timber", predefined="HANDRAIL")
        return el

    def chimney(self, level, x, y, w=0.8, d=0.7, top=6.0, base=0.0, color="stone",
                cap="charcoal", pots=2, name=None, material="Stone"):
        """IfcChimney: a w by d stack centred at (x, y) from `base` to `top`.

        cap colours the cap on top; pots is the number of terracotta pots; a
        "stone" stack shows its courses as slate bands.
        """
        z0, z1 = self.z(level, base), self.z(level, top)
        items = [self.box(x - w / 2, y - d / 2, z0, x + w / 2, y + d / 2, z1)]
        colors = [color]
        if color == "stone":
            h = base + 0.5
            while h < top - 0.3:
                items.append(self.box(x - w / 2 - 0.015, y - d / 2 - 0.015, self.z(level, h),
                                      x + w / 2 + 0.015, y + d / 2 + 0.015,
                                      self.z(level, h + 0.06)))
                colors.append("slate")
                h += 0.55
        items.append(self.box(x - w / 2 - 0.06, y - d / 2 - 0.06, z1,
                              x + w / 2 + 0.06, y + d / 2 + 0.06, z1 + 0.1))
        colors.append(cap)
        if pots > 0:
            gap = 0.9 * max(w, d) / pots
            for k in range(pots):
                off = (k - (pots - 1) / 2) * gap
                px, py = (x + off, y) if w >= d else (x, y + off)
                items.append(self.cyl(px, py, z1 + 0.1, z1 + 0.4, 0.09))
                colors.append("terracotta")
        return self.add("IfcChimney", name or f"Chimney {level}", items, colors, level,
                        material=material)

    def porch(self, level, x0, y0, x1, y1, deck=0.3, roof_at=2.6, posts=4, side="s",
              color="oak", post_color="white", roof="slate", steps=True, name="Porch"):
        """A covered porch on x0..x1, y0..y1 against the house wall, open on `side`.

        side: "n", "s", "e" or "w" (the house is on the opposite side); deck:
        the deck's thickness, its top flush with the floor; roof_at: the eaves
        height; posts: how many along the open edge (at least 2); color the
        deck's and steps', post_color the posts' and rails', roof the shed
        roof's; steps: steps down in the middle of the open edge.
        """
        x0, x1 = sorted((x0, x1))
        y0, y1 = sorted((y0, y1))
        house = {"n": "s", "s": "n", "e": "w", "w": "e"}[side]
        along_x = side in ("n", "s")
        edge = {"s": y0, "n": y1, "w": x0, "e": x1}[side]
        out = -1.0 if side in ("s", "w") else 1.0
        lo, hi = (x0, x1) if along_x else (y0, y1)
        mid = (lo + hi) / 2
        floor = self.z(level)

        def at(a, n):  # a along the open edge, n outwards from it
            return (a, edge + out * n) if along_x else (edge + out * n, a)

        outline = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
        self.slab(level, outline, thickness=deck, top=0.0, color=color, name=f"{name} deck",
                  predefined="LANDING", material="Timber decking")
        count = max(2, posts)
        line = -0.15  # the posts stand 0.15 in from the open edge
        for k in range(count):
            a = lo + 0.15 + k * (hi - lo - 0.3) / (count - 1)
            c = at(a, line)
            self.add("IfcColumn", f"{name} post {k + 1}",
                     self.box(c[0] - 0.07, c[1] - 0.07, floor, c[0] + 0.07, c[1] + 0.07,
                              self.z(level, roof_at)),
                     post_color, level, material="Painted timber")
        rx0, ry0, rx1, ry1 = x0, y0, x1, y1
        if house == "n":
            ry1 -= 0.25
        elif house == "s":
            ry0 += 0.25
        elif house == "e":
            rx1 -= 0.25
        else:
            rx0 += 0.25
        self.roof(level, rx0, ry0, rx1, ry1, kind="shed", base=roof_at, pitch=12,
                  overhang=0.25, ridge=house, color=roof, name=f"{name} roof")
        spans = [(lo + 0.15, mid - 0.7), (mid + 0.7, hi - 0.15)] if steps \
            else [(lo + 0.15, hi - 0.15)]
        items = []
        for s, e in spans:
            if e <= s:
                continue
            a, b = at(s, line), at(e, line)
            items.append(self.along(a, b, -0.03, 0.03, floor + 0.85, floor + 0.9))
            pos = s + 0.12
            while pos < e:
                c = at(pos, line)
                items.append(self.box(c[0] - 0.02, c[1] - 0.02, floor, c[0] + 0.02, c[1] + 0.02,
                                      floor + 0.85))
                pos += 0.12
        if items:
            self.add("IfcRailing", f"{name} rail", items, post_color, level,
                     material="Painted timber", predefined="GUARDRAIL")
        if steps:
            n = max(1, round(deck / 0.17))
            ground = floor - deck
            treads = []
            for k in range(n):
                a, b = at(mid - 0.6, k * 0.3), at(mid + 0.6, (k + 1) * 0.3)
                treads.append(self.box(a[0], a[1], ground, b[0], b[1],
                                       ground + deck - (k + 1) * deck / (n + 1)))
            self.add("IfcStair", f"{name} steps", treads, color, level, material="Timber",
                     predefined="STRAIGHT_RUN_STAIR")

    def ground(self, x0, y0, x1, y1, level=None, color="grass", z=-0.02, name="Lawn"):
        """IfcGeographicElement (TERRAIN): flat ground over x0..x1, y0..y1.

        Its top lies at z relative to `level`, which defaults to the first
        storey of the map; it is 0.05 thick.
        """
        level = level if level is not None else next(iter(self.levels))
        item = self.box(x0, y0, self.z(level, z - 0.05), x1, y1, self.z(level, z))
        return self.add("IfcGeographicElement", name, item, color, level,
                        predefined="TERRAIN")

    def _parts(self, parts, x, y, z, rot):
        """Shape items and colours of furniture parts turned by rot about (x, y), floor at z."""
        c, s = _turn(rot)
        items, colors = [], []
        for part in parts:
            if part[0] == "c":
                _, u, v, z0, z1, r, color = part
                if z1 <= z0:
                    continue
                items.append(self.cyl(x + c * u - s * v, y + s * u + c * v, z + z0, z + z1, r))
            else:
                u0, v0, z0, u1, v1, z1, color = part
                items.append(self.box(x + c * u0 - s * v0, y + s * u0 + c * v0, z + z0,
                                      x + c * u1 - s * v1, y + s * u1 + c * v1, z + z1))
            colors.append(color)
        return items, colors

    def piece(self, level, kind, x, y, rot=0, z=0.0, name=None):
        """One piece of PIECES centred at (x, y), its floor z above the storey.

        rot (a multiple of 90 degrees) turns the piece's back anticlockwise
        from the north: 90 puts it to the west, 180 south, 270 east. name
        defaults to the piece's name in words ("Kitchen sink"). Returns the
        element.
        """
        ifc_class, predefined, _, parts = PIECES[kind]
        items, colors = self._parts(parts, x, y, self.z(level, z), rot)
        label = _display(kind)
        attrs = {}
        if ifc_class == "IfcBuildingElementProxy":
            attrs["ObjectType"] = label
            predefined = None
        material = "Vitreous china" if ifc_class == "IfcSanitaryTerminal" else "Furniture"
        return self.add(ifc_class, name or label, items, colors, level, material=material,
                        predefined=predefined, **attrs)

    def room(self, level, kind, x0, y0, x1, y1, name=None, z=0.0, pieces=None, keep_clear=()):
        """Furnish the room between the inside faces of its walls, x0..x1 by y0..y1.

        kind names one of KITS; pieces, when given and not empty, replaces
        the kit with entries of the same form (piece, u, v, rot, du, dv): u
        and v run 0..1 from the west and south walls, du and dv are metres
        along the piece's width and towards its back. Pieces stay 0.08 m
        inside the walls. keep_clear: rectangles (x0, y0, x1, y1) to leave
        empty, such as a door's swing; a piece that would stand in one is
        left out and named on standard output. name labels the room
        (default: the kit's name in words). Returns the pieces placed.
        """
        label = name or _display(kind)
        entries = pieces if pieces else KITS[kind]
        clear = [(min(a, c), min(b, d), max(a, c), max(b, d)) for a, b, c, d in keep_clear]
        m = _MARGIN
        placed = []
        for entry in entries:
            p, u, v, rot, du, dv = (tuple(entry) + (0.0, 0.0))[:6]
            sx, sy = PIECES[p][2]
            if rot % 180:
                sx, sy = sy, sx
            c, s = _turn(rot)
            cx = x0 + u * (x1 - x0) + c * du - s * dv
            cy = y0 + v * (y1 - y0) + s * du + c * dv
            cx = min(max(cx, x0 + m + sx / 2), x1 - m - sx / 2) if x1 - x0 > sx + 2 * m \
                else (x0 + x1) / 2
            cy = min(max(cy, y0 + m + sy / 2), y1 - m - sy / 2) if y1 - y0 > sy + 2 * m \
                else (y0 + y1) / 2
            # Strict overlap: a rectangle that only touches the footprint (to
            # within rounding) leaves the piece in.
            eps = 1e-9
            if any(cx - sx / 2 < kx1 - eps and kx0 + eps < cx + sx / 2
                   and cy - sy / 2 < ky1 - eps and ky0 + eps < cy + sy / 2
                   for kx0, ky0, kx1, ky1 in clear):
                print(f"{label}: left out {p} at ({cx:.2f}, {cy:.2f}), it blocks a keep_clear area")
                continue
            placed.append(self.piece(level, p, cx, cy, rot, z,
                                     name=f"{label} {p.replace('_', ' ')}"))
        return placed

    def write(self, path):
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        self.f.write(str(path))
        counts = {}
        for el in self.f.by_type("IfcElement"):
            if el.is_a("IfcOpeningElement"):
                continue
            counts[el.is_a()] = counts.get(el.is_a(), 0) + 1
        summary = ", ".join(f"{counts[c]} {c[3:]}" for c in sorted(counts))
        print(f"{path} {summary}")
        return counts


def _self_check():
    """Build one of every block, write it, read it back and check the file."""
    import tempfile

    import ifcopenshell.validate

    b = Building("Self-check", {"Ground": 0.0, "Upper": 2.8})
    b.slab("Ground", [(0, 0), (8, 0), (8, 6), (0, 6)], thickness=0.25,
           voids=[[(1, 1), (2, 1), (2, 2), (1, 2)]])
    b.wall("Ground", (0, 0), (8, 0),
           openings=[arched_door(2), window(4.5), bay_window(6.4, width=1.8)])
    b.wall("Ground", (8, 0), (8, 6), openings=[garage_door(3)])
    b.roof("Ground", 0, 0, 8, 6, kind="gable", gable_color="cream")
    b.roof("Upper", 0, 0, 4, 3, kind="hip")
    b.roof("Upper", 4, 0, 8, 3, kind="shed", ridge="n")
    b.stair("Ground", 6, 2, direction="+y", rise=2.8)
    b.chimney("Ground", 1, 5, top=5.5)
    b.porch("Ground", 2, -2, 6, 0)
    for kind in KITS:
        b.room("Ground", kind, 0.1, 0.1, 4, 3.5)
    assert not b.room("Upper", "bedroom", 0, 0, 4, 4, keep_clear=[(0, 0, 4, 4)]), \
        "a kept-clear room stays empty"
    assert len(b.room("Upper", "bathroom", 0, 0, 3, 3, keep_clear=[(2.5, 0, 3, 2)])) == 2, \
        "only the basin by the east wall is left out"

    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "check.ifc"
        b.write(path)
        f = ifcopenshell.open(str(path))
        for ifc_class in ("IfcWall", "IfcDoor", "IfcWindow", "IfcRoof", "IfcStair", "IfcRailing",
                          "IfcChimney", "IfcFurniture", "IfcSanitaryTerminal", "IfcSlab",
                          "IfcColumn"):
            assert f.by_type(ifc_class), f"no {ifc_class} in the file"
        for ifc_class in ("IfcRelVoidsElement", "IfcRelFillsElement"):
            n = len(f.by_type(ifc_class))
            assert n == 4, f"{n} {ifc_class}, not 4"
        ids = [el.GlobalId for el in f.by_type("IfcRoot")]
        assert len(ids) == len(set(ids)), "unique GlobalIds"
        contained = {el.id() for rel in f.by_type("IfcRelContainedInSpatialStructure")
                     for el in rel.RelatedElements}
        for el in f.by_type("IfcElement"):
            if el.is_a("IfcOpeningElement") or el.is_a("IfcFeatureElement"):
                continue
            assert el.id() in contained, f"{el.Name} is not contained in a storey"
        logger = ifcopenshell.validate.json_logger()
        ifcopenshell.validate.validate(f, logger, express_rules=False)
        assert not logger.statements, f"the validator found: {logger.statements[:5]}"
    print("ok")


if __name__ == "__main__":
    _self_check()
