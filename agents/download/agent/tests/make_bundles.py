#!/usr/bin/python3
"""Writes the bundles of the bundle tests into a folder, made with Python's
zipfile: good ones (plain and self-extracting, a program's bytes in front
with the offsets counted from the file's start) and hostile ones.

usage: make_bundles.py FOLDER ABSOLUTE_TARGET
ABSOLUTE_TARGET is the absolute entry name the hostile bundle carries."""

import io
import os
import struct
import sys
import warnings
import zipfile

warnings.simplefilter("ignore")  # the duplicate entry is made on purpose

folder, absolute = sys.argv[1], sys.argv[2]

EFS_CFG = b"!VERSION EFS CFG 1.0\n!EFSPARAMS\nM 1\n!END\nsub\\data.txt,data.txt\n"


def info(name, mode=None):
    entry = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
    entry.compress_type = zipfile.ZIP_DEFLATED
    if mode is not None:
        entry.create_system = 3
        entry.external_attr = mode << 16
    return entry


def archive(entries, prefix=b""):
    """entries: (ZipInfo or name, bytes); a prefix goes in front, with the
    archive's offsets counted from the start of the whole file."""
    out = io.BytesIO()
    out.write(prefix)
    with zipfile.ZipFile(out, "w") as z:
        for name, data in entries:
            z.writestr(name if isinstance(name, zipfile.ZipInfo) else info(name), data)
    return out.getvalue()


def save(name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


good = [
    ("base.hex", b":0400000001020304F2\n:00000001FF\n"),
    ("BOOT_LOADER.hex", b":00000001FF\n"),
    ("efs.cfg", EFS_CFG),
    ("sub/", b""),
    ("sub/data.txt", b"data for the phone"),
]
save("good.hxb", archive(good))
# A program's bytes before the archive, as a self-extracting bundle has.
save("sfx.hxb", archive(good, prefix=b"MZ" + bytes(range(256)) * 16))
# Made on a Unix system: a regular file's mode and a folder's mode are fine.
save("modes.hxb", archive([(info("x.hex", 0o100644), b"x"), (info("d/", 0o040755), b""), ("efs.cfg", b"")]))

save("slip.hxb", archive([("efs.cfg", b""), ("../evil.txt", b"escaped")]))
save("slip_nested.hxb", archive([("a/b/../../../evil.txt", b"escaped")]))
save("slip_backslash.hxb", archive([("..\\evil.txt", b"escaped")]))
save("absolute.hxb", archive([(absolute, b"escaped")]))
save("drive.hxb", archive([("C:/evil.txt", b"escaped")]))
save("symlink.hxb", archive([(info("link", 0o120777), b"/etc/passwd"), ("link/evil.txt", b"x")]))
save("device.hxb", archive([(info("dev", 0o020644), b"")]))
save("fifo.hxb", archive([(info("fifo", 0o010644), b"")]))
save("duplicate.hxb", archive([("a.hex", b"first"), ("a.hex", b"second")]))
save("file_over_folder.hxb", archive([("d", b"file"), ("d/x", b"below a file")]))

whole = archive(good)
save("truncated.hxb", whole[: len(whole) // 2])
save("not_a_zip.hxb", b"MZ this is a program and no archive at all\n" * 40)

# 8 MiB of zeros: tiny inside, past a 1 MiB limit once inflated.
save("bomb.hxb", archive([("efs.cfg", b""), ("zeros.bin", bytes(8 << 20))]))
# Three entries of 400 KiB each: each under 1 MiB, together over it.
save("bomb_total.hxb", archive([(f"part{i}.bin", bytes(400 << 10)) for i in range(3)]))

# An entry that says it holds 10 bytes and inflates to 100000.
lying = bytearray(archive([("lies.bin", b"a" * 100000)]))
local = lying.find(b"PK\x03\x04")
central = lying.find(b"PK\x01\x02")
struct.pack_into("<I", lying, local + 22, 10)
struct.pack_into("<I", lying, central + 24, 10)
save("lying_size.hxb", bytes(lying))

# A stored entry whose bytes were changed after its CRC was taken.
crc = bytearray()
out = io.BytesIO()
with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_STORED) as z:
    z.writestr("efs.cfg", b"")
    z.writestr("data.bin", b"0123456789" * 10)
crc = bytearray(out.getvalue())
at = crc.find(b"0123456789")
crc[at] ^= 0xFF
save("bad_crc.hxb", bytes(crc))

# Bundles of the local download, each named after its image.
save("base.hxb", archive(good))
save("wince.hxb", archive([("wince.bin", b"B000FF\n"), ("efs.cfg", b"")]))
save("mbnonly.hxb", archive([("MBNONLY.MBN", b"mbn"), ("EFS.CFG", b"")]))
save("both.hxb", archive([("both.hex", b":00000001FF\n"), ("both.bin", b"B000FF\n"), ("efs.cfg", b"")]))
save("nocfg.hxb", archive([("nocfg.hex", b":00000001FF\n")]))
save("noimage.hxb", archive([("other.hex", b":00000001FF\n"), ("efs.cfg", b"")]))
save("second.hxb", archive([("second.hex", b":0100000055AA\n:00000001FF\n"), ("efs.cfg", b"")]))

# A bundle whose efs.cfg names files outside the folder, and a line of 1 MB:
# each refused name is reported as a file that cannot be written, the long
# line is passed over, and the good entry after them is still written.
HOSTILE_CFG = (
    b"!VERSION EFS CFG 1.0\n"
    b"../../../../etc/passwd,passwd1\n"
    b"/etc/passwd,passwd2\n"
    b"\\..\\..\\etc\\passwd,passwd3\n"
    + b"x" * (1 << 20) + b",long\n"
    b"ok.txt,ok.txt\n"
)
save("hostile.hxb", archive([("hostile.hex", b":0400000001020304F2\n:00000001FF\n"), ("efs.cfg", HOSTILE_CFG),
                             ("ok.txt", b"fine")]))
