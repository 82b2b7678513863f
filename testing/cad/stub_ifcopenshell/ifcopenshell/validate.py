"""A small validator: the checks the stand-in can make on recorded entities."""

import re

_GUID = re.compile(r"^[0-3][0-9A-Za-z_$]{21}$")


class json_logger:
    """Collects the validator's statements as dictionaries."""

    def __init__(self):
        self.statements = []

    def error(self, message):
        self.statements.append({"level": "error", "message": message})


def validate(f, logger, express_rules=False):
    """Report GlobalIds that are malformed or shared, and elements without a body."""
    f.record("validate.validate", express_rules=express_rules)
    seen = {}
    for el in f.by_type("IfcRoot"):
        gid = el.GlobalId
        if not isinstance(gid, str) or not _GUID.match(gid):
            logger.error(f"{el}: malformed GlobalId {gid!r}")
        elif gid in seen:
            logger.error(f"{el}: GlobalId {gid} also used by {seen[gid]}")
        else:
            seen[gid] = el
    for el in f.by_type("IfcElement"):
        if el.Representation is None:
            logger.error(f"{el}: no representation")
