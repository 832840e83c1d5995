"""Checks of the model and the data every writer uses: the C++ and VARIANT form of
each parameter, the member chain of each interface (inherited members first),
which interfaces are dual."""

from __future__ import annotations

from dataclasses import dataclass

from reader import (BASE_INTERFACES, IdlError, Interface, Method, Model, Param, Token, guid_attr, parse_number,
                    split_where)

MAX_PARAMS = 16  # vt::com::max_dispatch_params


# ---------------------------------------------------------------------------
# Types: how each IDL type looks in C++ and travels in a VARIANT.


@dataclass(frozen=True)
class ValueType:
    cxx: str
    vt: str
    field: str


VALUE_TYPES = {
    "unsigned char": ValueType("BYTE", "VT_UI1", "bVal"),
    "unsigned short": ValueType("USHORT", "VT_UI2", "uiVal"),
    "unsigned long": ValueType("ULONG", "VT_UI4", "ulVal"),
    "unsigned int": ValueType("UINT", "VT_UINT", "uintVal"),
    "char": ValueType("CHAR", "VT_I1", "cVal"),
    "short": ValueType("SHORT", "VT_I2", "iVal"),
    "long": ValueType("LONG", "VT_I4", "lVal"),
    "int": ValueType("INT", "VT_INT", "intVal"),
    "float": ValueType("FLOAT", "VT_R4", "fltVal"),
    "double": ValueType("DOUBLE", "VT_R8", "dblVal"),
    "LONGLONG": ValueType("LONGLONG", "VT_I8", "llVal"),
    "ULONGLONG": ValueType("ULONGLONG", "VT_UI8", "ullVal"),
    "BSTR": ValueType("BSTR", "VT_BSTR", "bstrVal"),
    "DATE": ValueType("DATE", "VT_DATE", "date"),
    "VARIANT_BOOL": ValueType("VARIANT_BOOL", "VT_BOOL", "boolVal"),
    # Windows typedef spellings
    "BYTE": ValueType("BYTE", "VT_UI1", "bVal"),
    "USHORT": ValueType("USHORT", "VT_UI2", "uiVal"),
    "ULONG": ValueType("ULONG", "VT_UI4", "ulVal"),
    "DWORD": ValueType("DWORD", "VT_UI4", "ulVal"),
    "SHORT": ValueType("SHORT", "VT_I2", "iVal"),
    "LONG": ValueType("LONG", "VT_I4", "lVal"),
    "INT": ValueType("INT", "VT_INT", "intVal"),
    "UINT": ValueType("UINT", "VT_UINT", "uintVal"),
}
INTEGER_TYPES = {k for k, v in VALUE_TYPES.items() if v.vt not in ("VT_BSTR", "VT_DATE", "VT_BOOL", "VT_R4", "VT_R8")}
# Window, accelerator and icon handles travel as VT_I4: the handles of the window
# manager have 32 significant bits on 64-bit Windows too.
HANDLE_TYPES = ("HWND", "HACCEL", "HICON")

# Names that must not be C++ parameter names (keywords, and macros of the Windows headers).
RESERVED = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class", "concept",
    "const", "consteval", "constexpr", "constinit", "continue", "default", "delete", "do", "double", "else",
    "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
    "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private",
    "protected", "public", "register", "requires", "return", "short", "signed", "sizeof", "static", "struct",
    "switch", "template", "this", "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned",
    "using", "virtual", "void", "volatile", "while", "xor",
    "IN", "OUT", "OPTIONAL", "CONST", "interface", "small", "hyper", "far", "near", "pascal", "cdecl", "min",
    "max", "a", "self", "hr",
}


@dataclass
class ParamInfo:
    """A parameter as the C++ declaration and the dispatch table see it."""

    param: Param
    cxx_type: str
    kind: str  # value, variant, object, iid, iid_object, unsupported
    vt: str
    field: str = ""  # VARIANT field of a value
    iid_of: str = ""  # object: the declared interface
    handle: str = ""  # the handle type of a handle value
    pointer_in: bool = False  # [in] T* of a value or VARIANT
    cxx_name: str = ""


class Analysis:
    """The checked model and what every writer derives from it: interface order,
    member chains, parameter infos."""

    def __init__(self, model: Model, name: str, sources: list[str]):
        self.model = model
        self.name = name
        self.sources = sources
        self.order: list[Interface] = []  # definition order
        self.chains: dict[str, list[Method]] = {}
        self.params: dict[int, list[ParamInfo]] = {}
        self.include_path = ""  # how the generated sources include the header

    # -- checks and derived data
    def analyse(self):
        m = self.model
        if m.library is None:
            raise IdlError("no library block")
        seen_guids: dict[str, str] = {m.library.uuid: m.library.name}
        for itf in m.interfaces.values():
            itf.uuid = guid_attr(itf.attrs, Token("ident", itf.name, *split_where(itf.where)))
            if itf.uuid in seen_guids:
                raise IdlError(f"{itf.where}: {itf.name} has the uuid of {seen_guids[itf.uuid]}")
            seen_guids[itf.uuid] = itf.name
            if itf.base not in BASE_INTERFACES and itf.base not in m.interfaces:
                raise IdlError(f"{itf.where}: base interface {itf.base} of {itf.name} is not defined")
            if itf.base in m.interfaces and list(m.interfaces).index(itf.base) > list(m.interfaces).index(itf.name):
                raise IdlError(f"{itf.where}: base interface {itf.base} is defined after {itf.name}")
            self.order.append(itf)
        for co in m.coclasses:
            if co.uuid in seen_guids:
                raise IdlError(f"{co.where}: {co.name} has the uuid of {seen_guids[co.uuid]}")
            seen_guids[co.uuid] = co.name
            if not any("default" in a and "source" not in a for _, a, _ in co.interfaces):
                raise IdlError(f"{co.where}: coclass {co.name} names no [default] interface")
            for itf_name, _, where in co.interfaces:
                if itf_name not in m.interfaces:
                    raise IdlError(f"{where}: coclass {co.name} names undefined interface {itf_name}")
        for ref, where in m.library.referenced:
            if ref not in m.interfaces:
                raise IdlError(f"{where}: the library names undefined interface {ref}")
        for itf in self.order:
            for method in itf.methods:
                self.analyse_method(itf, method)
        for itf in self.order:
            chain = [] if itf.base in BASE_INTERFACES else list(self.chains[itf.base])
            chain.extend(itf.methods)
            self.chains[itf.name] = chain
            if self.is_dual(itf):
                self.check_dispids(itf, chain)

    def analyse_method(self, itf: Interface, method: Method):
        kinds = [k for k in ("propget", "propput", "propputref") if k in method.attrs]
        if len(kinds) > 1:
            raise IdlError(f"{method.where}: {method.name} has more than one of {', '.join(kinds)}")
        method.kind = kinds[0] if kinds else "method"
        if "id" not in method.attrs:
            raise IdlError(f"{method.where}: {method.name} has no id()")
        method.dispid = parse_number(method.attrs["id"].args, method.where)
        if not -(2**31) <= method.dispid < 2**31:
            raise IdlError(f"{method.where}: id({method.dispid}) is out of range")
        for unsupported in ("vararg", "call_as", "local"):
            if unsupported in method.attrs:
                raise IdlError(f"{method.where}: attribute {unsupported} is outside the IDL subset")
        if len(method.params) > MAX_PARAMS:
            raise IdlError(f"{method.where}: {method.name} has more than {MAX_PARAMS} parameters")
        names = [p.name for p in method.params]
        if len(set(n.lower() for n in names)) != len(names):
            raise IdlError(f"{method.where}: {method.name} repeats a parameter name")
        infos = [self.param_info(method, p) for p in method.params]
        for i, p in enumerate(method.params):
            if p.is_retval and i != len(method.params) - 1:
                raise IdlError(f"{p.where}: the [retval] parameter of {method.name} is not the last one")
        if method.kind in ("propput", "propputref"):
            if not method.params or any(p.is_out for p in method.params):
                raise IdlError(f"{method.where}: property put {method.name} needs [in] parameters only")
        self.params[id(method)] = infos

    def param_info(self, method: Method, p: Param) -> ParamInfo:
        where = f"{p.where}: parameter {p.name} of {method.name}"
        for a in p.attrs:
            if a not in ("in", "out", "retval", "iid_is"):
                raise IdlError(f"{where}: attribute {a} is outside the IDL subset")
        if p.is_retval and not p.is_out:
            raise IdlError(f"{where}: [retval] without [out]")
        t = p.type
        base = t.base
        out = p.is_out
        inout = out and "in" in p.attrs
        hidden = "hidden" in method.attrs
        # pointers a value of the type travels by: one for out, none for in
        by_ref = 1 if out else 0
        info: ParamInfo
        if base in VALUE_TYPES or base in HANDLE_TYPES:
            vtype = VALUE_TYPES.get(base, ValueType(base, "VT_I4", "lVal"))
            handle = base if base in HANDLE_TYPES else ""
            cxx = vtype.cxx + "*" * t.pointers
            if t.pointers == by_ref:
                info = ParamInfo(p, cxx, "value", vtype.vt, vtype.field, handle=handle)
            elif not out and t.pointers == 1 and not handle and not (base in INTEGER_TYPES and hidden):
                # [in] DATE*, [in] unsigned long*: the callee reads the value through the pointer.
                info = ParamInfo(p, cxx, "value", vtype.vt, vtype.field, pointer_in=True)
            elif t.pointers in (1, 2) and base in INTEGER_TYPES:
                # [in] unsigned long* of a hidden member, [out] unsigned long**: an address inside
                # the process (the object model hands its internal objects over this way); never
                # late-bound, or a script could pass any address it likes.
                info = ParamInfo(p, cxx, "unsupported", "VT_EMPTY")
            else:
                raise IdlError(f"{where}: {'[in, out]' if inout else '[out]' if out else '[in]'} {t} is not supported")
        elif base == "VARIANT":
            if t.pointers == by_ref:
                info = ParamInfo(p, "VARIANT" + "*" * t.pointers, "variant", "VT_VARIANT")
            elif not out and t.pointers == 1:
                info = ParamInfo(p, "VARIANT*", "variant", "VT_VARIANT", pointer_in=True)
            else:
                raise IdlError(f"{where}: {t} is not supported")
        elif base in BASE_INTERFACES or base in self.model.interfaces:
            if inout:
                raise IdlError(f"{where}: [in, out] interface pointers are not supported")
            if t.pointers != 1 + by_ref:
                raise IdlError(f"{where}: {t} is not supported")
            vt = "VT_DISPATCH" if self.derives_from_dispatch(base) else "VT_UNKNOWN"
            info = ParamInfo(p, base + "*" * t.pointers, "object", vt, iid_of=base)
        elif base == "REFIID":
            if out or t.pointers:
                raise IdlError(f"{where}: REFIID is an [in] parameter")
            info = ParamInfo(p, "REFIID", "iid", "VT_BSTR")
        elif base == "void":
            iid_is = p.attrs.get("iid_is")
            if not (out and not inout and t.pointers == 2 and iid_is):
                raise IdlError(f"{where}: void pointers are supported only as [out, iid_is(riid)] void**")
            target = iid_is.arg_text()
            match = [q for q in method.params if q.name == target]
            if not match or match[0].type.base != "REFIID":
                raise IdlError(f"{where}: iid_is({target}) does not name a REFIID parameter")
            info = ParamInfo(p, "void**", "iid_object", "VT_UNKNOWN")
        else:
            raise IdlError(f"{where}: type {t} is outside the IDL subset")
        if "iid_is" in p.attrs and info.kind != "iid_object":
            raise IdlError(f"{where}: iid_is on a parameter that is not void**")
        info.cxx_name = p.name + "_" if p.name in RESERVED else p.name
        return info

    def derives_from_dispatch(self, name: str) -> bool:
        while name not in BASE_INTERFACES:
            name = self.model.interfaces[name].base
        return name == "IDispatch"

    def is_dual(self, itf: Interface) -> bool:
        return self.derives_from_dispatch(itf.name)

    def check_dispids(self, itf: Interface, chain: list[Method]):
        by_id: dict[int, list[Method]] = {}
        for method in chain:
            by_id.setdefault(method.dispid, []).append(method)
        for dispid, members in by_id.items():
            kinds = [mm.kind for mm in members]
            if len(set(kinds)) != len(kinds):
                raise IdlError(f"{members[-1].where}: id({dispid}) is used twice in {itf.name} for {kinds[-1]}")
            if "method" in kinds and len(kinds) > 1:
                raise IdlError(f"{members[-1].where}: id({dispid}) names a method and a property in {itf.name}")
            if len(set(mm.name for mm in members)) > 1:
                raise IdlError(f"{members[-1].where}: id({dispid}) names different members in {itf.name}")
        names: dict[str, int] = {}
        for name, dispid, _ in self.names_of(chain):
            if names.setdefault(name, dispid) != dispid:
                raise IdlError(f"{itf.where}: the name '{name}' names two DISPIDs in {itf.name}")

    @staticmethod
    def names_of(chain: list[Method]):
        """(lower-case name, DISPID, invoke-kind mask) for GetIDsOfNames."""
        bits = {"method": 1, "propget": 2, "propput": 4, "propputref": 8}
        masks: dict[tuple[str, int], int] = {}
        for m in chain:
            entries = [m.name]
            if m.kind != "method":
                entries.append(m.cxx_name)
            for n in entries:
                key = (n.lower(), m.dispid)
                masks[key] = masks.get(key, 0) | bits[m.kind]
        return sorted((n, d, k) for (n, d), k in masks.items())

    def callable(self, method: Method) -> bool:
        return all(i.kind != "unsupported" for i in self.params[id(method)])
