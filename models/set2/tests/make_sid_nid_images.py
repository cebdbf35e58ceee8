"""Writes NV images for the SID/NID import into the folder named first, and
beside each the group calls the import must make, one line each as the
stand-in groups log them ("<kind> Slot<n> nam=<nam> index=<i> value=I2:<v>"),
with the values read by struct from the bytes written. The CRC is crcmod's
predefined "x-25"."""
import os
import struct
import sys

import crcmod.predefined

x25 = crcmod.predefined.mkCrcFun("x-25")


def record(item, data):
    return struct.pack("<BH", 0x27, item) + bytes(data).ljust(128, b"\0") + struct.pack("<H", 0)


def image(body):
    blob = bytes((0, 4)) + struct.pack("<H", 3) + b"HDR" + body
    return blob + struct.pack("<H", x25(blob))


def data(item, nam):
    return bytes([nam]) + bytes((item * 7 + nam * 13 + k * 11) & 0xFF for k in range(1, 128))


def value(item, nam, offset):
    return struct.unpack_from("<h", data(item, nam), offset)[0]


def line(kind, slot, nam, index, v):
    return "%d Slot%d nam=%d index=%d value=I2:%d" % (kind, slot, nam, index, v)


nams = (0, 1)
counts = b"".join(record(43, data(43, n)) for n in nams)
cases = {}
home = [line(5, s, n, i, value(259, n, off + 4 * i)) for n in nams for i in range(4)
        for s, off in ((24, 1), (26, 3))]
locks = [line(5, 28, n, i, value(255, n, 1 + 4 * i)) for n in nams for i in range(4)]
# Per NAM: the pairs of item 259, then the locks of item 255.
home_calls = []
for n in nams:
    home_calls += [l for l in home if " nam=%d " % n in l] + [l for l in locks if " nam=%d " % n in l]
cases["home"] = (image(counts + b"".join(record(259, data(259, n)) + record(255, data(255, n)) for n in nams)),
                 home_calls)


def sid_nid(nams):
    calls = []
    for n in nams:
        for i in range(4):
            calls += [line(15, 8, n, i, value(38, n, 17 + 4 * i)), line(15, 10, n, i, value(38, n, 19 + 4 * i))]
        for i in range(6):
            calls += [line(15, 12, n, i, value(13, n, 1 + 2 * i)), line(15, 14, n, i, -1)]
    names = b"".join(record(43, data(43, n)) for n in nams)
    return (image(names + b"".join(record(38, data(38, n)) + record(13, data(13, n)) for n in nams)), calls)


cases["sidnid"] = sid_nid(nams)
# The same for four NAMs, for the groups that hold four.
cases["sidnid4"] = sid_nid((0, 1, 2, 3))
cases["both"] = (image(counts + record(259, data(259, 0)) + record(38, data(38, 1))), [])

out = sys.argv[1]
for name, (blob, calls) in cases.items():
    with open(os.path.join(out, name + ".nvi"), "wb") as f:
        f.write(blob)
    with open(os.path.join(out, name + ".calls"), "w") as f:
        f.write("".join(c + "\n" for c in calls))
