"""An NV zip for the engine's tests: the product script named like the
archive, and the field table in a module of a subfolder it imports.
    make_nv_zip.py OUT.zip"""
import os
import sys
import zipfile

out = sys.argv[1]
stem = os.path.splitext(os.path.basename(out))[0]
with zipfile.ZipFile(out, "w") as archive:
    archive.writestr(stem + ".py", "from PIMO_PYTHON import *\n"
                     "from tables.fields import F\n"
                     "def HandleNVItemDownload(key, value):\n"
                     "    WriteNVItem(key, value, *F[key])\n"
                     "def HandleNVItemUpload(key):\n"
                     "    return ReadNVItem(key, *F[key])\n")
    archive.writestr("tables/", "")
    archive.writestr("tables/fields.py", "F = {'C0': (450, 0, 4, 5, 4), 'C1': (451, 0, 2, 2, 4)}\n")
