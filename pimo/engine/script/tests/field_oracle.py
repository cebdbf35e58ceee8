"""Prints the values struct unpacks from the bytes of a control-channel
answer ("OK 0A 0B ..."): field_oracle.py FORMAT OFFSET ANSWER..."""
import struct
import sys

fmt, offset = sys.argv[1], int(sys.argv[2])
words = " ".join(sys.argv[3:]).split()
assert words[0] == "OK", words
data = bytes(int(word, 16) for word in words[1:])
values = struct.unpack_from(fmt, data, offset)
print(" ".join(v.decode("latin-1").rstrip("\0") if isinstance(v, bytes) else str(v) for v in values))
