"""The library's tables of its interfaces and coclasses (vt::idl::<library>_interfaces,
_coclasses), which the dispatch tables and the checks read; written into
<name>_dispatch.cpp, so that a client linking only the GUID definitions needs neither."""

from __future__ import annotations

from cxx import attr_string, cxx_string


def type_tables(a) -> list[str]:
    lib = a.model.library
    out = ["namespace vt::idl {"]
    out.append(f"const ::vt::com::interface_entry {lib.name}_interfaces[{len(a.order)}] = {{")
    for itf in a.order:
        dispatch = f"&dispatch_{itf.name}" if a.is_dual(itf) else "nullptr"
        hidden = "true" if "hidden" in itf.attrs else "false"
        out.append(f'    {{"{itf.name}", &IID_{itf.name}, "{itf.base}", {dispatch}, {len(itf.methods)}, {hidden}}},')
    out.append("};")
    out.append(f"const ::vt::com::coclass_entry {lib.name}_coclasses[{max(1, len(a.model.coclasses))}] = {{")
    for co in a.model.coclasses:
        default = next(n for n, attrs, _ in co.interfaces if "default" in attrs and "source" not in attrs)
        source = next((n for n, attrs, _ in co.interfaces if "source" in attrs), None)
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
    return out
