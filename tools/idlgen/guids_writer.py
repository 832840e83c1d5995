"""Writes <name>_i.cpp: the GUID definitions (all a client of the object model links)."""

from __future__ import annotations

from cxx import banner


def guids(a) -> str:
    lib = a.model.library
    out = [banner(a), f'#include "{a.include_path}"', ""]
    out.append(f'extern "C" const IID LIBID_{lib.name} = ::vt::idl::{lib.name}_library::libid;')
    for itf in a.order:
        out.append(f'extern "C" const IID IID_{itf.name} = ::vt::com::interface_traits<::{itf.name}>::iid;')
    for co in a.model.coclasses:
        out.append(f'extern "C" const CLSID CLSID_{co.name} = ::vt::idl::{co.name}::clsid;')
    out.append("")
    return "\n".join(out)
