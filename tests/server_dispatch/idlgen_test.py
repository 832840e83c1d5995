#!/usr/bin/env python3
"""The generator rejects IDL outside its subset with the file and line of the fault."""
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "tools", "idlgen", "idlgen.py")

HEADER = """
[object, uuid(%s), dual, oleautomation, pointer_default(unique)]
interface IA : IDispatch
{
"""
FOOTER = """
};
[uuid(00000000-0000-0000-0000-0000000000aa), version(1.0)]
library lib
{
    [uuid(00000000-0000-0000-0000-0000000000bb), progid("lib.A.1"), vi_progid("lib.A")] coclass A { [default] interface IA; };
};
"""
GUID_A = "00000000-0000-0000-0000-000000000001"


def idl(members, guid=GUID_A, extra=""):
    return extra + HEADER % guid + members + FOOTER


class GeneratorErrors(unittest.TestCase):
    def run_generator(self, text, fragments=None):
        with tempfile.TemporaryDirectory() as d:
            root = os.path.join(d, "root.idl")
            with open(root, "w") as f:
                f.write(text)
            for name, body in (fragments or {}).items():
                with open(os.path.join(d, name), "w") as f:
                    f.write(body)
            p = subprocess.run([sys.executable, GENERATOR, root, "--out-dir", os.path.join(d, "out")],
                               capture_output=True, text=True)
            return p.returncode, p.stderr, os.listdir(os.path.join(d, "out")) if p.returncode == 0 else []

    def test_valid_input_generates_four_files(self):
        code, err, files = self.run_generator(idl("[propget, id(1)] HRESULT X([out, retval] long* pVal);"))
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(files), ["root.h", "root_classes.h", "root_dispatch.cpp", "root_i.cpp"])

    def test_errors(self):
        cases = [
            ("[id(1)] HRESULT X([in] long a);\n[id(1)] HRESULT Y([in] long b);", "id(1) is used twice", 6),
            ("[propget, id(1)] HRESULT X([out, retval] long* p);\n[id(1)] HRESULT Y();", "names a method and a property", 6),
            ("[id(1)] HRESULT X([in] struct_t a);", "outside the IDL subset", 5),
            ("[id(1)] HRESULT X([out, retval] long* p, [in] long a);", "is not the last one", 5),
            ("[id(1)] long X();", "every method returns HRESULT", 5),
            ("HRESULT X();", "has no id()", 5),
            ("[id(1)] HRESULT X([out] void** p);", "void pointers", 5),
            ("[id(1)] HRESULT X([in] long a, [in] long A);", "repeats a parameter name", 5),
            ("[propput, id(1)] HRESULT X([out] long* a);", "[in] parameters only", 5),
            ("[id(1)] HRESULT X([in] BSTR* a, [in, out] IUnknown** b);", "[in, out] interface pointers", 5),
            ("[id(1)] HRESULT get_X();\n[propget, id(2)] HRESULT X([out, retval] long* p);", "names two DISPIDs", 3),
        ]
        for members, message, line in cases:
            with self.subTest(message=message):
                code, err, _ = self.run_generator(idl(members))
                self.assertEqual(code, 1)
                self.assertIn(message, err)
                self.assertIn(f"root.idl:{line}:", err)

    def test_include_and_structure_errors(self):
        code, err, _ = self.run_generator(idl("", extra='#include "missing.idl"\n'))
        self.assertIn("cannot find include file missing.idl", err)
        code, err, _ = self.run_generator(idl("", extra="#define X 1\n"))
        self.assertIn("#define is not supported", err)
        code, err, _ = self.run_generator(idl("", extra='#include "frag.idl"\n'), {"frag.idl": "typedef long T;\n"})
        self.assertIn("frag.idl:1:", err)
        self.assertIn("outside the IDL subset", err)
        code, err, _ = self.run_generator(idl("", guid="00000000-0000-0000-0000-0000000000aa"))
        self.assertIn("has the uuid of lib", err)
        for attr, text in (("progid", ', progid("lib.A.1")'), ("vi_progid", ', vi_progid("lib.A")')):
            with self.subTest(missing=attr):
                code, err, _ = self.run_generator(idl("").replace(text, ""))
                self.assertEqual(code, 1)
                self.assertIn(f"coclass A has no {attr}", err)
                self.assertIn("root.idl:", err)


if __name__ == "__main__":
    unittest.main(verbosity=1)
