"""Decodes an NV backup (ZRN) file with olefile, an outside reader, by the
documented layouts alone, for the frame's tests. Prints one line per thing
found, sorted; every departure from the layouts is printed as an "error"
line.

  version <three words>
  configuration <model storage>/<configuration>
  item <item> <index> <length word> <hex of the 128 data bytes>
  mobile <esn hex> <model> <nv major> <nv minor> <hex text> <hex text>
  featuremask <length> <hex>
  roaming <nam> <hex>
  dialingplan <hex> / carrierbranding <hex>
  efsfile <entry> <hex path> <hex content>
  efsbackup <stream name> <attribute mask hex> <buffering> <cleanup> <date> <hex path> <hex content>
"""
import re
import struct
import sys

import olefile

DECIMAL8 = re.compile(r"^\d{8}$")
HEX8 = re.compile(r"^[0-9A-F]{8}$")


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    lines = []

    def error(text):
        lines.append("error " + text)

    def read(path):
        return ole.openstream(path).read()

    root = ole.root
    for kid in root.kids:
        if kid.entry_type == olefile.STGTY_STREAM:
            if kid.name != "File_Version":
                error("unexpected root stream " + kid.name)
                continue
            version = read([kid.name])
            if len(version) != 6:
                error("File_Version is %d bytes" % len(version))
                continue
            lines.append("version %d %d %d" % struct.unpack("<3H", version))
        elif not DECIMAL8.match(kid.name):
            error("model storage named " + kid.name)
        else:
            for config in kid.kids:
                if config.entry_type != olefile.STGTY_STORAGE:
                    error("stream in a model storage")
                    continue
                lines.append("configuration %s/%s" % (kid.name, config.name))
                decode_configuration(config, [kid.name, config.name], read, lines, error)
    if not any(line.startswith("version ") for line in lines):
        error("no File_Version")
    for line in sorted(lines):
        print(line)


def decode_configuration(config, base, read, lines, error):
    for element in config.kids:
        name = element.name
        path = base + [name]
        if element.entry_type == olefile.STGTY_STORAGE:
            if DECIMAL8.match(name):
                decode_item(element, path, read, lines, error)
            elif name == "EFS_FILES":
                decode_efs_files(element, path, read, lines, error)
            elif name == "EFS_Backup":
                decode_efs_backup(element, path, read, lines, error)
            else:
                error("unexpected storage " + name)
            continue
        data = read(path)
        if name == "Mobile_Property_Info":
            esn, model, major, minor = struct.unpack_from("<IHBB", data)
            at = 8
            texts = []
            for _ in range(2):
                (length,) = struct.unpack_from("<H", data, at)
                texts.append(data[at + 2:at + 2 + length])
                at += 2 + length
            if at != len(data):
                error("Mobile_Property_Info has %d bytes over" % (len(data) - at))
            lines.append("mobile %08x %d %d %d %s %s" % (esn, model, major, minor, texts[0].hex(), texts[1].hex()))
        elif name == "Feature_Mask":
            (length,) = struct.unpack_from("<H", data)
            if len(data) != 2 + length:
                error("Feature_Mask length word %d in %d bytes" % (length, len(data)))
            lines.append("featuremask %d %s" % (length, data[2:].hex()))
        elif name.startswith("Roaming_List_") and DECIMAL8.match(name[len("Roaming_List_"):]):
            lines.append("roaming %d %s" % (int(name[len("Roaming_List_"):]), data.hex()))
        elif name == "DialingPlan":
            lines.append("dialingplan " + data.hex())
        elif name == "CarrierBranding":
            lines.append("carrierbranding " + data.hex())
        else:
            error("unexpected stream " + name)


def decode_item(storage, path, read, lines, error):
    for record in storage.kids:
        if record.entry_type != olefile.STGTY_STREAM or not DECIMAL8.match(record.name):
            error("item %s holds %s" % (storage.name, record.name))
            continue
        data = read(path + [record.name])
        if len(data) != 134:
            error("record %s/%s is %d bytes" % (storage.name, record.name, len(data)))
            continue
        item, index, length = struct.unpack_from("<3H", data)
        if item != int(storage.name) or index != int(record.name):
            error("record %s/%s says item %d index %d" % (storage.name, record.name, item, index))
        lines.append("item %d %d %d %s" % (item, index, length, data[6:].hex()))


def decode_efs_files(storage, path, read, lines, error):
    for entry in storage.kids:
        if not re.match(r"^EFS_\d{8}$", entry.name):
            error("EFS_FILES holds " + entry.name)
            continue
        data = read(path + [entry.name])
        (length,) = struct.unpack_from("<H", data)
        if length > 259:
            error("EFS entry path of %d bytes" % length)
        lines.append("efsfile %d %s %s" % (int(entry.name[4:]), data[2:2 + length].hex(), data[2 + length:].hex()))


def decode_efs_backup(storage, path, read, lines, error):
    parts = {kid.name: kid for kid in storage.kids}
    if sorted(parts) != ["EFS_Data", "EFS_Dir"]:
        error("EFS_Backup holds " + ",".join(sorted(parts)))
        return
    directory = {kid.name for kid in parts["EFS_Dir"].kids}
    data = {kid.name for kid in parts["EFS_Data"].kids}
    if directory != data:
        error("EFS_Dir and EFS_Data name different files")
    for name in sorted(directory & data):
        if not HEX8.match(name):
            error("EFS backup stream named " + name)
        entry = read(path + ["EFS_Dir", name])
        mask, buffering, cleanup, date = struct.unpack_from("<HBBI", entry)
        if len(entry) - 8 > 259:
            error("EFS backup path of %d bytes" % (len(entry) - 8))
        content = read(path + ["EFS_Data", name])
        lines.append("efsbackup %s %x %d %d %d %s %s" % (name, mask, buffering, cleanup, date, entry[8:].hex(), content.hex()))


main()
