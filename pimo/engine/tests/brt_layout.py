"""Decodes a BRT backup file by its layout with Python's struct: the item
count, then per item its NV id, data length and data. Prints one line per
item, "<id> <length> <hex of data>", and fails on a file that does not end
after its last record. Usage: brt_layout.py FILE"""
import struct
import sys

data = open(sys.argv[1], 'rb').read()
(count,) = struct.unpack_from('<I', data, 0)
at = 4
for _ in range(count):
    item, length = struct.unpack_from('<iI', data, at)
    at += 8
    body = data[at:at + length]
    assert len(body) == length, 'record cut short'
    at += length
    if length > 128:
        # An array item: 128-byte elements, each ending with its status byte 0.
        assert length % 128 == 0, length
        assert all(body[i + 127] == 0 for i in range(0, length, 128)), 'element status'
    print(item, length, body.hex())
assert at == len(data), 'bytes after the last record'
