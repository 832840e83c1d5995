"""Writes <name>_classes.h: the class table's rows, one per coclass of the library in
IDL order (vt::idl::<library>_classes). Every coclass carries its registration names
as attributes, progid("...") and vi_progid("..."); one without them stops the
build. The module's hand-written part adds only the creation function of each
class that is built (server/class_table.cpp)."""

from __future__ import annotations

from cxx import attr_string, banner, cxx_string
from reader import IdlError


def class_table(a) -> str:
    lib = a.model.library
    rows = []
    for co in a.model.coclasses:
        names = {}
        for attr in ("progid", "vi_progid"):
            names[attr] = attr_string(co.attrs, attr)
            if not names[attr]:
                raise IdlError(f"{co.where}: coclass {co.name} has no {attr}(\"...\"): the class table needs it")
        aggregatable = "true" if "aggregatable" in co.attrs else "false"
        rows.append(f"    {{&{co.name}::clsid, \"C{co.name}\", W({cxx_string(names['vi_progid'])}), "
                    f"W({cxx_string(names['progid'])}), {aggregatable}}},")
    out = [banner(a), "#pragma once", "", f'#include "{a.include_path}"', ""]
    out.append("namespace vt::idl {")
    out.append(f"// Every coclass of {lib.name}, in IDL order: CLSID, class name, ProgIDs, aggregation.")
    out.append(f"inline constexpr ::vt::com::class_row {lib.name}_classes[] = {{")
    out.extend(rows)
    out.append("};")
    out.append("}  // namespace vt::idl")
    out.append("")
    return "\n".join(out)
