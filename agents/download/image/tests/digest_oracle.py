"""Reference digests for the phone-image tests, written apart from the C++.

info-md5 FILE START INFO END: the information-block MD5 of an image region
whose bytes from address START are in FILE (16-byte chunks from START below
END; the chunk holding INFO gives its first INFO - s bytes, the chunk holding
INFO + 32 its first s - INFO - 16 bytes, chunks inside the block nothing).

padded-sha1 FILE BLOCK: SHA-1 of FILE padded with 0xFF to a whole BLOCK.
"""
import hashlib
import sys


def info_md5(data, start, info, end):
    digest = hashlib.md5()
    s = start
    while s < end:
        chunk = data[s - start:s - start + 16]
        if s < info < s + 16:
            count = info - s
        elif s < info + 32 < s + 16:
            count = s - info - 16
        elif s + 16 > info + 32 or s < info:
            count = end - s if s + 16 >= end else 16
        else:
            count = 0
        digest.update(chunk[:count])
        s += 16
    return digest.hexdigest()


def padded_sha1(data, block):
    if block and len(data) % block:
        data += b"\xff" * (block - len(data) % block)
    return hashlib.sha1(data).hexdigest()


def main():
    command, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as source:
        data = source.read()
    numbers = [int(value, 0) for value in sys.argv[3:]]
    if command == "info-md5":
        print(info_md5(data, *numbers))
    elif command == "padded-sha1":
        print(padded_sha1(data, *numbers))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
