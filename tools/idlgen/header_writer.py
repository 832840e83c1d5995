"""Writes <name>.h: the interface declarations (vtable order = IDL order), the
extern "C" IID_/CLSID_/LIBID_ declarations, the traits vt::com::interface_traits<I>
(iid, base, name, dispatch), the coclass tags vt::idl::<Coclass> and the library tag."""

from __future__ import annotations

from cxx import attr_string, banner, cxx_string, guid_args, guid_literal
from reader import parse_number


def header(a) -> str:
    lib = a.model.library
    out = [banner(a), "#pragma once", "", '#include "platform/win32.h"', '#include "server/com/traits.h"', ""]
    out.append("// ---- interfaces -------------------------------------------------------------")
    for itf in a.order:
        out.append(f"struct {itf.name};")
    out.append("")
    out.append('extern "C" {')
    out.append(f"extern const IID LIBID_{lib.name};")
    for itf in a.order:
        out.append(f"extern const IID IID_{itf.name};")
    for co in a.model.coclasses:
        out.append(f"extern const CLSID CLSID_{co.name};")
    out.append('}  // extern "C"')
    out.append("")
    for itf in a.order:
        out.append(f"// {itf.name}: {attr_string(itf.attrs, 'helpstring') or itf.name}")
        out.append(f"struct {itf.name} : public {itf.base} {{")
        for method in itf.methods:
            params = ", ".join(f"{i.cxx_type} {i.cxx_name}" for i in a.params[id(method)])
            out.append(f"  virtual HRESULT STDMETHODCALLTYPE {method.cxx_name}({params}) = 0;")
        out.append("};")
        out.append("")
    out.append("#ifdef __CRT_UUID_DECL")
    for itf in a.order:
        out.append(f"__CRT_UUID_DECL({itf.name}, {guid_args(itf.uuid)})")
    out.append("#endif")
    out.append("")
    out.append("namespace vt::idl {")
    for itf in a.order:
        if a.is_dual(itf):
            out.append(f"extern const ::vt::com::dispatch_table dispatch_{itf.name};")
    out.append("")
    ver = attr_string(lib.attrs, "version") or "0.0"
    major, _, minor = ver.partition(".")
    lcid = parse_number(lib.attrs["lcid"].args, lib.where) if "lcid" in lib.attrs else 0
    out.append(f"// library {lib.name}")
    out.append(f"struct {lib.name}_library {{")
    out.append(f"  static constexpr GUID libid = {guid_literal(lib.uuid)};")
    out.append(f"  static constexpr unsigned short major_version = {int(major or 0)};")
    out.append(f"  static constexpr unsigned short minor_version = {int(minor or 0)};")
    out.append(f"  static constexpr LCID lcid = 0x{lcid:x};")
    out.append(f"  static constexpr const char* helpstring = {cxx_string(attr_string(lib.attrs, 'helpstring'))};")
    out.append("};")
    out.append("")
    for co in a.model.coclasses:
        default = next(n for n, attrs, _ in co.interfaces if "default" in attrs and "source" not in attrs)
        source = next((n for n, attrs, _ in co.interfaces if "source" in attrs), None)
        out.append(f"// coclass {co.name}")
        out.append(f"struct {co.name} {{")
        out.append(f"  static constexpr GUID clsid = {guid_literal(co.uuid)};")
        out.append(f'  static constexpr const char* name = "{co.name}";')
        out.append(f"  static constexpr const char* helpstring = {cxx_string(attr_string(co.attrs, 'helpstring'))};")
        out.append(f"  using default_interface = ::{default};")
        out.append(f"  using source_interface = {'::' + source if source else 'void'};")
        out.append(f"  static constexpr bool aggregatable = {'true' if 'aggregatable' in co.attrs else 'false'};")
        out.append(f"  static constexpr bool hidden = {'true' if 'hidden' in co.attrs else 'false'};")
        out.append("};")
    out.append("")
    out.append(f"// Every interface and coclass of {lib.name}, in IDL order (for tools and checks).")
    out.append(f"extern const ::vt::com::interface_entry {lib.name}_interfaces[{len(a.order)}];")
    out.append(f"extern const ::vt::com::coclass_entry {lib.name}_coclasses[{max(1, len(a.model.coclasses))}];")
    out.append(f"inline constexpr unsigned {lib.name}_coclass_count = {len(a.model.coclasses)};")
    out.append("}  // namespace vt::idl")
    out.append("")
    out.append("namespace vt::com {")
    for itf in a.order:
        out.append("template <>")
        out.append(f"struct interface_traits<::{itf.name}> {{")
        out.append(f"  using base = ::{itf.base};")
        out.append(f"  static constexpr GUID iid = {guid_literal(itf.uuid)};")
        out.append(f'  static constexpr const char* name = "{itf.name}";')
        if a.is_dual(itf):
            out.append(f"  static constexpr const dispatch_table* dispatch = &::vt::idl::dispatch_{itf.name};")
        out.append("};")
    out.append("}  // namespace vt::com")
    out.append("")
    return "\n".join(out)
