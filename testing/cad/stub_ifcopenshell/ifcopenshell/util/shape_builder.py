"""The stand-in ShapeBuilder: records each profile, extrusion and face set.

The entities it returns carry their inputs as plain attributes (points as
tuples, vectors as lists of floats), so tests can check the geometry.
"""

import numpy as np


def V(*args):
    return np.array(args, dtype=float)


def _vec(v):
    return [float(x) for x in np.asarray(v, dtype=float).ravel()]


class ShapeBuilder:
    def __init__(self, ifc_file):
        self.file = ifc_file

    def _make(self, ifc_class, call, **attrs):
        self.file.record(f"ShapeBuilder.{call}", **attrs)
        return self.file.create_entity(ifc_class, **attrs)

    def rectangle(self, size=V(1, 1), position=V(0, 0)):
        sx, sy = _vec(size)
        px, py = _vec(position)
        points = [(px, py), (px + sx, py), (px + sx, py + sy), (px, py + sy)]
        return self._make("IfcIndexedPolyCurve", "rectangle", points=points, closed=True)

    def circle(self, center=V(0, 0), radius=1.0):
        return self._make("IfcCircle", "circle", center=tuple(_vec(center)), radius=float(radius))

    def polyline(self, points, closed=False, position_offset=None, arc_points=()):
        pts = [tuple(float(c) for c in p) for p in points]
        if len(pts) < 2:
            raise ValueError("a polyline needs at least two points")
        return self._make("IfcIndexedPolyCurve", "polyline", points=pts, closed=bool(closed))

    def profile(self, outer_curve, inner_curves=None, name=None, profile_type="AREA"):
        if inner_curves is not None and not isinstance(inner_curves, (list, tuple)):
            inner_curves = [inner_curves]
        if inner_curves:
            return self._make("IfcArbitraryProfileDefWithVoids", "profile", OuterCurve=outer_curve,
                              InnerCurves=list(inner_curves), ProfileName=name,
                              ProfileType=profile_type)
        return self._make("IfcArbitraryClosedProfileDef", "profile", OuterCurve=outer_curve,
                          ProfileName=name, ProfileType=profile_type)

    def extrude(self, profile_or_curve, magnitude=1.0, position=V(0, 0, 0),
                extrusion_vector=V(0, 0, 1), position_x_axis=V(1, 0, 0),
                position_z_axis=V(0, 0, 1)):
        return self._make("IfcExtrudedAreaSolid", "extrude", SweptArea=profile_or_curve,
                          Depth=float(magnitude), position=_vec(position),
                          extrusion_vector=_vec(extrusion_vector), x_axis=_vec(position_x_axis),
                          z_axis=_vec(position_z_axis))

    def polygonal_face_set(self, points, faces):
        pts = [tuple(float(c) for c in p) for p in points]
        for face in faces:
            if len(face) < 3 or any(not 0 <= i < len(pts) for i in face):
                raise ValueError(f"bad face {face} for {len(pts)} points")
        return self._make("IfcPolygonalFaceSet", "polygonal_face_set", points=pts,
                          faces=[list(face) for face in faces])

    def get_representation(self, context, items, representation_type=None):
        items = items if isinstance(items, (list, tuple)) else [items]
        return self._make("IfcShapeRepresentation", "get_representation",
                          ContextOfItems=context, Items=list(items),
                          RepresentationType=representation_type)
