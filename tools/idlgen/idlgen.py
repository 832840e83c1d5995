#!/usr/bin/env python3
"""Generates the C++ side of the object model from its IDL.

Reads the IDL subset of server/interfaces (interfaces, a library block with
coclasses, #include of fragments) and writes into the output folder:

  <name>.h           interface declarations (vtable order = IDL order), the
                     extern "C" IID_/CLSID_/LIBID_ declarations, the traits
                     vt::com::interface_traits<I> (iid, base, name, dispatch),
                     coclass tags vt::idl::<Coclass> and the library tag
  <name>_i.cpp       the GUID definitions (all a client of the object model links)
  <name>_dispatch.cpp one late-binding table per dual interface (every member of
                     the interface including the inherited ones, the names for
                     GetIDsOfNames, a thunk per member for the vtable call), and
                     the library's tables of interfaces and coclasses
  <name>_classes.h   the class table's rows: CLSID, class name, ProgIDs and
                     aggregation of every coclass

The reader (reader.py) and the checks (analysis.py) come first; each output has a
writer of its own (header_writer.py, guids_writer.py, dispatch_writer.py with
type_tables_writer.py, class_table_writer.py).

Python 3 standard library only.
"""

from __future__ import annotations

import argparse
import os
import sys

from analysis import Analysis
from class_table_writer import class_table
from cxx import write_if_changed
from dispatch_writer import dispatch
from guids_writer import guids
from header_writer import header
from reader import IdlError, read


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("idl", help="the root IDL file")
    ap.add_argument("--out-dir", required=True, help="folder of the generated files")
    ap.add_argument("--name", help="base name of the generated files (default: the IDL's)")
    ap.add_argument("--include-prefix", default="", help="include path of the header, e.g. server/interfaces")
    ap.add_argument("-I", dest="include_dirs", action="append", default=[], help="folder searched by #include")
    ap.add_argument("--depfile", help="write a make-style dependency file listing every IDL read")
    args = ap.parse_args(argv)

    name = args.name or os.path.splitext(os.path.basename(args.idl))[0]
    try:
        sources: list[str] = []
        model = read(args.idl, args.include_dirs, sources)
        a = Analysis(model, name, [args.idl])
        a.include_path = f"{args.include_prefix.rstrip('/')}/{name}.h" if args.include_prefix else f"{name}.h"
        a.analyse()
        os.makedirs(args.out_dir, exist_ok=True)
        outputs = {
            f"{name}.h": header(a),
            f"{name}_i.cpp": guids(a),
            f"{name}_dispatch.cpp": dispatch(a),
            f"{name}_classes.h": class_table(a),
        }
    except IdlError as e:
        print(f"idlgen: error: {e}", file=sys.stderr)
        return 1
    for file_name, text in outputs.items():
        write_if_changed(os.path.join(args.out_dir, file_name), text)
    if args.depfile:
        target = os.path.join(args.out_dir, f"{name}.h")
        deps = " ".join(s.replace(" ", "\\ ") for s in sources)
        write_if_changed(args.depfile, f"{target}: {deps}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
