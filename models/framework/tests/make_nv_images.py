"""Writes the NV images the reader's tests open, one file per case, into
the folder named first; the CRC comes from crcmod's predefined "x-25"."""
import os
import struct
import sys

import crcmod.predefined

x25 = crcmod.predefined.mkCrcFun("x-25")
assert x25(b"123456789") == 0x906E


def record(item, data=b"", command=0x27):
    data = bytes(data).ljust(128, b"\0")
    return struct.pack("<BH", command, item) + data + struct.pack("<H", 0)


def image(body, version=(0, 4), header=b"HDR", crc_ok=True):
    head = bytes(version)
    if version[1] != 2:
        head += struct.pack("<H", len(header)) + header
    blob = head + body
    crc = x25(blob) ^ (0 if crc_ok else 0xFFFF)
    return blob + struct.pack("<H", crc)


def fill(item, index):
    return bytes([index]) + bytes((item * 7 + index * 13 + k) & 0xFF for k in range(1, 128))


def dp_table(restrict, entries, n):
    block = b"DP table\r\n" + bytes([0x1A, 0, 1, 0]) + restrict + bytes([n])
    for e in entries:
        block += e[1:16]
    block += b"\0" * (15 * (n - len(entries)))
    s = sum(block) & 0xFFFF
    return block + bytes([s >> 8, s & 0xFF])


cases = {}
cases["bad_crc"] = image(record(71, b"\x01"), crc_ok=False)
cases["major5"] = image(b"", version=(0, 5))
cases["only_version"] = image(b"", version=(0, 2))
cases["v2_records"] = image(record(71, b"\x07\x08"), version=(0, 2))
cases["nam_items"] = image(record(38, fill(38, 0)) + record(38, fill(38, 1)) + record(71, b"\x00A")
                           + record(71, b"\x01B") + record(38, fill(38, 3)))
cases["nam_index4"] = image(record(38, fill(38, 0)) + record(38, fill(38, 4)))
cases["skipped"] = image(record(71, b"\x00one", command=0x26) + record(3640, b"\x00x") + record(72, b"\x00keep"))
cases["item57"] = image(record(57, b"\x05five") + record(57, bytes([209]) + b"last") + record(57, bytes([210]) + b"out")
                        + record(73, b"\x00after"))
roaming = struct.pack("<BI", 2, 20) + b"\xAA\xBB\xCC"
cases["roaming"] = image(record(216, b"\x01") + roaming + record(74, b"\x00next"))
cases["roaming_zero"] = image(record(216, b"\x00") + struct.pack("<BH", 1, 0) + record(74, b"\x00next"))
cases["roaming_huge"] = image(record(216, b"\x00") + struct.pack("<BI", 2, 0xFFFFFFF0) + b"\x01\x02")
cases["roaming_long16"] = image(record(216, b"\x00") + struct.pack("<BI", 2, 8 * 70000) + b"\0" * 70000)
sms_entries = [b"H" * 20 + struct.pack("<H", 5) + b"hello", b"I" * 20 + struct.pack("<H", 2) + b"ok"]
sms = b"".join(sms_entries)
cases["sms"] = image(record(174) + struct.pack("<I", len(sms)) + sms + record(75, b"\x00x"))
# L counts a header whose body would run past it: not an entry.
cut = sms_entries[0] + b"J" * 20 + struct.pack("<H", 9) + b"abc"
cases["sms_cut"] = image(record(174) + struct.pack("<I", len(cut)) + cut)
overlong = b"K" * 20 + struct.pack("<H", 400) + b"z" * 400
cases["sms_overlong"] = image(record(174) + struct.pack("<I", len(overlong)) + overlong)
cases["sms_past_end"] = image(record(174) + struct.pack("<I", 5000) + b"abc")
cases["esn"] = image(record(0, b"\x2C\x1B\x0A\x8F"))
carrier = [record(282, bytes([i]) + bytes([0x40 + i]) * 100) for i in range(3)]
cases["carrier3"] = image(b"".join(carrier))
cases["carrier1"] = image(carrier[0])
cases["carrier4"] = image(b"".join(carrier) + record(282, b"\x03" + b"\x77" * 100) + record(76, b"\x00late"))
restrict = bytes(range(10, 20))
states = [bytes([k]) + bytes([0x50 + k]) * 15 for k in range(2)]
cases["dp"] = image(record(234, restrict) + record(235, b"\x02\x00") + b"".join(record(236, s) for s in states))
cases["dp_short"] = image(record(234, restrict) + record(235, b"\x03\x00") + record(236, states[0]))
cases["dp_big"] = image(record(235, struct.pack("<H", 256)) + record(236, states[0]))
cases["truncated"] = image(record(77, b"\x00x") + b"\x27\x4E\x00")

out = sys.argv[1]
for name, blob in cases.items():
    with open(os.path.join(out, name + ".nvi"), "wb") as f:
        f.write(blob)
with open(os.path.join(out, "expected_dp.txt"), "w") as f:
    f.write(dp_table(restrict, states, 2).hex() + "\n")
    f.write(dp_table(restrict, states[:1], 3).hex() + "\n")
