"""Checks a phone against a plain ini and the product script's field
table: the bytes each field should hold are computed here with struct and
compared with what the phone's control channel shows.
    conversion_oracle.py PHONESIM CONTROL PLAIN_INI PRODUCT_SCRIPT [SKIPPED_KEY...]
Prints one line per mismatch and "checked N"."""
import importlib.util
import struct
import subprocess
import sys
import types

phonesim, control, ini, product = sys.argv[1:5]
skipped = set(sys.argv[5:])
sys.modules["PIMO_PYTHON"] = types.ModuleType("PIMO_PYTHON")
spec = importlib.util.spec_from_file_location("product", product)
script = importlib.util.module_from_spec(spec)
spec.loader.exec_module(script)


def expected(value, size, kind):
    if kind in (1, 3):
        return struct.pack("<B", int(value) & 0xFF)
    if kind in (2, 4):
        return struct.pack("<H", int(value) & 0xFFFF)
    if kind in (5, 6):
        return struct.pack("<I", int(value) & 0xFFFFFFFF)
    if kind == 336:
        return b"\x01" if int(value) == 1 else b"\x00"
    if kind == 80:
        return value.encode("utf-16-le")[:size].ljust(size, b"\0")
    if kind == 81:
        return value.encode()[:size].ljust(size, b"\0")
    text = value.encode()[: size - 1].ljust(size - 1, b"\0")
    return text + (b"\0" if kind == 256 else b"\xff")


def shown(command):
    answer = subprocess.run([phonesim, "--control", control, "control"] + command.split(),
                            capture_output=True, text=True).stdout.split()
    assert answer and answer[0] == "OK", (command, answer)
    return bytes(int(word, 16) for word in answer[1:])


checked = 0
with open(ini, encoding="utf-8") as lines:
    for line in lines:
        line = line.strip()
        if not line or line.startswith("#") or "=" not in line:
            continue
        key, value = (part.strip() for part in line.split("=", 1))
        if key in skipped or not key:
            continue
        if key in script.F:
            item, offset, size, kind, _ = script.F[key]
            command = "nv-read %d" % item
        elif key in script.A:
            item, offset, size, kind, index, _ = script.A[key]
            command, offset = "nv-read %d[%d]" % (item, index), offset - 1
        else:
            path, offset, size, kind, _ = script.E[key]
            command = "efs-get %s" % path
        want = expected(value, size, kind)
        # The control channel leaves trailing zeros out.
        got = shown(command).ljust(offset + len(want), b"\0")[offset:offset + len(want)]
        if got != want:
            print("mismatch %s: %s holds %s, expected %s" % (key, command, got.hex(), want.hex()))
        checked += 1
print("checked %d" % checked)
