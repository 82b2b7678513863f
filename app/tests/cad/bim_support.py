"""Shared helpers of the building-block module's tests.

The module under test is the copy the application's embedded text wrote
(TRELVIN_BIM_MODULE); ifcopenshell is the stand-in on PYTHONPATH, whose
files record every call. The geometry helpers turn recorded shape items
back into world points.
"""

import importlib.util
import os
import sys

import numpy as np

MODULE_PATH = os.environ.get("TRELVIN_BIM_MODULE", "")


def load():
    """Import trelvin_bim from the written copy (once per process)."""
    if "trelvin_bim" in sys.modules:
        return sys.modules["trelvin_bim"]
    if not os.path.isfile(MODULE_PATH):
        raise SystemExit(f"TRELVIN_BIM_MODULE does not name the written module: {MODULE_PATH!r}")
    spec = importlib.util.spec_from_file_location("trelvin_bim", MODULE_PATH)
    mod = importlib.util.module_from_spec(spec)
    sys.modules["trelvin_bim"] = mod
    spec.loader.exec_module(mod)
    return mod


def named(f, ifc_class, name):
    """The one entity of ifc_class called name."""
    found = [e for e in f.by_type(ifc_class) if e.Name == name]
    assert len(found) == 1, (ifc_class, name, [e.Name for e in f.by_type(ifc_class)])
    return found[0]


def material_of(f, el):
    """The name of the material assigned to el, or None."""
    for r in f.by_type("IfcRelAssociatesMaterial"):
        if el in r.RelatedObjects:
            return r.RelatingMaterial.Name
    return None


def items(el):
    """The shape items of an element's body."""
    return el.Representation.Representations[0].Items


def item_styles(f, el):
    """The surface style of each item of el, in item order."""
    by_item = {id(s.Item): s.Styles[0] for s in f.by_type("IfcStyledItem")}
    return [by_item[id(i)] for i in items(el)]


def profile_points(solid):
    curve = solid.SweptArea
    curve = curve.OuterCurve if curve.OuterCurve is not None else curve
    return curve.points


def solid_points(solid):
    """World corners of an extruded solid: its profile at start and end."""
    if solid.is_a("IfcPolygonalFaceSet"):
        return np.array(solid.points)
    x = np.array(solid.x_axis)
    z = np.array(solid.z_axis)
    y = np.cross(z, x)
    o = np.array(solid.position)
    d = np.array(solid.extrusion_vector)
    # The extrusion direction is given in the placement's frame.
    step = (x * d[0] + y * d[1] + z * d[2]) * solid.Depth
    base = [o + x * p[0] + y * p[1] for p in _outline(solid)]
    return np.array(base + [p + step for p in base])


def _outline(solid):
    curve = solid.SweptArea.OuterCurve
    if curve.is_a("IfcCircle"):
        cx, cy = curve.center
        r = curve.radius
        return [(cx - r, cy - r), (cx + r, cy + r)]
    return curve.points


def bounds(solid):
    """(min corner, max corner) of a shape item in world coordinates."""
    pts = solid_points(solid)
    return np.round(pts.min(axis=0), 9), np.round(pts.max(axis=0), 9)


def face_normal(points, face):
    """Newell's normal of a face of a polygonal face set."""
    n = np.zeros(3)
    for a, b in zip(face, face[1:] + face[:1]):
        p, q = np.array(points[a]), np.array(points[b])
        n += np.array([(p[1] - q[1]) * (p[2] + q[2]), (p[2] - q[2]) * (p[0] + q[0]),
                       (p[0] - q[0]) * (p[1] + q[1])])
    return n
