"""Writes <name>_dispatch.cpp: one late-binding table per dual interface (every
member of the interface including the inherited ones, the names for
GetIDsOfNames, a thunk per member for the vtable call), and the library's tables
of interfaces and coclasses (type_tables_writer.py)."""

from __future__ import annotations

from analysis import VALUE_TYPES
from cxx import banner
from type_tables_writer import type_tables
from reader import Interface, Method


def dispatch(a) -> str:
    out = [banner(a), f'#include "{a.include_path}"', '#include "server/com/dispatch.h"', ""]
    out.append("namespace {")
    out.append("using ::vt::com::dispatch_member;")
    out.append("using ::vt::com::dispatch_name;")
    out.append("using ::vt::com::dispatch_param;")
    out.append("using ::vt::com::param_kind;")
    out.append("using ::vt::com::param_in;")
    out.append("using ::vt::com::param_out;")
    out.append("using ::vt::com::param_retval;")
    out.append("using ::vt::com::param_by_pointer;")
    out.append("")
    for itf in a.order:
        if not a.is_dual(itf):
            continue
        out.append(f"// ---- {itf.name}")
        for method in itf.methods:
            out.extend(member_thunk(a, itf, method))
    for itf in a.order:
        if not a.is_dual(itf):
            continue
        chain = a.chains[itf.name]
        root_slots = 7
        slots = {id(m): root_slots + i for i, m in enumerate(chain)}
        order = {"method": 1, "propget": 2, "propput": 4, "propputref": 8}
        members = sorted(chain, key=lambda m: (m.dispid, order[m.kind]))
        if members:
            out.append(f"constexpr dispatch_member m_{itf.name}[] = {{")
            for m in members:
                infos = a.params[id(m)]
                args = sum(1 for i in infos if not i.param.is_retval)
                kind = {"method": "DISPATCH_METHOD", "propget": "DISPATCH_PROPERTYGET",
                        "propput": "DISPATCH_PROPERTYPUT", "propputref": "DISPATCH_PROPERTYPUTREF"}[m.kind]
                params = f"p_{m.interface}_{m.cxx_name}" if infos else "nullptr"
                thunk = f"&t_{m.interface}_{m.cxx_name}" if a.callable(m) else "nullptr"
                out.append(f'    {{"{m.name}", {m.dispid}, {kind}, {slots[id(m)]}, {len(infos)}, {args}, {params}, {thunk}}},')
            out.append("};")
        index = dense_index(members)
        if index:
            out.append(f"constexpr short x_{itf.name}[] = {{{', '.join(str(i) for i in index[1])}}};")
            out.append(f"constexpr ::vt::com::dispatch_direct d_{itf.name}[] = {{")
            for first in index[1]:
                call = direct_call(a, members[first]) if first >= 0 else None
                out.append(f"    {call}," if call else "    {0, VT_EMPTY, 0, nullptr},")
            out.append("};")
        names = a.names_of(chain)
        if names:
            out.append(f"constexpr dispatch_name n_{itf.name}[] = {{")
            for name, dispid, mask in names:
                out.append(f'    {{"{name}", {dispid}, {mask}}},')
            out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("namespace vt::idl {")
    for itf in a.order:
        if not a.is_dual(itf):
            continue
        chain = a.chains[itf.name]
        members = f"m_{itf.name}" if chain else "nullptr"
        names = f"n_{itf.name}" if chain else "nullptr"
        count = len(chain)
        name_count = len(a.names_of(chain))
        order = {"method": 1, "propget": 2, "propput": 4, "propputref": 8}
        index = dense_index(sorted(chain, key=lambda m: (m.dispid, order[m.kind])))
        index_fields = f"x_{itf.name}, {index[0]}, {len(index[1])}, d_{itf.name}" if index else "nullptr, 0, 0, nullptr"
        out.append(
            f'const ::vt::com::dispatch_table dispatch_{itf.name} = {{"{itf.name}", '
            f"&::vt::com::interface_traits<::{itf.name}>::iid, {members}, {count}, {names}, {name_count}, "
            f"{index_fields}, {a.model.library.name}_interfaces, {len(a.order)}}};"
        )
    out.append("}  // namespace vt::idl")
    out.append("")
    out.extend(type_tables(a))
    return "\n".join(out)


def dense_index(members: list[Method]):
    """(base DISPID, [first member index per DISPID or -1]) when the DISPIDs are compact."""
    if not members:
        return None
    low, high = members[0].dispid, members[-1].dispid
    span = high - low + 1
    if span > max(64, 4 * len(members)) or len(members) > 32767:
        return None
    index = [-1] * span
    for i, m in enumerate(members):
        if index[m.dispid - low] < 0:
            index[m.dispid - low] = i
    return low, index


KIND_FLAGS = {"method": "DISPATCH_METHOD", "propget": "DISPATCH_PROPERTYGET",
              "propput": "DISPATCH_PROPERTYPUT", "propputref": "DISPATCH_PROPERTYPUTREF"}


def direct_call(a, m: Method) -> str | None:
    """The direct entry of a member the caller passes no argument to: one without
    parameters or with a retval only (an [iid_is] object always follows an [in]
    argument). None for the others."""
    infos = a.params[id(m)]
    if not a.callable(m) or any(not i.param.is_retval for i in infos) or len(infos) > 1:
        return None
    if infos and infos[0].kind == "iid_object":
        return None
    # The result VARIANT's type before the call and where the retval goes: a VARIANT
    # retval is the result itself, any other its value field.
    vt, offset = "VT_EMPTY", "0"
    if infos and infos[0].kind != "variant":
        vt, offset = infos[0].vt, "offsetof(VARIANT, llVal)"
    return (f"{{{KIND_FLAGS[m.kind]}, {vt}, {offset}, &::vt::com::direct_thunk<&t_{m.interface}_{m.cxx_name}>}}")


def member_thunk(a, itf: Interface, method: Method) -> list[str]:
    infos = a.params[id(method)]
    out = []
    if infos:
        out.append(f"constexpr dispatch_param p_{itf.name}_{method.cxx_name}[] = {{")
        for info in infos:
            p = info.param
            flags = " | ".join(f for f, on in (("param_in", p.is_in), ("param_out", p.is_out),
                                               ("param_retval", p.is_retval),
                                               ("param_by_pointer", info.pointer_in)) if on)
            iid = f"&::vt::com::interface_traits<::{info.iid_of}>::iid" if info.iid_of else "nullptr"
            out.append(f'    {{"{p.name}", param_kind::{info.kind}, {flags}, {info.vt}, {iid}}},')
        out.append("};")
    if not a.callable(method):
        out.append(f"// {method.cxx_name} passes process addresses and is reached through the vtable only.")
        out.append("")
        return out
    pre, args, post = [], [], []
    for i, info in enumerate(infos):
        p = info.param
        slot = f"a[{i}]"
        if info.kind == "value":
            vtype = VALUE_TYPES.get(p.type.base)
            if info.handle:
                if p.is_out:
                    pre.append(f"  {info.handle} h{i} = nullptr;")
                    if "in" in p.attrs:
                        pre.append(f"  h{i} = reinterpret_cast<{info.handle}>(static_cast<INT_PTR>(*static_cast<LONG*>({slot}.byref)));")
                    args.append(f"&h{i}")
                    post.append(f"  *static_cast<LONG*>({slot}.byref) = static_cast<LONG>(reinterpret_cast<INT_PTR>(h{i}));")
                else:
                    args.append(f"reinterpret_cast<{info.handle}>(static_cast<INT_PTR>({slot}.lVal))")
            elif p.is_out:
                args.append(f"static_cast<{vtype.cxx}*>({slot}.byref)")
            elif info.pointer_in:
                args.append(f"&{slot}.{vtype.field}")
            else:
                args.append(f"{slot}.{vtype.field}")
        elif info.kind == "variant":
            if p.is_out:
                args.append(f"static_cast<VARIANT*>({slot}.byref)")
            elif info.pointer_in:
                args.append(f"&{slot}")
            else:
                args.append(slot)
        elif info.kind == "object":
            target = info.iid_of
            if p.is_out:
                holder = "IDispatch" if info.vt == "VT_DISPATCH" else "IUnknown"
                if target == holder:
                    args.append(f"static_cast<{holder}**>({slot}.byref)")
                else:
                    pre.append(f"  ::{target}* o{i} = nullptr;")
                    args.append(f"&o{i}")
                    post.append(f"  *static_cast<{holder}**>({slot}.byref) = o{i};")
            else:
                args.append(f"static_cast<::{target}*>({slot}.byref)")
        elif info.kind == "iid":
            args.append(f"*static_cast<const IID*>({slot}.byref)")
        elif info.kind == "iid_object":
            args.append(f"static_cast<void**>({slot}.byref)")
    out.append(f"HRESULT t_{itf.name}_{method.cxx_name}(IDispatch* self, VARIANT*{' a' if infos else ''}) {{")
    call = f"static_cast<::{itf.name}*>(self)->{method.cxx_name}({', '.join(args)})"
    if post:
        out.extend(pre)
        out.append(f"  const HRESULT hr = {call};")
        out.extend(post)
        out.append("  return hr;")
    else:
        out.extend(pre)
        out.append(f"  return {call};")
    out.append("}")
    out.append("")
    return out
