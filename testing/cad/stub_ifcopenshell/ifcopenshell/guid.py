"""IFC's compressed GlobalId: 128 bits in 22 characters of its base-64 alphabet."""

chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$"


def compress(uuid_hex):
    """The 22-character form of a 32-digit hex UUID: the first byte in two
    characters, then each group of three bytes in four."""
    bs = [int(uuid_hex[i:i + 2], 16) for i in range(0, len(uuid_hex), 2)]

    def b64(v, n=4):
        return "".join(chars[(v >> (6 * k)) & 63] for k in range(n - 1, -1, -1))

    return b64(bs[0], 2) + "".join(
        b64((bs[i] << 16) + (bs[i + 1] << 8) + bs[i + 2]) for i in range(1, 16, 3))


def expand(ifc_guid):
    """The 32-digit hex UUID of a compressed GlobalId."""
    value = 0
    for c in ifc_guid:
        value = value * 64 + chars.index(c)
    return f"{value:032x}"
