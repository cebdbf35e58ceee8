#!/usr/bin/python3
"""Checks that layers point one way: a target compiles headers of another
source folder only when it links (directly or through what it links) a
library of that folder. Reads the target list that the configure step
writes (cmake/VemoTargets.cmake, vemo_write_layering_manifest) and follows
the quoted #include lines of each target's sources through the headers of
the source tree. A target may also include headers of the folders whose
sources it compiles.

It also refuses two copies of process state in one program: a library
marked process-state (VEMO_PROCESS_STATE) counts once for each image of a
program that holds it, where the images are the executable, every shared
library its links bring in, and every module (a module may be loaded into
any program, with the shared libraries it links). A shared process-state
library is one copy however many images link it; a static one linked
into two images is two.
Prints each fault and exits 1."""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
GENERATOR = re.compile(r"\$<(?:TARGET_OBJECTS|BUILD_INTERFACE):([^>]+)>")
LINK_ONLY = re.compile(r"\$<LINK_ONLY:[^>]+>")
LINK_ONLY_NAME = re.compile(r"\$<LINK_ONLY:([^>]+)>")
# A module is loaded by class id, never linked: it owns no headers.
LIBRARY_KINDS = {"STATIC_LIBRARY", "SHARED_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
# What is linked into the image that links it.
STATIC_KINDS = {"STATIC_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
IMAGE_KINDS = {"EXECUTABLE", "SHARED_LIBRARY", "MODULE_LIBRARY"}


def names(field):
    # A library that a dependency links privately ($<LINK_ONLY:...>) is
    # linked into the program but is not the dependant's to use.
    return [GENERATOR.sub(r"\1", item) for item in field.split(";") if item and not LINK_ONLY.fullmatch(item)]


def all_names(field):
    """Every library linked, including what a dependency links privately."""
    return [GENERATOR.sub(r"\1", LINK_ONLY_NAME.sub(r"\1", item)) for item in field.split(";") if item]


def read_manifest(path):
    targets = {}
    with open(path, encoding="utf-8") as manifest:
        for line in manifest:
            fields = line.rstrip("\n").split("\t")
            name, kind, folder, sources, links, interface = fields[:6]
            targets[name] = {
                "kind": kind,
                "folder": folder,
                "sources": [s for s in sources.split(";") if s],
                "links": names(links),
                "interface": names(interface),
                "linked": all_names(links),
                "passed": all_names(interface),
                "state": len(fields) > 6 and fields[6] == "process-state",
            }
    return targets


def image_contents(image, targets):
    """The libraries linked statically into `image`, and the shared
    libraries that it brings into the process."""
    static, shared = set(), set()
    pending = [link for link in targets[image]["linked"] if link in targets]
    seen = set()
    while pending:
        link = pending.pop()
        if link in seen:
            continue
        seen.add(link)
        kind = targets[link]["kind"]
        if kind in STATIC_KINDS:
            static.add(link)
        elif kind == "SHARED_LIBRARY":
            shared.add(link)
        else:
            continue  # a module is loaded, not linked
        pending.extend(l for l in targets[link]["passed"] if l in targets)
    return static, shared


def state_copies(targets):
    """Each program that would hold a process-state library more than once."""
    contents = {name: image_contents(name, targets) for name, t in targets.items() if t["kind"] in IMAGE_KINDS}
    modules = [name for name, t in targets.items() if t["kind"] == "MODULE_LIBRARY"]
    faults = []
    for program in sorted(name for name, t in targets.items() if t["kind"] == "EXECUTABLE"):
        images, pending = set(), [program, *modules]
        while pending:
            image = pending.pop()
            if image not in images:
                images.add(image)
                pending.extend(contents[image][1])
        for state in sorted(name for name, t in targets.items() if t["state"]):
            holders = sorted(image for image in images if image == state or state in contents[image][0])
            if len(holders) > 1:
                faults.append(f"{program}: process state {state} would exist {len(holders)} times, "
                              f"in {', '.join(holders)}; link it as one shared library")
    return faults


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
        own = {os.path.dirname(os.path.normpath(os.path.join(target["folder"], s)))
               for s in target["sources"] if not os.path.isabs(s)}
        allowed = {target["folder"]} | own | {targets[t]["folder"] for t in closure(name, targets)}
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
    copies = state_copies(targets)
    for fault in sorted(set(faults)) + copies:
        print(fault)
    print(f"layering: {len(targets)} targets checked, {len(set(faults))} includes across layers, "
          f"{len(copies)} programs with process state twice")
    return 1 if faults or copies else 0


if __name__ == "__main__":
    sys.exit(main())
