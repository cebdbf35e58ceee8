"""The generator refuses what it cannot marshal, naming the file and the
line, writes the same files for the same input, and writes the dispatch
table of each dual interface."""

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


DUAL = "[object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D30), dual] interface IDual : IDispatch { "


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
        ("a dual member without id", DUAL + "HRESULT A(); };", "member 'A' of dual interface 'IDual' needs an id"),
        ("a dual member taking a VARIANT", DUAL + "[id(1)] HRESULT A([in] VARIANT v); };",
         "parameter 'v' cannot travel through IDispatch"),
        ("a dual member taking an interface of its own", DUAL + "[id(1)] HRESULT A([in] IDual* p); };",
         "parameter 'p' cannot travel through IDispatch"),
        ("an [in, out] dual value", DUAL + "[id(1)] HRESULT A([in, out] long* v); };", "[in, out] values"),
        ("two members on one id", DUAL + "[id(1)] HRESULT A(); [id(1)] HRESULT B(); };",
         "dispatch id 1 of 'B' is taken by 'A'"),
        ("one name on two ids", DUAL + "[propget, id(1)] HRESULT A([out, retval] long* v); "
         "[propput, id(2)] HRESULT A([in] long v); };", "'A' has two dispatch ids"),
        ("a property read with an index", DUAL + "[propget, id(1)] HRESULT A([in] long i, [out, retval] long* v); };",
         "a property read returns one value and takes none"),
        ("several [out] values beside an [in] value", DUAL + "[id(1)] HRESULT A([in] long i, [out] long* a, "
         "[out] long* b); };", "several [out] values must be numbers, with no [in] value"),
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


class DispatchTableTest(unittest.TestCase):
    IDL = HEADER + textwrap.dedent("""\
        typedef enum mood { calm = 0, cross = 1 } mood;
        [object, uuid(5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D31), dual]
        interface ITable : IDispatch
        {
            [id(3)] HRESULT Go([in] short count, [in] BSTR name, [in] IUnknown* with, [out, retval] mood* result);
            [propget, id(7)] HRESULT Level([out, retval] long* value);
            [propput, id(7)] HRESULT Level([in] long value);
            [id(8)] HRESULT Pair([out] long* first, [out] unsigned short* second);
        };
    """)

    def test_each_member_is_a_row_with_its_id_kind_and_parameters(self):
        result, _, outputs = run(self.IDL)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = outputs["case.h"]
        self.assertIn('#include "com/dispatch_member.h"', header)
        constants = [line for line in header.splitlines() if line.startswith("inline constexpr DISPID")]
        self.assertEqual(constants, ["inline constexpr DISPID DISPID_ITable_Go = 3;",
                                     "inline constexpr DISPID DISPID_ITable_Level = 7;",
                                     "inline constexpr DISPID DISPID_ITable_Pair = 8;"])
        rows = [line.strip() for line in header.splitlines() if line.strip().startswith('{"')]
        self.assertEqual(rows, [
            '{"Go", DISPID_ITable_Go, DispatchKind::Method, 4, {{{DispatchType::Long, false}, '
            '{DispatchType::Text, false}, {DispatchType::Unknown, false}, {DispatchType::Long, true}}}, &Go},',
            '{"Level", DISPID_ITable_Level, DispatchKind::PropertyGet, 1, {{{DispatchType::Long, true}}}, '
            '&get_Level},',
            '{"Level", DISPID_ITable_Level, DispatchKind::PropertyPut, 1, {{{DispatchType::Long, false}}}, '
            '&put_Level},',
            '{"Pair", DISPID_ITable_Pair, DispatchKind::Method, 2, {{{DispatchType::Long, true}, '
            '{DispatchType::Long, true}}}, &Pair},',
        ])
        self.assertIn("std::array<DispatchMember<Interface>, 4> members", header)
        # Each call converts to the member's own types and hands [out] values to the frame.
        self.assertIn("const HRESULT hr = object.Go(static_cast<SHORT>(frame.longIn(0)), frame.textIn(1), "
                      "frame.unknownIn(2), &value3);", header)
        self.assertIn("frame.setLong(3, static_cast<LONG>(value3));", header)
        self.assertIn("return object.put_Level(frame.longIn(0));", header)

    def test_an_interface_that_is_not_dual_has_no_table(self):
        result, _, outputs = run(HEADER)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("dispatch_member.h", outputs["case.h"])
        self.assertNotIn("DispatchTable", outputs["case.h"])


class RecordTest(unittest.TestCase):
    IDL = HEADER + textwrap.dedent("""\
        typedef struct stNamed { BSTR Name; long Count; BSTR Label; } stNamed;
        typedef struct stPlain { long Count; short Flags; } stPlain;
    """)

    def test_a_record_with_texts_frees_exactly_its_texts(self):
        result, _, outputs = run(self.IDL)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = outputs["case.h"]
        self.assertIn("inline void freeTexts(stNamed& record)", header)
        self.assertIn("BSTR* const texts[] = {&record.Name, &record.Label};", header)
        self.assertNotIn("freeTexts(stPlain", header)


if __name__ == "__main__":
    unittest.main()
