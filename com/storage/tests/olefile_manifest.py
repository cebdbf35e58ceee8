"""Lists a compound file through olefile, an outside reader, for the storage
tests: one line per storage ("S\tpath") and per stream ("F\tpath\thex of its
bytes"), sorted; then checks every storage's directory tree is a valid
red-black tree in the format's name order and prints "TREE OK" or the faults.
"""
import sys

import olefile


def name_key(name):
    return (len(name.encode("utf-16-le")) // 2, name.upper())


def check_tree(ole, sid, faults):
    """Black height of the tree at sid; records faults; returns names in order."""
    if sid == olefile.NOSTREAM:
        return 1, []
    entry = ole.direntries[sid]
    left_height, left = check_tree(ole, entry.sid_left, faults)
    right_height, right = check_tree(ole, entry.sid_right, faults)
    if left_height != right_height:
        faults.append("unequal black heights below %r" % entry.name)
    if entry.color == 0:
        for child in (entry.sid_left, entry.sid_right):
            if child != olefile.NOSTREAM and ole.direntries[child].color == 0:
                faults.append("red %r has a red child" % entry.name)
    return left_height + (1 if entry.color == 1 else 0), left + [entry.name] + right


def list_storage(ole, storage, prefix, lines):
    for kid in storage.kids:
        path = prefix + kid.name
        if kid.entry_type == olefile.STGTY_STORAGE:
            lines.append("S\t" + path)
            list_storage(ole, kid, path + "/", lines)
        else:
            # olefile's own stream reader; openstream() would look every
            # path up among thousands of siblings (checked on a sample below).
            lines.append("F\t" + path + "\t" + ole._open(kid.isectStart, kid.size).read().hex())


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    lines = []
    list_storage(ole, ole.root, "", lines)
    streams = [path for path in ole.listdir(streams=True, storages=False)]
    for path in streams[:: max(1, len(streams) // 20)]:
        line = "F\t" + "/".join(path) + "\t" + ole.openstream(path).read().hex()
        if line not in lines:
            print("openstream disagrees for " + "/".join(path))
    for line in sorted(lines):
        print(line)

    faults = []
    storages = [ole.root]
    while storages:
        storage = storages.pop()
        if storage.sid_child != olefile.NOSTREAM:
            if ole.direntries[storage.sid_child].color != 1:
                faults.append("the tree of %r has a red root" % storage.name)
            _, names = check_tree(ole, storage.sid_child, faults)
            if [name_key(n) for n in names] != sorted(name_key(n) for n in names):
                faults.append("the children of %r are out of order" % storage.name)
        storages.extend(kid for kid in storage.kids if kid.entry_type == olefile.STGTY_STORAGE)
    print("TREE OK" if not faults else "TREE FAULTS " + "; ".join(faults))


main()
