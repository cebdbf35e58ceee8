"""The generator refuses what it cannot marshal, naming the file and the
line, and writes the same files for the same input."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "vemo_idl.py")
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
STANDARD = os.path.join(ROOT, "com", "rpc", "standard.idl")

HEADER = textwrap.dedent("""\
    import "oaidl.idl";
    [object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D20)]
    interface IGood : IUnknown
    {
        HRESULT Fine([in] long value);
    };
""")


def run(text, name="case.idl"):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        result = subprocess.run(
            [sys.executable, GENERATOR, "--source-root", folder, "--output-dir", os.path.join(folder, "out"),
             "--standard", STANDARD, path],
            capture_output=True, text=True)
        outputs = {}
        for base, _, files in os.walk(os.path.join(folder, "out")):
            for file in files:
                with open(os.path.join(base, file), encoding="utf-8") as handle:
                    outputs[file] = handle.read()
        return result, path, outputs


class RefusalTest(unittest.TestCase):
    # (what, the line that is wrong, the text the error must contain)
    CASES = [
        ("an unknown attribute", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D21), bogus] interface IBad : IUnknown { HRESULT A(); };',
         "attribute 'bogus' is not supported"),
        ("a preprocessor line", "#include <x.h>", "preprocessor directives are not supported"),
        ("a union", "typedef union { long a; } U;", "unions are not supported"),
        ("UTF-16 text", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D22)] interface IBad : IUnknown { HRESULT A([in] wchar_t c); };',
         "UTF-16"),
        ("a size naming nothing", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D23)] interface IBad : IUnknown { HRESULT A([in, size_is(n)] long* p); };',
         "'n', which is not a parameter"),
        ("an [out] value", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D24)] interface IBad : IUnknown { HRESULT A([out] long v); };',
         "[out] parameters must be pointers"),
        ("an interface without uuid", "[object] interface IBad : IUnknown { HRESULT A(); };", "has no uuid"),
        ("a method that returns no HRESULT", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D25)] interface IBad : IUnknown { long A(); };',
         "must return HRESULT"),
        ("length_is alone", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D26)] interface IBad : IUnknown { HRESULT A([in] long n, [in, length_is(n)] long* p); };',
         "length_is needs size_is"),
        ("an unknown type", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D27)] interface IBad : IUnknown { HRESULT A([in] Mystery m); };',
         "unknown type 'Mystery'"),
        ("a missing import", 'import "nowhere.idl";', "cannot find imported file 'nowhere.idl'"),
        ("call_as of a plain method", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D28)] interface IBad : IUnknown { HRESULT A(); [call_as(A)] HRESULT B(); };',
         "'A' named by call_as must be [local]"),
        ("iid_is on [in]", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D29)] interface IBad : IUnknown { HRESULT A([in] REFIID r, [in, iid_is(r)] IUnknown* p); };',
         "iid_is is supported on [out] parameters only"),
        ("[in, out] texts in an array", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D2A)] interface IBad : IUnknown { HRESULT A([in] long n, [in, out, size_is(n)] BSTR* p); };',
         "[in, out] arrays of strings"),
        ("a size known only after the call", '[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D2B)] interface IBad : IUnknown { HRESULT A([out] long* n, [out, size_is(*n)] long* p); };',
         "must be known before the call"),
        ("a record field that cannot travel", "typedef struct { void* p; } R;", "field 'p'"),
        ("an unclosed comment", "/* never closed", "comment is not closed"),
    ]

    def test_each_refusal_names_the_file_and_the_line(self):
        for what, bad, message in self.CASES:
            with self.subTest(what):
                result, path, outputs = run(HEADER + "\n\n" + bad + "\n")
                self.assertEqual(result.returncode, 1, result.stderr)
                line = HEADER.count("\n") + 3
                self.assertIn(f"{path}:{line}: error:", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(outputs, {}, "nothing is written for a refused file")


class GenerationTest(unittest.TestCase):
    def test_the_same_input_gives_the_same_files(self):
        first = run(HEADER)
        second = run(HEADER)
        self.assertEqual(first[0].returncode, 0, first[0].stderr)
        self.assertEqual(first[2], second[2])
        self.assertEqual(sorted(first[2]), ["case.h", "case_marshal.cpp", "case_marshal.h"])
        self.assertIn('VEMO_DEFINE_IID(IGood, "5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D20");', first[2]["case.h"])


if __name__ == "__main__":
    unittest.main()
