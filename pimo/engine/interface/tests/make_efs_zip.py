"""EFS zip archives for the engine's tests, names in safe-name form.
    make_efs_zip.py OUT KIND
KIND: folders (a/, a/b/, a/b/c.txt, a/b/empty of no bytes, a/<é>.bin),
no-folders (a/b/c.txt),
dotdot (../x), abs (/abs), link (a link entry), zero (a name decoding to a
zero character)."""
import stat
import sys
import zipfile

ALLOWED = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ .+-")
ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_,;+-"


def encode(name):
    """The safe name of a text, runs of at most nine characters."""
    out, run = "", []

    def flush():
        nonlocal out, run
        if run:
            out += "~%d" % len(run) + "".join(
                ALPHABET[c // 1681] + ALPHABET[c // 41 % 41] + ALPHABET[c % 41] for c in run)
            run = []

    for ch in name:
        code = ord(ch)
        assert code <= 0xFFFF
        if ch in ALLOWED:
            flush()
            out += ch
        else:
            run.append(code)
            if len(run) == 9:
                flush()
    flush()
    return out


out, kind = sys.argv[1:3]
with zipfile.ZipFile(out, "w") as archive:
    if kind == "folders":
        archive.writestr("a/", b"")
        archive.writestr("a/b/", b"")
        archive.writestr("a/b/c.txt", b"C-TEXT")
        archive.writestr("a/b/empty", b"")
        archive.writestr("a/" + encode("\u00e9.bin"), b"ACCENT")
    elif kind == "no-folders":
        archive.writestr("a/b/c.txt", b"C-TEXT")
    elif kind == "dotdot":
        archive.writestr("../x", b"OUT")
    elif kind == "abs":
        archive.writestr("/abs", b"OUT")
    elif kind == "link":
        info = zipfile.ZipInfo("l")
        info.create_system = 3
        info.external_attr = (stat.S_IFLNK | 0o777) << 16
        archive.writestr(info, "/etc")
    elif kind == "zero":
        archive.writestr("z" + encode("\u0000"), b"ZERO")
    else:
        sys.exit("unknown kind " + kind)
assert encode("\u00e9") == "~1af2" and encode("a~b") == "a~1addb" and encode("\u20ac") == "~1e-a"
