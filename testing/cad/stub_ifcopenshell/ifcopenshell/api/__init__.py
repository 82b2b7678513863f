"""The API modules of IfcOpenShell 0.8 that trelvin_bim calls, as recorders.

Each function keeps IfcOpenShell's own signature, records its call as
"<module>.<function>" with its arguments in the file's `calls`, and makes
the entities and relations the real one makes, so tests can follow them.
"""

import inspect
import random
import sys
import types

import ifcopenshell
import ifcopenshell.guid

_rng = random.Random(157)


def _guid():
    return ifcopenshell.guid.compress(f"{_rng.getrandbits(128):032x}")


def _module(name, *functions):
    mod = types.ModuleType(f"{__name__}.{name}")
    for fn in functions:
        def recorder(fn=fn):
            def call(file, *args, **kwargs):
                bound = _bind(fn, file, *args, **kwargs)
                file.record(f"{name}.{fn.__name__}", **bound)
                return fn(file, **bound)
            call.__name__ = fn.__name__
            return call
        setattr(mod, fn.__name__, recorder())
    sys.modules[mod.__name__] = mod
    globals()[name] = mod


def _bind(fn, file, *args, **kwargs):
    bound = inspect.signature(fn).bind(file, *args, **kwargs)
    bound.apply_defaults()
    out = dict(bound.arguments)
    out.pop("file")
    return out


# project


_project = types.ModuleType(f"{__name__}.project")


def _create_file(version="IFC4"):
    f = ifcopenshell.file(schema=version)
    f.record("project.create_file", version=version)
    return f


_project.create_file = _create_file
sys.modules[_project.__name__] = _project
project = _project

# root


# IFC4's predefined types of the furnishing and sanitary classes; the real
# library refuses a value its enumeration lacks.
_PREDEFINED = {
    "IfcFurniture": {"CHAIR", "TABLE", "DESK", "BED", "FILECABINET", "SHELF", "SOFA",
                     "USERDEFINED", "NOTDEFINED"},
    "IfcSanitaryTerminal": {"BATH", "BIDET", "CISTERN", "SHOWER", "SINK", "SANITARYFOUNTAIN",
                            "TOILETPAN", "URINAL", "WASHHANDBASIN", "WCSEAT", "USERDEFINED",
                            "NOTDEFINED"},
    "IfcBuildingElementProxy": {"COMPLEX", "ELEMENT", "PARTIAL", "PROVISIONFORVOID",
                                "PROVISIONFORSPACE", "USERDEFINED", "NOTDEFINED"},
}


def create_entity(file, ifc_class="IfcBuildingElementProxy", predefined_type=None, name=None):
    allowed = _PREDEFINED.get(ifc_class)
    if predefined_type and allowed is not None and predefined_type not in allowed:
        raise ValueError(f"{predefined_type} is not a predefined type of {ifc_class}")
    el = file.create_entity(ifc_class, Name=name)
    if predefined_type:
        el.PredefinedType = predefined_type
    el.GlobalId = _guid()
    return el


_module("root", create_entity)

# unit

_SI_NAMES = {"LENGTHUNIT": "METRE", "AREAUNIT": "SQUARE_METRE", "VOLUMEUNIT": "CUBIC_METRE"}


def add_si_unit(file, unit_type="LENGTHUNIT", prefix=None):
    return file.create_entity("IfcSIUnit", UnitType=unit_type, Prefix=prefix,
                              Name=_SI_NAMES.get(unit_type, unit_type))


def assign_unit(file, units=None, length=None, area=None, volume=None):
    assignment = file.create_entity("IfcUnitAssignment", Units=list(units or ()))
    for p in file.by_type("IfcProject"):
        p.UnitsInContext = assignment
    return assignment


_module("unit", add_si_unit, assign_unit)

# context


def add_context(file, context_type="Model", context_identifier="", target_view="",
                parent=None):
    if parent is None:
        return file.create_entity("IfcGeometricRepresentationContext",
                                  ContextType=context_type, ContextIdentifier=context_identifier)
    return file.create_entity("IfcGeometricRepresentationSubContext", ContextType=context_type,
                              ContextIdentifier=context_identifier, TargetView=target_view,
                              ParentContext=parent)


_module("context", add_context)

# aggregate and spatial


def assign_object(file, products, relating_object):
    return file.create_entity("IfcRelAggregates", RelatingObject=relating_object,
                              RelatedObjects=list(products),
                              GlobalId=_guid())


_module("aggregate", assign_object)


def assign_container(file, products, relating_structure):
    return file.create_entity("IfcRelContainedInSpatialStructure",
                              RelatingStructure=relating_structure, RelatedElements=list(products),
                              GlobalId=_guid())


_module("spatial", assign_container)

# geometry


def edit_object_placement(file, product, matrix=None, is_si=True, should_transform_children=False):
    placement = file.create_entity("IfcLocalPlacement", Matrix=matrix)
    product.ObjectPlacement = placement
    return placement


def assign_representation(file, product, representation):
    shape = file.create_entity("IfcProductDefinitionShape", Representations=[representation])
    product.Representation = shape
    return shape


_module("geometry", edit_object_placement, assign_representation)

# style


def add_style(file, name=None, ifc_class="IfcSurfaceStyle"):
    return file.create_entity(ifc_class, Name=name, Side="BOTH", Styles=[])


def add_surface_style(file, style, ifc_class="IfcSurfaceStyleShading", attributes=None):
    attrs = dict(attributes or {})
    colour = attrs.pop("SurfaceColour", None)
    if isinstance(colour, dict):
        colour = file.create_entity("IfcColourRgb", **colour)
    element = file.create_entity(ifc_class, SurfaceColour=colour, **attrs)
    style.Styles = list(style.Styles or []) + [element]
    return element


def assign_item_style(file, item, style):
    return file.create_entity("IfcStyledItem", Item=item, Styles=[style])


def assign_material_style(file, material, style, context):
    return file.create_entity("IfcMaterialDefinitionRepresentation", RepresentedMaterial=material,
                              Styles=[style], Context=context)


_module("style", add_style, add_surface_style, assign_item_style, assign_material_style)

# material


def add_material(file, name=None, category=None, description=None):
    return file.create_entity("IfcMaterial", Name=name, Category=category)


def assign_material(file, products, type="IfcMaterial", material=None):  # noqa: A002
    return file.create_entity("IfcRelAssociatesMaterial", RelatingMaterial=material,
                              RelatedObjects=list(products),
                              GlobalId=_guid())


_module("material", add_material, assign_material)

# pset


def add_pset(file, product, name, ifc_class="IfcPropertySet"):
    pset = file.create_entity(ifc_class, Name=name, HasProperties=[],
                              GlobalId=_guid())
    file.create_entity("IfcRelDefinesByProperties", RelatingPropertyDefinition=pset,
                       RelatedObjects=[product],
                       GlobalId=_guid())
    return pset


def edit_pset(file, pset, name=None, properties=None, pset_template=None, should_purge=True):
    props = [file.create_entity("IfcPropertySingleValue", Name=k, NominalValue=v)
             for k, v in (properties or {}).items()]
    pset.HasProperties = list(pset.HasProperties or []) + props
    return pset


_module("pset", add_pset, edit_pset)

# feature


def add_feature(file, feature, element):
    return file.create_entity("IfcRelVoidsElement", RelatingBuildingElement=element,
                              RelatedOpeningElement=feature,
                              GlobalId=_guid())


def add_filling(file, opening, element):
    return file.create_entity("IfcRelFillsElement", RelatingOpeningElement=opening,
                              RelatedBuildingElement=element,
                              GlobalId=_guid())


_module("feature", add_feature, add_filling)
