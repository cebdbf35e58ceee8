"""The pm file as struct reads and writes it.
    pm_oracle.py decode FILE       one line per record: "item ID HEX" or
                                   "named NAME HEX" (+ " att HEX" for files)
    pm_oracle.py example FILE      the 35-byte example (item 10, element 1 of 20)
    pm_oracle.py named-first FILE  a file record with attributes, an element, then item 7
    pm_oracle.py truncated FILE    the example less its last byte
    pm_oracle.py huge FILE         item 10 with a length of 4 GiB - 1"""
import struct
import sys


def named(name, data, attributes=None):
    out = struct.pack("<II", 0xFFFFFFFF, len(name)) + name + struct.pack("<I", len(data)) + data
    if attributes is not None:
        out += struct.pack("<I", len(attributes)) + attributes
    return out


EXAMPLE = struct.pack("<II", 10, 2) + b"\x01\x02" + named(b"ARRAY#20#1#", b"\x01\x07")


def decode(data):
    at, lines = 0, []
    while at < len(data):
        (head,) = struct.unpack_from("<I", data, at)
        at += 4
        if head != 0xFFFFFFFF:
            (size,) = struct.unpack_from("<I", data, at)
            lines.append("item %d %s" % (head, data[at + 4:at + 4 + size].hex()))
            at += 4 + size
            continue
        (size,) = struct.unpack_from("<I", data, at)
        name = data[at + 4:at + 4 + size].decode("latin-1")
        at += 4 + size
        (size,) = struct.unpack_from("<I", data, at)
        line = "named %s %s" % (name, data[at + 4:at + 4 + size].hex())
        at += 4 + size
        if name.split("#")[0] != "ARRAY":
            (size,) = struct.unpack_from("<I", data, at)
            line += " att %s" % data[at + 4:at + 4 + size].hex()
            at += 4 + size
        lines.append(line)
    assert at == len(data), "records run past the end"
    return lines


command, path = sys.argv[1:3]
if command == "decode":
    with open(path, "rb") as f:
        print("\n".join(decode(f.read())))
else:
    content = {
        "example": EXAMPLE,
        "named-first": named(b"/cfg/a.bin", b"abc", b"\x09" * 5) + named(b"ARRAY#20#2#", b"\x02\x05")
        + struct.pack("<II", 7, 3) + b"xyz",
        "truncated": EXAMPLE[:-1],
        "huge": struct.pack("<II", 10, 0xFFFFFFFF) + b"\x01\x02",
    }[command]
    with open(path, "wb") as f:
        f.write(content)
