#!/usr/bin/python3
"""An independent decoding of the SIM (GSDI) requests and the display
capture, written down as struct formats from the published layouts, and the
capture's picture as a BMP file built here from the display's pixel rule.

  sim_oracle.py requests  lines on stdin, one request each, printed in hex:
                          "gsdi CMD SLOT IDLEN ID|-" (ID in hex, '-': none)
                          "gsdi CMD SLOT IDLEN ID|- DATA|-" (a store: the
                          data length, then the data; '-': length 0)
                          "capture ID ROW COL HEIGHT WIDTH NAME"
  sim_oracle.py bmp       "ROW COL HEIGHT WIDTH" lines; prints the SHA-256 of
                          the 24-bit BMP file of that region of the display
  sim_oracle.py sha256    lines of hex; prints the SHA-256 of each
"""
import hashlib
import struct
import sys


def gsdi(words):
    command, slot, id_length = int(words[0]), int(words[1]), int(words[2])
    app_id = bytes.fromhex(words[3]) if words[3] != '-' else b''
    # Zeros when the length is 0 or no id is given.
    if id_length == 0 or not app_id:
        app_id = bytes(16)
    packet = struct.pack('<BBHIIBB16s', 128, 33, 72, 1, command, slot, id_length, app_id)
    if len(words) > 4:
        data = bytes.fromhex(words[4]) if words[4] != '-' else b''
        packet += struct.pack('<I', len(data)) + data
    return packet


def capture(words):
    display, row, column, height, width = (int(w) for w in words[:5])
    return struct.pack('<BBHBHHHH', 128, 16, 2, display, row, column, height, width) + words[5].encode() + b'\0'


def pixel(row, column):
    return ((row * 3 + column) & 0xFF, (row + column * 5) & 0xFF, (row ^ column) & 0xFF)


def bmp(row, column, height, width):
    stride = (width * 3 + 3) & ~3
    rows = []
    for line in reversed(range(height)):  # bottom-up
        data = b''.join(struct.pack('<BBB', b, g, r) for r, g, b in
                        (pixel(row + line, column + x) for x in range(width)))
        rows.append(data + bytes(stride - len(data)))
    image = b''.join(rows)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    return struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(image), 0, 0, 14 + len(info)) + info + image


def main():
    mode = sys.argv[1]
    for line in sys.stdin:
        words = line.split()
        if not words and mode != 'sha256':
            continue
        if mode == 'requests':
            packet = gsdi(words[1:]) if words[0] == 'gsdi' else capture(words[1:])
            print(packet.hex().upper())
        elif mode == 'bmp':
            print(hashlib.sha256(bmp(*(int(w) for w in words))).hexdigest())
        elif mode == 'sha256':
            print(hashlib.sha256(bytes.fromhex(line.strip())).hexdigest())
        else:
            sys.exit('unknown mode ' + mode)


if __name__ == '__main__':
    main()
