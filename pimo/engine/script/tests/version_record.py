"""Decodes a dumped ".vemo.version" section: the fixed numbers, the table
key and every name=value pair, one a line."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
magic, size, fh, fl, ph, pl = struct.unpack_from("<8sI4I", data, 0)
assert magic == b"VEMOVER\x01", magic
record = data[:size]
at = struct.calcsize("<8sI4I")


def text():
    global at
    end = record.index(b"\0", at)
    value = record[at:end].decode()
    at = end + 1
    return value


text()  # the version text
print("%d.%d.%d.%d %d.%d.%d.%d" % (fh >> 16, fh & 0xFFFF, fl >> 16, fl & 0xFFFF,
                                   ph >> 16, ph & 0xFFFF, pl >> 16, pl & 0xFFFF))
print(text())
while True:
    name = text()
    if not name:
        break
    print("%s=%s" % (name, text()))
