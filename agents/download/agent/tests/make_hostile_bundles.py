#!/usr/bin/python3
"""Writes the hostile bundles of the hex road's test into a folder, with
Python's zipfile: each named after the image it carries.

usage: make_hostile_bundles.py FOLDER GOOD_HEX
GOOD_HEX is a valid image for the test's phone (Intel HEX)."""

import os
import sys
import zipfile

folder, good_hex = sys.argv[1], sys.argv[2]
with open(good_hex, "rb") as f:
    good = f.read()

OK_CFG = b"+cfg\\\n=efs\nlimits.txt,limits.txt,SYS\n"
LIMITS = ("efs/limits.txt", b"max=7\n")
# Local names leading out of the bundle's folder, before a good entry.
HOSTILE_CFG = (b"!VERSION EFS CFG 1.0\n"
               b"../../../../etc/passwd,passwd1\n"
               b"/etc/passwd,passwd2\n"
               b"\\..\\..\\etc\\passwd,passwd3\n" + OK_CFG)


def bundle(name, entries):
    with zipfile.ZipFile(os.path.join(folder, name + ".hxb"), "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in entries:
            z.writestr(entry, data)


def hex_case(name, text):
    bundle(name, [(name + ".hex", text), ("efs.cfg", OK_CFG), LIMITS])


bundle("names", [("names.hex", good), ("efs.cfg", HOSTILE_CFG), LIMITS])
# One data record and no extended address record.
bundle("onerecord", [("onerecord.hex", b":0400000001020304F2\n:00000001FF\n"), ("efs.cfg", HOSTILE_CFG)])
bundle("longline", [("longline.hex", good), ("efs.cfg", b"x" * (1 << 20) + b",long\n" + OK_CFG), LIMITS])

lines = good.split(b"\n")
# The first data record after the extended address record, changed.
record = lines[1]
flipped = record[:-2] + (b"00" if record[-2:] != b"00" else b"01")
hex_case("checksum", b"\n".join(lines[:1] + [flipped] + lines[2:]))
hex_case("digits", b"\n".join(lines[:1] + [record[:9] + b"ZZ" + record[11:]] + lines[2:]))
hex_case("length", b"\n".join(lines[:1] + [b":10" + record[3:-10] + record[-2:]] + lines[2:]))
# The same address written twice with other bytes.
overlap = bytearray(b":0400000055AA55AA")
overlap += b"%02X\n" % ((-sum(bytes.fromhex(overlap[1:].decode()))) & 0xFF)
hex_case("overlap", b"\n".join(lines[:2]) + b"\n" + bytes(overlap) + b"\n".join(lines[2:]))

# The image as a link to a file outside the bundle.
with zipfile.ZipFile(os.path.join(folder, "link.hxb"), "w") as z:
    entry = zipfile.ZipInfo("link.hex")
    entry.create_system = 3
    entry.external_attr = 0o120777 << 16
    z.writestr(entry, "/etc/passwd")
    z.writestr("efs.cfg", OK_CFG)

# 2 GiB of zeros in one entry, compressed as it is made: never on disk whole.
with zipfile.ZipFile(os.path.join(folder, "bomb.hxb"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr("bomb.hex", good)
    z.writestr("efs.cfg", OK_CFG)
    zeros = bytes(1 << 20)
    entry = zipfile.ZipInfo("zeros.bin")
    entry.compress_type = zipfile.ZIP_DEFLATED
    with z.open(entry, "w", force_zip64=True) as out:
        for _ in range(2048):
            out.write(zeros)

# 60,000 entries (under the entry limit) and no image of the bundle's name.
with zipfile.ZipFile(os.path.join(folder, "many.hxb"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("efs.cfg", OK_CFG)
    for i in range(60000):
        z.writestr("m/%05d" % i, b"")
