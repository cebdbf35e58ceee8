"""Reads the main program's instance table from outside: the shared
block's file in the runtime folder, four slots of three little-endian
32-bit fields. Prints one line per slot ("number port window"), or
"absent" when no process holds the block."""
import os
import struct
import sys

path = os.path.join(sys.argv[1], "named", "PimoSharedMemory.block")
try:
    with open(path, "rb") as block:
        data = block.read(48)
except FileNotFoundError:
    print("absent")
    sys.exit(0)
if len(data) != 48:
    print("size %d" % len(data))
    sys.exit(1)
for number, port, window in struct.iter_unpack("<iii", data):
    print(number, port, window)
