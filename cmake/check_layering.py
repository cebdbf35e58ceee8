#!/usr/bin/python3
"""Checks that layers point one way: a target compiles headers of another
source folder only when it links (directly or through what it links) a
library of that folder. Reads the target list that the configure step
writes (cmake/VemoTargets.cmake, vemo_write_layering_manifest) and follows
the quoted #include lines of each target's sources through the headers of
the source tree. Prints each offending include and exits 1."""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
GENERATOR = re.compile(r"\$<(?:TARGET_OBJECTS|BUILD_INTERFACE):([^>]+)>")
LINK_ONLY = re.compile(r"\$<LINK_ONLY:[^>]+>")
# A module is loaded by class id, never linked: it owns no headers.
LIBRARY_KINDS = {"STATIC_LIBRARY", "SHARED_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}


def names(field):
    # A library that a dependency links privately ($<LINK_ONLY:...>) is
    # linked into the program but is not the dependant's to use.
    return [GENERATOR.sub(r"\1", item) for item in field.split(";") if item and not LINK_ONLY.fullmatch(item)]


def read_manifest(path):
    targets = {}
    with open(path, encoding="utf-8") as manifest:
        for line in manifest:
            name, kind, folder, sources, links, interface = line.rstrip("\n").split("\t")
            targets[name] = {
                "kind": kind,
                "folder": folder,
                "sources": [s for s in sources.split(";") if s],
                "links": names(links),
                "interface": names(interface),
            }
    return targets


def closure(name, targets):
    """What `name` may use: what it links, and what those pass on publicly."""
    seen = set()
    pending = [link for link in targets[name]["links"] if link in targets]
    while pending:
        link = pending.pop()
        if link not in seen:
            seen.add(link)
            pending.extend(l for l in targets[link]["interface"] if l in targets)
    return seen


def includes_of(path, cache):
    if path not in cache:
        try:
            with open(path, encoding="utf-8", errors="replace") as source:
                cache[path] = INCLUDE.findall(source.read())
        except OSError:
            cache[path] = []
    return cache[path]


def main():
    manifest, root = sys.argv[1], os.path.realpath(sys.argv[2])
    targets = read_manifest(manifest)
    owners = {}  # source folder -> its library targets
    for name, target in targets.items():
        if target["kind"] in LIBRARY_KINDS:
            owners.setdefault(target["folder"], set()).add(name)
    cache = {}
    faults = []
    for name, target in sorted(targets.items()):
        allowed = {target["folder"]} | {targets[t]["folder"] for t in closure(name, targets)}
        pending = [os.path.join(root, target["folder"], s) if not os.path.isabs(s) else s for s in target["sources"]]
        visited = set()
        while pending:
            path = os.path.realpath(pending.pop())
            if path in visited or not path.startswith(root + os.sep):
                continue  # generated files live in the build tree
            visited.add(path)
            for included in includes_of(path, cache):
                header = os.path.join(root, included)
                if not os.path.isfile(header):
                    continue  # a system header, a generated one, or a sibling file
                folder = os.path.dirname(included)
                if folder in owners and folder not in allowed:
                    faults.append(f"{name}: {os.path.relpath(path, root)} includes \"{included}\", "
                                  f"but {name} links no library of {folder}/ ({', '.join(sorted(owners[folder]))})")
                pending.append(header)
    for fault in sorted(set(faults)):
        print(fault)
    print(f"layering: {len(targets)} targets checked, {len(set(faults))} includes across layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
