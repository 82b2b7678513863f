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
