"""Writes <name>_i.cpp: the GUID definitions and the lists of every interface and
coclass of the library (vt::idl::<library>_interfaces, _coclasses), which the
dispatch tables and the checks read."""

from __future__ import annotations

from cxx import attr_string, banner, cxx_string


def guids(a) -> str:
    lib = a.model.library
    out = [banner(a), f'#include "{a.include_path}"', ""]
    out.append(f'extern "C" const IID LIBID_{lib.name} = ::vt::idl::{lib.name}_library::libid;')
    for itf in a.order:
        out.append(f'extern "C" const IID IID_{itf.name} = ::vt::com::interface_traits<::{itf.name}>::iid;')
    for co in a.model.coclasses:
        out.append(f'extern "C" const CLSID CLSID_{co.name} = ::vt::idl::{co.name}::clsid;')
    out.append("")
    out.append("namespace vt::idl {")
    out.append(f"const ::vt::com::interface_entry {lib.name}_interfaces[{len(a.order)}] = {{")
    for itf in a.order:
        dispatch = f"&dispatch_{itf.name}" if a.is_dual(itf) else "nullptr"
        hidden = "true" if "hidden" in itf.attrs else "false"
        out.append(f'    {{"{itf.name}", &IID_{itf.name}, "{itf.base}", {dispatch}, {len(itf.methods)}, {hidden}}},')
    out.append("};")
    out.append(f"const ::vt::com::coclass_entry {lib.name}_coclasses[{max(1, len(a.model.coclasses))}] = {{")
    for co in a.model.coclasses:
        default = next(n for n, a, _ in co.interfaces if "default" in a and "source" not in a)
        source = next((n for n, a, _ in co.interfaces if "source" in a), None)
        src = f"&IID_{source}" if source else "nullptr"
        out.append(
            f'    {{"{co.name}", &CLSID_{co.name}, &IID_{default}, {src}, '
            f"{cxx_string(attr_string(co.attrs, 'helpstring'))}, "
            f"{'true' if 'aggregatable' in co.attrs else 'false'}, {'true' if 'hidden' in co.attrs else 'false'}}},"
        )
    if not a.model.coclasses:
        out.append("    {},")
    out.append("};")
    out.append("}  // namespace vt::idl")
    out.append("")
    return "\n".join(out)
