"""Reads the NV image file named first as its layout gives it, apart from the
product's reader and CRC code: the version bytes, the header block (none
for major version 2), the 133-byte records (command, item, 128 data bytes,
status; little-endian, with Python's struct), the data that follows items
216 and 174, and the CRC-16/X.25 (reflected polynomial 0x8408, initial
0xFFFF, complemented, low byte first) of every byte before it, worked out
here bit by bit. Prints "version <minor> <major>", "header <hex>" when
there is a block, then per record "<command hex> <item> <status> <data hex>"
and, after item 216 or 174, "trailing <hex>". Exits 1 with the reason when
the image is not whole: a wrong CRC, a record or its trailing data cut
short by the CRC."""
import struct
import sys


def crc16_x25(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


assert crc16_x25(b"123456789") == 0x906E


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def main(path):
    with open(path, "rb") as f:
        image = f.read()
    if len(image) < 4:
        fail("shorter than the version bytes and the CRC")
    body, (crc,) = image[:-2], struct.unpack("<H", image[-2:])
    if crc16_x25(body) != crc:
        fail("CRC %04x, the bytes give %04x" % (crc, crc16_x25(body)))
    minor, major = body[0], body[1]
    print("version", minor, major)
    at = 2
    if major != 2:
        (length,) = struct.unpack_from("<H", body, 2)
        at = 4 + length
        if at > len(body):
            fail("header block cut short")
        print("header", body[4:at].hex())
    while at < len(body):
        if at + 133 > len(body):
            fail("record at %d cut short" % at)
        command, item = struct.unpack_from("<BH", body, at)
        data = body[at + 3:at + 131]
        (status,) = struct.unpack_from("<H", body, at + 131)
        at += 133
        print("%02x %d %d %s" % (command, item, status, data.hex()))
        if command != 0x27 or item not in (216, 174):
            continue
        start = at
        if item == 216:
            kind = body[at]
            width = 4 if kind == 2 else 2
            (bits,) = struct.unpack_from("<I" if width == 4 else "<H", body, at + 1)
            at += 1 + width + (bits + 7) // 8
        else:
            (length,) = struct.unpack_from("<I", body, at)
            at += 4 + length
        if at > len(body):
            fail("trailing data of item %d cut short" % item)
        print("trailing", body[start:at].hex())


main(sys.argv[1])
