"""A stand-in for the parts of IfcOpenShell 0.8 that trelvin_bim calls.

It builds nothing real: every API call is recorded, with its arguments, in
the file's `calls`, and the entities it hands back are plain records whose
attributes can be read and set. The signatures follow IfcOpenShell 0.8, so
a misspelt argument fails here as it would there. `open` answers with a
copy of what `write` wrote to that path.
"""

import copy
import os

# Parents of the classes the module and its tests use; a class not listed
# here is refused, as IfcOpenShell refuses a class the schema lacks.
_PARENTS = {
    "IfcRoot": None,
    "IfcObjectDefinition": "IfcRoot",
    "IfcObject": "IfcObjectDefinition",
    "IfcContext": "IfcObjectDefinition",
    "IfcProject": "IfcContext",
    "IfcProduct": "IfcObject",
    "IfcSpatialElement": "IfcProduct",
    "IfcSpatialStructureElement": "IfcSpatialElement",
    "IfcSite": "IfcSpatialStructureElement",
    "IfcBuilding": "IfcSpatialStructureElement",
    "IfcBuildingStorey": "IfcSpatialStructureElement",
    "IfcSpace": "IfcSpatialStructureElement",
    "IfcElement": "IfcProduct",
    "IfcBuildingElement": "IfcElement",
    "IfcWall": "IfcBuildingElement",
    "IfcDoor": "IfcBuildingElement",
    "IfcWindow": "IfcBuildingElement",
    "IfcSlab": "IfcBuildingElement",
    "IfcRoof": "IfcBuildingElement",
    "IfcStair": "IfcBuildingElement",
    "IfcRailing": "IfcBuildingElement",
    "IfcChimney": "IfcBuildingElement",
    "IfcColumn": "IfcBuildingElement",
    "IfcBeam": "IfcBuildingElement",
    "IfcMember": "IfcBuildingElement",
    "IfcPlate": "IfcBuildingElement",
    "IfcCovering": "IfcBuildingElement",
    "IfcBuildingElementProxy": "IfcBuildingElement",
    "IfcFeatureElement": "IfcElement",
    "IfcFeatureElementSubtraction": "IfcFeatureElement",
    "IfcOpeningElement": "IfcFeatureElementSubtraction",
    "IfcFurnishingElement": "IfcElement",
    "IfcFurniture": "IfcFurnishingElement",
    "IfcGeographicElement": "IfcElement",
    "IfcDistributionElement": "IfcElement",
    "IfcDistributionFlowElement": "IfcDistributionElement",
    "IfcFlowTerminal": "IfcDistributionFlowElement",
    "IfcSanitaryTerminal": "IfcFlowTerminal",
    "IfcLightFixture": "IfcFlowTerminal",
    "IfcElectricAppliance": "IfcFlowTerminal",
    "IfcRelationship": "IfcRoot",
    "IfcRelConnects": "IfcRelationship",
    "IfcRelVoidsElement": "IfcRelConnects",
    "IfcRelFillsElement": "IfcRelConnects",
    "IfcRelContainedInSpatialStructure": "IfcRelConnects",
    "IfcRelDecomposes": "IfcRelationship",
    "IfcRelAggregates": "IfcRelDecomposes",
    "IfcRelAssociates": "IfcRelationship",
    "IfcRelAssociatesMaterial": "IfcRelAssociates",
    "IfcRelDefines": "IfcRelationship",
    "IfcRelDefinesByProperties": "IfcRelDefines",
    "IfcPropertyDefinition": "IfcRoot",
    "IfcPropertySetDefinition": "IfcPropertyDefinition",
    "IfcPropertySet": "IfcPropertySetDefinition",
}

# Classes that are not rooted (no GlobalId); any name is accepted for them.
_PLAIN_PREFIXES = ("IfcSI", "IfcUnit", "IfcGeometric", "IfcSurface", "IfcColour",
                   "IfcMaterial", "IfcStyled", "IfcLocal", "IfcIndexed", "IfcArbitrary",
                   "IfcExtruded", "IfcCircle", "IfcPolygonal", "IfcShape",
                   "IfcProductDefinition", "IfcCartesian", "IfcPropertySingle")


def _ancestors(ifc_class):
    out = []
    while ifc_class:
        out.append(ifc_class)
        ifc_class = _PARENTS.get(ifc_class)
    return out


class entity_instance:
    """One recorded entity: its class and whatever attributes were set."""

    def __init__(self, file, ifc_class, attrs):
        if ifc_class not in _PARENTS and not ifc_class.startswith(_PLAIN_PREFIXES):
            raise RuntimeError(f"entity named {ifc_class} not found in schema")
        self.__dict__["_file"] = file
        self.__dict__["_class"] = ifc_class
        self.__dict__["_id"] = len(file.entities) + 1
        self.__dict__.update(attrs)

    def is_a(self, ifc_class=None):
        if ifc_class is None:
            return self._class
        return ifc_class in _ancestors(self._class)

    def id(self):
        return self._id

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return None

    def __repr__(self):
        return f"#{self._id}={self._class}"


class file:
    """The recorded file: its entities in creation order and every call made."""

    def __init__(self, schema="IFC4"):
        self.schema = schema
        self.entities = []
        self.calls = []

    def create_entity(self, ifc_class, **attrs):
        el = entity_instance(self, ifc_class, attrs)
        self.entities.append(el)
        return el

    def by_type(self, ifc_class):
        return [el for el in self.entities if el.is_a(ifc_class)]

    def record(self, call, /, **args):
        self.calls.append((call, args))

    def calls_to(self, call):
        return [args for name, args in self.calls if name == call]

    def write(self, path):
        self.record("file.write", path=path)
        with builtins_open(path, "w") as out:
            out.write(f"ISO-10303-21;\n/* stand-in: {len(self.entities)} entities */\n")
        _written[os.path.abspath(path)] = copy.deepcopy(self)


builtins_open = open
_written = {}


def open(path):  # noqa: A001 - the library's own name
    """Answer with a copy of the file last written to path."""
    try:
        return copy.deepcopy(_written[os.path.abspath(path)])
    except KeyError:
        raise OSError(f"Unable to open file for reading: {path}") from None
