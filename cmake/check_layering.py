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
It checks the direction of the layers by folder: every link, build tool
and #include between two source folders must be an edge of the table
LAYERS below, the table has no cycle, and neither has the folder graph
the build makes; in a build that holds every target, each edge of the
table must be one that some link, build tool or #include makes, so the
table says exactly what the code does. Tests folders (a path with a
"tests" part) stand above everything: they may use any folder, and no
other folder may use them.

And it keeps each component README's "Uses: a, b. Used by: c, d." line,
in its Purpose section, true to the same folder graph: Uses names the
folders whose libraries its targets link, whose build tools they run or
whose headers its files include; Used by the folders outside tests/ that
use it so (for a tests folder, every folder); "none" is an empty list.
And it keeps the wire layouts in protocol/: outside it (and sim/,
com/storage/, platform/) and tests, no byte assembled by shifting a
subscript, no NV command by its number, no NV record size of its own.
And it keeps the operating system behind platform/: outside platform/,
sim/ (which plays a device) and tests, no file includes a system header
of the operating system (<unistd.h>, <fcntl.h>, <sys/...>, ...) unless
OS_HEADER_ALLOWED names it with its reason.
Prints each fault and exits 1.
  check_layering.py MANIFEST SOURCE_ROOT [--layers FILE] [--write-readmes | --no-readmes]
--write-readmes puts the build's line into each README whose line is untrue;
--no-readmes marks a build that leaves targets out: it leaves out the README
lines and the table's unused edges, which only the whole build can judge.
FILE replaces LAYERS, one row a line: "folder: used-folder ..."."""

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
USES_LINE = re.compile(r"^Uses: (.+)\. Used by: (.+)\.$")

# The folders each source folder may use (link, run as a build tool, or
# #include), from the bottom up, and no more: in the whole build every edge
# is one that some code makes, so a new edge is a design decision taken
# here, where a reader sees the layers whole, and a dropped use drops its
# edge. What touches the system rests on platform/; the wire's codes and
# bounded readers (protocol/) and the AHDLC codec (ahdlc/) rest on nothing,
# below everything that speaks to phones; the client stack is client/core <-
# client/server <- client/viaserver <- client/sarn; controls use ui, never
# the reverse; the simulated phone uses platform/ alone, so it stays an
# independent peer. Each edge that the folders' roles do not explain says
# why it exists.
BACKUP, IMAGE = "agents/download/backup", "agents/download/image"
LAYERS = {
    "platform": [],
    "platform/registry": ["platform"],
    "platform/named": ["platform"],
    # The port map (the system's serial device map) is a key of the settings store.
    "platform/serial": ["platform", "platform/registry"],
    "ahdlc": [],
    "protocol": [],
    # The secret items are found in a packet as it is framed on the wire.
    "secrets": ["ahdlc", "protocol"],
    "tools": [],
    "tools/idl": [],
    # Class registration and activation live in the settings store.
    "com": ["platform", "platform/registry"],
    "com/storage": ["com", "platform"],
    # The standard interfaces' marshalling is generated from com/rpc/standard.idl.
    "com/rpc": ["com", "platform", "platform/registry", "tools/idl"],
    # The generated headers include the standard interfaces' (com/rpc); the
    # proxies and stubs run on the remote-call runtime.
    "interfaces": ["com", "com/rpc", "tools/idl"],
    # The interface headers include the standard interfaces' generated header (com/rpc).
    "component": ["com", "com/rpc", "interfaces", "platform"],
    "ui": ["platform"],
    "controls/server": ["com", "interfaces", "platform", "ui"],
    "controls/lists": ["com", "controls/server", "interfaces", "ui"],
    # The port list follows the port map and discovery; "don't warn" choices are settings.
    "controls/ports": ["com", "controls/lists", "controls/server", "interfaces", "platform", "platform/registry",
        "platform/serial", "ui"],
    "controls/tools": ["com", "interfaces", "platform"],
    # The recent servers are kept in the settings store, under the remote calls' hosts key.
    "controls/composite": ["com", "com/rpc", "controls/lists", "controls/ports", "controls/server", "interfaces", "platform",
        "platform/registry", "ui"],
    "controls/vobbin": ["com", "controls/composite", "controls/lists", "controls/ports", "controls/tools"],
    # The container program reaches the phone server, for its controls, over remote calls.
    "controls/host": ["com", "com/rpc", "controls/lists", "controls/server", "interfaces", "platform", "ui"],
    IMAGE: ["platform", "protocol"],
    # A backup file is a compound file.
    BACKUP: ["com", "com/storage", "platform", "protocol"],
    # The EFS configuration goes into backup files and phone images.
    "agents/download/efscfg": [BACKUP, IMAGE, "platform"],
    # The size limit of an unpacked bundle is a setting.
    "agents/download/archive": ["platform", "platform/registry"],
    "agents/download/operations": [BACKUP, IMAGE, "com", "com/storage", "platform", "platform/registry", "protocol"],
    "phone/prl": ["protocol"],
    # The EFS backup object copies folders into a backup file's EFS storage; the
    # raw NAND image is a phone image; a caller's file names are checked against
    # the calling user (com/rpc).
    "phone/efs": [BACKUP, IMAGE, "com", "com/rpc", "interfaces", "platform", "platform/registry", "protocol"],
    # The module links the phone-image and backup-file libraries for its EFS module and backup object.
    "phone": [BACKUP, IMAGE, "com", "component", "interfaces", "phone/efs", "phone/prl", "platform",
              "platform/registry", "protocol"],
    # The diagnostic packets' secret bytes are left out of the trace.
    "port": ["ahdlc", "com", "component", "interfaces", "platform", "platform/registry", "platform/serial",
             "protocol", "secrets"],
    # The task window and tray are ui models; the port configuration follows the port map.
    "server": ["com", "com/rpc", "component", "interfaces", "platform", "platform/registry", "platform/serial",
               "ui"],
    # vemo-phones reaches the agent in the server program over remote calls,
    # and says the server is not registered in the front ends' words.
    "agents/config": ["com", "com/rpc", "component", "interfaces", "platform", "platform/serial"],
    "agents/download/agent": [BACKUP, "agents/download/archive", "agents/download/efscfg", IMAGE, "agents/download/operations", "com",
                              "com/rpc", "com/storage", "component", "interfaces", "platform",
                              "platform/registry", "protocol"],
    "agents/serviceprog": ["com", "component", "interfaces", "platform", "protocol"],
    # The direct road's text log leaves the secret bytes out.
    "client/core": ["ahdlc", "platform", "platform/serial", "protocol", "secrets"],
    "client/server": ["client/core", "com", "com/rpc", "interfaces", "platform", "protocol"],
    # Phone storages are backup files.
    "client/viaserver": [BACKUP, "client/core", "client/server", "com", "com/rpc", "com/storage", "interfaces",
                         "platform", "platform/registry", "platform/serial", "protocol"],
    "client/sarn": ["client/core", "client/server", "client/viaserver", "platform"],
    # The NV image reader and writer use the AHDLC codec's CRC; ZRN extras and voice data are backup-file storages.
    "models/framework": ["ahdlc", BACKUP, "com", "com/storage", "interfaces", "platform", "protocol"],
    # The NV-group stand-ins: reached by the models only by class id; they read
    # and write backup files; the interface headers include the standard
    # interfaces' generated header (com/rpc).
    "models/groups": [BACKUP, "com", "com/rpc", "interfaces", "models/framework", "platform", "platform/registry", "protocol"],
    "models/set1": ["models/framework"],
    "models/set2": ["models/framework"],
    # The module serves the classes of both sets, so neither set reaches the other.
    "models/tarrow": ["com", "models/framework", "models/set1", "models/set2"],
    # The download status texts each program shows are columns of the download
    # agent's one table of its codes (vemo_download_status, constant data); the
    # engine reaches the phone through the client library's C functions.
    # NV records and their files, which the engine and the front ends share so
    # that neither program reaches into the other; the item transfers call
    # the client library's C functions.
    "nvfile": ["client/sarn", "platform", "protocol"],
    "pimo/engine": ["agents/download/operations", "client/sarn", "nvfile", "platform", "platform/registry", "protocol"],
    # The script engine unpacks NV and EFS zip archives with the one safe extractor.
    "pimo/engine/script": ["agents/download/archive", "nvfile", "pimo/engine", "platform", "protocol"],
    "pimo/engine/interface": ["client/sarn", "pimo/engine", "pimo/engine/script", "platform"],
    # The table of running instances is a named shared block.
    "pimo/frontend": ["pimo/engine", "pimo/engine/interface", "platform", "platform/named", "platform/registry",
                      "platform/serial", "ui"],
    # The shared dialog classes (blinking label, resizable dialog) are ui models;
    # the download status texts a column of the agent's table, as the engine's.
    "frontends/common": ["agents/download/operations", "client/sarn", "nvfile", "platform", "platform/serial",
                         "protocol", "ui"],
    # The table of running instances is a named shared block.
    "frontends/update": ["client/sarn", "frontends/common", "platform", "platform/named", "platform/registry",
                         "platform/serial", "ui"],
    "frontends/restore": ["client/sarn", "frontends/common", "platform", "platform/serial", "protocol", "ui"],
    "sim": ["platform", "platform/serial"],
}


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
                "tools": [t for t in fields[7].split(";") if t] if len(fields) > 7 else [],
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


def is_tests(folder):
    return "tests" in folder.split("/")


# The operating system's own headers, as against the C and C++ libraries'.
OS_HEADER = re.compile(
    r"^\s*#\s*include\s+<((?:sys|linux|netinet|arpa|net)/[^>]+|(?:unistd|fcntl|dirent|poll|termios|signal|pthread"
    r"|dlfcn|spawn|pwd|grp|netdb|sched|semaphore|syslog|mqueue|utime|ftw|ifaddrs)\.h)>",
    re.MULTILINE)
OS_FOLDERS = {"platform", "sim"}
# The few files outside those folders that reach the operating system
# themselves, each with its reason. A new entry is a design decision.
OS_HEADER_ALLOWED = {
    # The remote-call transport's own event loop: epoll, eventfd and socket
    # readiness under the RPC library's event port.
    "com/rpc/reactor.cpp": "the remote-call transport's event loop",
    "com/rpc/reactor.h": "the remote-call transport's event loop",
    # A fatal-signal handler may call only async-signal-safe functions.
    "component/crash_report.cpp": "a fatal-signal handler",
    # Unpacks a bundle through descriptors of its own folder (openat,
    # mkdirat, never following a link): that is the confinement itself.
    "agents/download/archive/CBundleArchive.cpp": "archive extraction confined by descriptors",
    # Still to move behind platform/: files whose calls want verbs platform/
    # does not have yet (a child started and waited for in a folder of its
    # own, the process's scheduling priority, a file read up to a limit, an
    # append log kept open, an empty-folder removal, the caller's ids).
    "server/task_loop.cpp": "to move: a tool started in its own folder and waited for (posix_spawn, waitpid)",
    "server/vemo_server_main.cpp": "to move: the server raising its own scheduling priority",
    "port/COrvelSerialPort.cpp": "to move: the process's scheduling priority in the port's trace",
    "client/server/efs_local_files.cpp": "to move: reading a file up to a limit",
    "com/rpc/runtime.h": "to move: the caller's user, group and process ids",
    "component/CTraceLog.cpp": "to move: the trace file kept open for appending",
    "controls/host/control_host.cpp": "to move: reading standard input as it becomes ready",
    "pimo/engine/logger.cpp": "to move: the log kept open for appending, and its size",
    "pimo/engine/script/PimoEfs.cpp": "to move: private unpack folders and removing empty ones",
}


def os_header_faults(root, paths, allowed=OS_HEADER_ALLOWED):
    """A fault for each operating-system header that a file of `paths`
    outside platform/, sim/ and tests includes, unless `allowed` names the
    file; and for each named file that includes none any more."""
    faults = []
    for path in sorted(paths):
        relative = os.path.relpath(path, root).replace(os.sep, "/")
        if relative.split("/")[0] in OS_FOLDERS or is_tests(os.path.dirname(relative)):
            continue
        try:
            with open(path, encoding="utf-8", errors="replace") as source:
                headers = OS_HEADER.findall(source.read())
        except OSError:
            continue
        if relative in allowed:
            if not headers:
                faults.append(f"{relative}: allowed operating-system headers but includes none; "
                              "drop it from OS_HEADER_ALLOWED")
            continue
        for header in headers:
            faults.append(f"{relative} includes <{header}>: the operating system is reached through platform/")
    return faults


def read_layers(path):
    layers = {}
    with open(path, encoding="utf-8") as rows:
        for row in rows:
            if row.strip():
                folder, _, used = row.partition(":")
                layers[folder.strip()] = used.split()
    return layers


def find_cycle(graph):
    """One cycle of `graph` (folder -> folders) as a list, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        path.append(node)
        for next_node in sorted(graph.get(node, ())):
            if state.get(next_node) == "open":
                return path[path.index(next_node):] + [next_node]
            if next_node not in state:
                found = visit(next_node, path)
                if found:
                    return found
        path.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


class Folders:
    """Maps a path to its source folder: the nearest folder (itself or a
    parent) that holds targets, a CMakeLists.txt or a README.md, has a row
    in the table, or is a tests folder."""

    def __init__(self, root, layers, targets):
        self.root, self.cache = root, {}
        self.marked = set(layers) | {target["folder"] for target in targets.values()}

    def of(self, folder):
        if folder not in self.cache:
            found = folder
            while found and found not in self.marked and os.path.basename(found) != "tests" and not any(
                    os.path.isfile(os.path.join(self.root, found, name)) for name in ("CMakeLists.txt", "README.md")):
                found = os.path.dirname(found)
            self.cache[folder] = found
        return self.cache[folder]


def direction_faults(edges, layers):
    """Edges (folder, used folder) -> reason that the table does not allow,
    rows without a place, and cycles in the table or in the build."""
    faults = []
    for row, used in sorted(layers.items()):
        for folder in used:
            if folder not in layers:
                faults.append(f"layering table: {row} may use {folder}, which has no row")
    cycle = find_cycle({row: set(used) for row, used in layers.items()})
    if cycle:
        faults.append(f"layering table: the folders {' -> '.join(cycle)} use each other in a cycle")
    unplaced = set()
    for (folder, used), reason in sorted(edges.items()):
        if is_tests(folder):
            continue
        if folder not in layers:
            unplaced.add(folder)
        elif used not in layers[folder]:
            allowed = ", ".join(sorted(layers[folder])) or "nothing"
            faults.append(f"{folder} uses {used}/ ({reason}), against the layers: {folder}/ may use {allowed}")
    for folder in sorted(unplaced):
        faults.append(f"{folder}: a source folder without a row in the layering table (cmake/check_layering.py)")
    graph = {}
    for folder, used in edges:
        graph.setdefault(folder, set()).add(used)
    cycle = find_cycle(graph)
    if cycle:
        faults.append(f"the folders {' -> '.join(cycle)} use each other in a cycle")
    return faults


def unused_edges(edges, layers):
    """The edges of the table that nothing in the build makes."""
    used = set(edges)
    return [f"layering table: {row} may use {folder}, but no link, build tool or #include of {row}/ does; "
            f"remove the edge" for row, allowed in sorted(layers.items()) for folder in sorted(allowed)
            if (row, folder) not in used]


def purpose_uses_line(path):
    """The Uses line of a README's Purpose section: (uses, used by) or an
    explanation of what is wrong."""
    with open(path, encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    in_purpose = False
    for line in lines:
        if line.startswith("## "):
            in_purpose = line.strip() == "## Purpose"
            continue
        if in_purpose and line.startswith("Uses:"):
            match = USES_LINE.match(line.strip())
            if not match:
                return "its Uses line is not \"Uses: a, b. Used by: c, d.\""

            def folders(text):
                return set() if text == "none" else {f.strip() for f in text.split(",")}

            return folders(match.group(1)), folders(match.group(2))
    return "its Purpose section has no \"Uses: ... Used by: ...\" line"


def write_uses_line(path, line):
    """Puts the build's Uses line into a README's Purpose section: over the
    paragraph that starts with "Uses:", else after the section's first
    paragraph."""
    with open(path, encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    start = next((i for i, text in enumerate(lines) if text.strip() == "## Purpose"), None)
    if start is None:
        return False
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    at = next((i for i in range(start + 1, end) if lines[i].startswith("Uses:")), None)
    if at is not None:
        stop = next((i for i in range(at, end) if not lines[i].strip()), end)
        lines[at:stop] = [line]
    else:
        first = next((i for i in range(start + 1, end) if lines[i].strip()), end)
        stop = next((i for i in range(first, end) if not lines[i].strip()), end)
        lines[stop:stop] = ["", line] if stop == end else [""] + [line]
    with open(path, "w", encoding="utf-8") as readme:
        readme.write("\n".join(lines))
    return True


def readme_faults(root, build, edges, folders, fix=False):
    """Every README.md below the root against the folder graph of the build;
    with fix, a README whose line is untrue gets the build's line instead."""
    faults = []
    for directory, subdirectories, files in os.walk(root):
        # Build trees (the manifest's, the presets' build/, any with a
        # CMakeCache.txt) and other checkouts inside the tree hold no sources.
        subdirectories[:] = sorted(
            d for d in subdirectories
            if not d.startswith(".") and os.path.join(directory, d) != build
            and not (directory == root and d == "build")
            and not any(os.path.exists(os.path.join(directory, d, m)) for m in ("CMakeCache.txt", ".git")))
        if directory == root or "README.md" not in files:
            continue
        folder = os.path.relpath(directory, root)
        uses = {used for user, used in edges if user == folder}
        used_by = {user for user, used in edges if used == folder and (is_tests(folder) or not is_tests(user))}
        written = purpose_uses_line(os.path.join(directory, "README.md"))
        if fix and (isinstance(written, str) or written != (uses, used_by)):
            line = f"Uses: {', '.join(sorted(uses)) or 'none'}. Used by: {', '.join(sorted(used_by)) or 'none'}."
            if write_uses_line(os.path.join(directory, "README.md"), line):
                print(f"{folder}/README.md: Uses line rewritten from the build")
                continue
        if isinstance(written, str):
            faults.append(f"{folder}/README.md: {written}; the build says: "
                          f"Uses: {', '.join(sorted(uses)) or 'none'}. Used by: {', '.join(sorted(used_by)) or 'none'}.")
            continue
        for what, said, built in (("Uses", written[0], uses), ("Used by", written[1], used_by)):
            if said != built:
                parts = [f"{', '.join(sorted(built - said))} missing" if built - said else "",
                         f"{', '.join(sorted(said - built))} not in the build" if said - built else ""]
                faults.append(f"{folder}/README.md: {what}: {'; '.join(p for p in parts if p)}")
    return faults


# The wire layouts live in protocol/ (with its second, deliberate reading in
# sim/, and the storage and platform layers below it): elsewhere a byte
# assembled by shifting a subscript, a bare NV command byte or the NV
# record's size declared again is a second copy of a layout. Comments and
# tests are left out. WIRE_ALLOWED: file -> why it must keep a literal.
WIRE_HOMES = ("protocol", "sim", "com/storage", "platform")
WIRE_ALLOWED = {}
WIRE_RULES = [
    (re.compile(r"\][)}]*\s*<<\s*(?:(?:8|16|24|32|40|48|56)\b|\(\s*8\s*\*)"),
     "assembles bytes by shifts over a subscript (use protocol/byte_io.h)"),
    (re.compile(r"\b0[xX]2[67]\b"), "names an NV command by its number (use protocol/diag_commands.h)"),
    (re.compile(r"(?i)\b\w*nv\w*(?:read|write|command|cmd)\w*\s*=\s*(?:38|39)\s*;"), "names an NV command by its number (use protocol/diag_commands.h)"),
    (re.compile(r"=\s*133\s*;|,\s*133\s*>|\[\s*133\s*\]"), "declares the NV record's size again (use protocol/nv.h)"),
]
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)


def wire_literal_faults(root, paths):
    faults = []
    for path in sorted(paths):
        relative = os.path.relpath(path, root)
        parts = relative.split(os.sep)
        if "tests" in parts or relative in WIRE_ALLOWED or not os.path.isfile(path) \
                or any(relative.startswith(home + os.sep) for home in WIRE_HOMES):
            continue
        with open(path, encoding="utf-8", errors="replace") as file:
            text = COMMENT.sub(lambda m: "\n" * m.group().count("\n"), file.read())
        for number, line in enumerate(text.splitlines(), 1):
            for rule, why in WIRE_RULES:
                if rule.search(line):
                    faults.append(f"{relative}:{number}: {why}")
    return faults


def main():
    arguments = sys.argv[1:]
    layers = LAYERS
    fix = "--write-readmes" in arguments
    if fix:
        arguments.remove("--write-readmes")
    check_readmes = "--no-readmes" not in arguments
    if not check_readmes:
        arguments.remove("--no-readmes")
    if "--layers" in arguments:
        at = arguments.index("--layers")
        layers = read_layers(arguments[at + 1])
        del arguments[at:at + 2]
    manifest, root = arguments[0], os.path.realpath(arguments[1])
    build = os.path.dirname(os.path.realpath(manifest))
    if build == root:
        build = None  # no build tree apart from the sources
    targets = read_manifest(manifest)
    folders = Folders(root, layers, targets)
    owners = {}  # source folder -> its library targets
    for name, target in targets.items():
        if target["kind"] in LIBRARY_KINDS:
            owners.setdefault(target["folder"], set()).add(name)
    edges = {}  # (folder, used folder) -> the first link, tool or #include that makes it
    for name, target in sorted(targets.items()):
        folder = folders.of(target["folder"])
        for link in target["linked"] + target["passed"]:
            if link in targets and folders.of(targets[link]["folder"]) != folder:
                edges.setdefault((folder, folders.of(targets[link]["folder"])), f"{name} links {link}")
        for tool in target["tools"]:
            if folders.of(tool) != folder:
                edges.setdefault((folder, folders.of(tool)), f"{name} is built by {tool}/")
    cache = {}
    faults = []
    sources = set()  # every file of the tree a target compiles or includes
    for name, target in sorted(targets.items()):
        own = {os.path.dirname(os.path.normpath(os.path.join(target["folder"], s)))
               for s in target["sources"] if not os.path.isabs(s)}
        allowed = {target["folder"]} | own | {targets[t]["folder"] for t in closure(name, targets)}
        pending = [os.path.join(root, target["folder"], s) if not os.path.isabs(s) else s for s in target["sources"]]
        visited = set()
        while pending:
            path = os.path.realpath(pending.pop())
            if path in visited or not path.startswith(root + os.sep) or (build and path.startswith(build + os.sep)):
                continue  # generated files live in the build tree
            visited.add(path)
            sources.add(path)
            source_folder = folders.of(os.path.dirname(os.path.relpath(path, root)))
            for included in includes_of(path, cache):
                header = os.path.join(root, included)
                folder = os.path.dirname(included)
                if not os.path.isfile(header):
                    # A header generated into the build tree belongs to the
                    # folder of its source, made yet or not (a source folder
                    # names it); a system header or a sibling file is no edge.
                    generated = build and os.path.isfile(os.path.join(build, included))
                    if folder and (generated or os.path.isdir(os.path.join(root, folder))) \
                            and folders.of(folder) != source_folder:
                        edges.setdefault((source_folder, folders.of(folder)),
                                         f"{os.path.relpath(path, root)} includes \"{included}\"")
                    continue
                if folder in owners and folder not in allowed:
                    faults.append(f"{name}: {os.path.relpath(path, root)} includes \"{included}\", "
                                  f"but {name} links no library of {folder}/ ({', '.join(sorted(owners[folder]))})")
                if folders.of(folder) != source_folder:
                    edges.setdefault((source_folder, folders.of(folder)),
                                     f"{os.path.relpath(path, root)} includes \"{included}\"")
                pending.append(header)
    directions = direction_faults(edges, layers)
    unused = unused_edges(edges, layers) if check_readmes else []
    copies = state_copies(targets)
    readmes = readme_faults(root, build, edges, folders, fix) if check_readmes else []
    wire = wire_literal_faults(root, sources)
    system = os_header_faults(root, sources)
    for fault in sorted(set(faults)) + directions + unused + copies + readmes + wire + system:
        print(fault)
    print(f"layering: {len(targets)} targets checked, {len(set(faults))} includes across layers, "
          f"{len(directions)} against the layers' direction, {len(unused)} allowed edges unused, "
          f"{len(copies)} programs with process state twice, {len(readmes)} README Uses lines untrue, "
          f"{len(wire)} wire literals outside protocol/, {len(system)} operating-system headers outside platform/")
    return 1 if faults or directions or unused or copies or readmes or wire or system else 0


if __name__ == "__main__":
    sys.exit(main())
