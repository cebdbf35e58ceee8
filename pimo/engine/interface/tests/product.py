# The tests' product script: a field table per kind of record.
from PIMO_PYTHON import *

# key: (NV item, offset, size, type, item size)
F = {
    "Byte": (441, 0, 1, 1, 64), "Word": (441, 1, 2, 2, 64), "Byte3": (441, 3, 1, 3, 64),
    "Signed": (441, 4, 2, 4, 64), "Long": (441, 6, 4, 5, 64), "Long6": (441, 10, 4, 6, 64),
    "Wide": (442, 0, 16, 80, 64), "Utf8": (442, 16, 12, 81, 64), "Label": (442, 28, 10, 256, 64),
    "LabelFF": (442, 38, 10, 257, 64), "Flag": (442, 48, 1, 336, 64),
    "Locked": (443, 0, 4, 5, 4),
}
for n in range(11):
    F["C%d" % n] = (450 + n, 0, 4, 5, 4)
# key: (NV item, offset, size, type, index, item size); offset 0 is the index byte
A = {"Elem": (1877, 1, 2, 2, 1, 16)}
# key: (EFS path, offset, size, type, file size)
E = {"Ravo": ("/cfg/Ravo.ini", 2, 8, 256, 16)}


def HandleOnBegin(arg):
    return "OK"


def HandleNVItemDownload(key, value):
    if key in F:
        WriteNVItem(key, value, *F[key])
    elif key in A:
        WriteNVArrayItem(key, value, *A[key])
    elif key in E:
        WriteNVItemFile(key, value, *E[key])
    else:
        raise KeyError("no field for %r" % key)


def HandleNVItemUpload(key):
    if key in F:
        return ReadNVItem(key, *F[key])
    if key in A:
        return ReadNVArrayItem(key, *A[key])
    if key in E:
        return ReadNVItemFile(key, *E[key])
    return 7


def HandleOnFinish(arg):
    return "OK"
