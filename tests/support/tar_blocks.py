"""TAR header blocks written byte by byte, for the Python oracles: the host
suite (tests/host/) and the fuzz seeds (fuzz/make-corpus).

It knows the offsets on its own, apart from the C++ code, on purpose: an
archive written here is what catches a wrong rule in the module or in a
host's reading of headers.
"""

BLOCK = 512
MTIME = 1700000000
MARKER = b"Quorvendalix - Extended TAR Format"
# How much of the block the name may fill in each layout.
NAME_FIELD = 100
EXTENDED_NAME_FIELD = 260


def octal(value, width=12):
    """width - 1 octal digits and a zero byte, as tar writes them."""
    return b"%0*o\0" % (width - 1, value)


def unsigned_checksum(block):
    """tar's sum of the block's bytes, as "%06o\\0 "."""
    return b"%06o\0 " % sum(block)


def signed_checksum(block):
    """The sum some old tars took over signed bytes."""
    return b"%06o\0 " % sum(b - 256 if b >= 128 else b for b in block)


def header(name, size, mtime=MTIME, extended=False, size_field=None, time_field=None, type_byte=None,
           link=b"", checksum=None):
    """One header block.  size_field / time_field replace the field's 12
    bytes as given (for damaged or blank fields); type_byte and link set the
    type and the link name (by default "5" for a name ending in "/", else
    "0"); checksum(block) gives the checksum field's 8 bytes (by default
    unsigned_checksum).  The extended layout holds the name (up to 260
    bytes), the marker, the size and the time, and nothing else."""
    block = bytearray(BLOCK)
    if len(name) > (EXTENDED_NAME_FIELD if extended else NAME_FIELD):
        raise ValueError("name too long for its field: %r" % name)
    block[0:len(name)] = name
    size_bytes = octal(size) if size_field is None else size_field
    time_bytes = octal(mtime) if time_field is None else time_field
    if extended:
        block[260:260 + len(MARKER)] = MARKER
        block[332:344] = size_bytes
        block[344:356] = time_bytes
    else:
        block[100:108] = octal(0o644, 8)
        block[108:116] = octal(0, 8)
        block[116:124] = octal(0, 8)
        block[124:136] = size_bytes
        block[136:148] = time_bytes
        block[156:157] = type_byte if type_byte is not None else b"5" if name.endswith(b"/") else b"0"
        block[157:157 + len(link)] = link
        block[257:265] = b"ustar\x0000"
        block[148:156] = b" " * 8
        block[148:156] = (checksum or unsigned_checksum)(block)
    assert len(block) == BLOCK
    return bytes(block)


def padded(data):
    """data and the zeros up to its last block's end."""
    return data + b"\0" * (-len(data) % BLOCK)


def member(name, data=b"", **fields):
    """A header for data, the data and its padding."""
    return header(name, len(data), **fields) + padded(data)


def end():
    """The two zero blocks that end an archive."""
    return b"\0" * (2 * BLOCK)


def archive(*members):
    return b"".join(members) + end()
