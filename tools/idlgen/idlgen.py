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

Python 3 standard library only.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass, field

MAX_PARAMS = 16  # vt::com::max_dispatch_params


class IdlError(Exception):
    pass


# ---------------------------------------------------------------------------
# Tokens


@dataclass
class Token:
    kind: str  # ident, number, string, guid, punct, eof
    text: str
    file: str
    line: int

    def where(self) -> str:
        return f"{self.file}:{self.line}"


TOKEN_RE = re.compile(
    r"""
    (?P<ws>[ \t\r\f\v]+)
  | (?P<nl>\n)
  | (?P<linecomment>//[^\n]*)
  | (?P<blockcomment>/\*.*?\*/)
  | (?P<guid>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})
  | (?P<number>0[xX][0-9a-fA-F]+|\d+(?:\.\d+)?)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<punct>[\[\](){};,:*=\-.<>])
    """,
    re.VERBOSE | re.DOTALL,
)


def tokenize(path: str, include_dirs: list[str], seen: list[str], stack: tuple = ()) -> list[Token]:
    """Tokens of a file with its #include "..." lines replaced by the included tokens."""
    real = os.path.realpath(path)
    if real in stack:
        raise IdlError(f"{path}: #include cycle")
    if real not in seen:
        seen.append(real)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise IdlError(f"{path}: cannot read: {e.strerror}") from None
    name = os.path.relpath(path)
    tokens: list[Token] = []
    pos, line, at_line_start = 0, 1, True
    while pos < len(text):
        if at_line_start:
            m = re.compile(r"[ \t]*#[ \t]*(\w+)[ \t]*([^\n]*)").match(text, pos)
            if m:
                directive, rest = m.group(1), m.group(2).strip()
                if directive != "include":
                    raise IdlError(f"{name}:{line}: preprocessor directive #{directive} is not supported")
                im = re.fullmatch(r'"([^"]+)"(\s*//.*)?', rest)
                if not im:
                    raise IdlError(f'{name}:{line}: expected #include "file"')
                target = find_include(im.group(1), os.path.dirname(path), include_dirs)
                if target is None:
                    raise IdlError(f"{name}:{line}: cannot find include file {im.group(1)}")
                tokens.extend(tokenize(target, include_dirs, seen, stack + (real,)))
                pos = m.end()
                continue
        m = TOKEN_RE.match(text, pos)
        if not m:
            raise IdlError(f"{name}:{line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        value = m.group(kind)
        if kind == "nl":
            line += 1
            at_line_start = True
        elif kind in ("ws", "linecomment"):
            pass
        elif kind == "blockcomment":
            line += value.count("\n")
        else:
            tokens.append(Token(kind, value, name, line))
            at_line_start = False
        pos = m.end()
    return tokens


def find_include(name: str, here: str, include_dirs: list[str]):
    for d in [here] + include_dirs:
        candidate = os.path.join(d, name)
        if os.path.isfile(candidate):
            return candidate
    return None


# ---------------------------------------------------------------------------
# Model


@dataclass
class Attr:
    name: str
    args: list[Token]

    def arg_text(self) -> str:
        return " ".join(t.text for t in self.args)


@dataclass
class Type:
    base: str  # "unsigned long", "BSTR", "IVTSPDevice", "void", "REFIID", ...
    pointers: int

    def __str__(self) -> str:
        return self.base + "*" * self.pointers


@dataclass
class Param:
    name: str
    type: Type
    attrs: dict[str, Attr]
    where: str

    @property
    def is_in(self) -> bool:
        return "in" in self.attrs or "out" not in self.attrs

    @property
    def is_out(self) -> bool:
        return "out" in self.attrs

    @property
    def is_retval(self) -> bool:
        return "retval" in self.attrs


@dataclass
class Method:
    name: str
    attrs: dict[str, Attr]
    params: list[Param]
    where: str
    dispid: int = 0
    kind: str = "method"  # method, propget, propput, propputref
    interface: str = ""

    @property
    def cxx_name(self) -> str:
        prefix = {"method": "", "propget": "get_", "propput": "put_", "propputref": "putref_"}[self.kind]
        return prefix + self.name


@dataclass
class Interface:
    name: str
    base: str
    attrs: dict[str, Attr]
    methods: list[Method]
    where: str
    uuid: str = ""


@dataclass
class Coclass:
    name: str
    attrs: dict[str, Attr]
    interfaces: list[tuple[str, dict[str, Attr], str]]
    where: str
    uuid: str = ""


@dataclass
class Library:
    name: str
    attrs: dict[str, Attr]
    uuid: str
    where: str
    referenced: list[tuple[str, str]] = field(default_factory=list)


@dataclass
class Model:
    interfaces: dict[str, Interface] = field(default_factory=dict)
    coclasses: list[Coclass] = field(default_factory=list)
    library: Library | None = None


# ---------------------------------------------------------------------------
# Parser

BASE_INTERFACES = ("IUnknown", "IDispatch")
SIGNED_INT_WORDS = {"char", "short", "long", "int"}


class Parser:
    def __init__(self, tokens: list[Token]):
        self.tokens = tokens
        self.pos = 0
        last = tokens[-1] if tokens else Token("eof", "", "<input>", 0)
        self.eof = Token("eof", "<end of file>", last.file, last.line)
        self.model = Model()

    # -- helpers
    def peek(self, offset: int = 0) -> Token:
        i = self.pos + offset
        return self.tokens[i] if i < len(self.tokens) else self.eof

    def next(self) -> Token:
        t = self.peek()
        self.pos += 1
        return t

    def error(self, message: str, token: Token | None = None):
        t = token or self.peek()
        raise IdlError(f"{t.where()}: {message}")

    def accept(self, text: str) -> bool:
        if self.peek().text == text and self.peek().kind in ("punct", "ident"):
            self.pos += 1
            return True
        return False

    def expect(self, text: str) -> Token:
        t = self.next()
        if t.text != text:
            self.error(f"expected '{text}', found '{t.text}'", t)
        return t

    def ident(self) -> Token:
        t = self.next()
        if t.kind != "ident":
            self.error(f"expected a name, found '{t.text}'", t)
        return t

    # -- grammar
    def parse(self) -> Model:
        while self.peek().kind != "eof":
            self.top_item()
        return self.model

    def top_item(self):
        t = self.peek()
        if t.text == "import":
            self.next()
            while True:
                s = self.next()
                if s.kind != "string":
                    self.error("expected a file name after import", s)
                if not self.accept(","):
                    break
            self.expect(";")
            return
        attrs = self.attributes() if t.text == "[" else {}
        t = self.peek()
        if t.text == "interface":
            self.interface(attrs)
        elif t.text == "library":
            self.library(attrs)
        elif t.text == "coclass":
            self.coclass(attrs)
        elif t.text in ("typedef", "enum", "struct", "cpp_quote", "dispinterface", "module", "union", "const"):
            self.error(f"'{t.text}' is outside the IDL subset the generator reads")
        else:
            self.error(f"unexpected '{t.text}'")

    def attributes(self) -> dict[str, Attr]:
        self.expect("[")
        attrs: dict[str, Attr] = {}
        while True:
            name_token = self.ident()
            args: list[Token] = []
            if self.accept("("):
                depth = 1
                while True:
                    a = self.next()
                    if a.kind == "eof":
                        self.error("unterminated attribute argument", name_token)
                    if a.text == "(":
                        depth += 1
                    elif a.text == ")":
                        depth -= 1
                        if depth == 0:
                            break
                    args.append(a)
            if name_token.text in attrs:
                self.error(f"attribute '{name_token.text}' given twice", name_token)
            attrs[name_token.text] = Attr(name_token.text, args)
            if self.accept("]"):
                return attrs
            self.expect(",")

    def interface(self, attrs: dict[str, Attr], in_library: bool = False):
        start = self.expect("interface")
        name = self.ident()
        if self.accept(";"):
            if attrs:
                self.error("a forward interface reference takes no attributes", start)
            if not in_library:
                return  # a plain forward declaration
            if self.model.library is not None:
                self.model.library.referenced.append((name.text, name.where()))
            return
        self.expect(":")
        base = self.ident()
        self.expect("{")
        methods: list[Method] = []
        while not self.accept("}"):
            methods.append(self.method(name.text))
        self.accept(";")
        if name.text in self.model.interfaces:
            self.error(f"interface {name.text} is defined twice", name)
        itf = Interface(name.text, base.text, attrs, methods, name.where())
        self.model.interfaces[name.text] = itf

    def method(self, interface: str) -> Method:
        attrs = self.attributes() if self.peek().text == "[" else {}
        rtype = self.type()
        name = self.ident()
        if str(rtype) != "HRESULT":
            self.error(f"{name.text} returns {rtype}; every method returns HRESULT", name)
        self.expect("(")
        params: list[Param] = []
        if self.peek().text == "void" and self.peek(1).text == ")":
            self.next()
        if not self.accept(")"):
            while True:
                params.append(self.param())
                if self.accept(")"):
                    break
                self.expect(",")
        self.expect(";")
        return Method(name.text, attrs, params, name.where(), interface=interface)

    def param(self) -> Param:
        attrs = self.attributes() if self.peek().text == "[" else {}
        where = self.peek().where()
        ptype = self.type()
        name = self.ident()
        if self.peek().text == "[":
            self.error("array parameters are outside the IDL subset")
        return Param(name.text, ptype, attrs, where)

    def type(self) -> Type:
        t = self.ident()
        if t.text == "const":
            self.error("'const' is outside the IDL subset", t)
        if t.text in ("unsigned", "signed"):
            words = [t.text]
            if self.peek().kind == "ident" and self.peek().text in SIGNED_INT_WORDS:
                words.append(self.next().text)
            else:
                words.append("int")
            base = " ".join(words)
            if base.startswith("signed "):
                base = base[len("signed "):]
        else:
            base = t.text
            if base in ("short", "long") and self.peek().text == "int":
                self.next()
            if base == "long" and self.peek().text == "long":
                self.error("'long long' is outside the IDL subset; use LONGLONG", t)
        pointers = 0
        while self.accept("*"):
            pointers += 1
        return Type(base, pointers)

    def library(self, attrs: dict[str, Attr]):
        self.expect("library")
        name = self.ident()
        if self.model.library is not None:
            self.error("a second library block", name)
        self.model.library = Library(name.text, attrs, guid_attr(attrs, name), name.where())
        self.expect("{")
        while not self.accept("}"):
            t = self.peek()
            if t.text == "importlib":
                self.next()
                self.expect("(")
                if self.next().kind != "string":
                    self.error("expected a file name after importlib", t)
                self.expect(")")
                self.expect(";")
                continue
            inner_attrs = self.attributes() if t.text == "[" else {}
            t = self.peek()
            if t.text == "interface":
                self.interface(inner_attrs, in_library=True)
            elif t.text == "coclass":
                self.coclass(inner_attrs)
            else:
                self.error(f"unexpected '{t.text}' in the library block")
        self.accept(";")

    def coclass(self, attrs: dict[str, Attr]):
        self.expect("coclass")
        name = self.ident()
        self.expect("{")
        items = []
        while not self.accept("}"):
            item_attrs = self.attributes() if self.peek().text == "[" else {}
            self.expect("interface")
            itf = self.ident()
            self.expect(";")
            items.append((itf.text, item_attrs, itf.where()))
        self.accept(";")
        self.model.coclasses.append(Coclass(name.text, attrs, items, name.where(), guid_attr(attrs, name)))


def guid_attr(attrs: dict[str, Attr], where: Token) -> str:
    a = attrs.get("uuid")
    if a is None:
        raise IdlError(f"{where.where()}: {where.text} has no uuid")
    if len(a.args) != 1 or a.args[0].kind not in ("guid", "string"):
        raise IdlError(f"{where.where()}: malformed uuid")
    text = a.args[0].text.strip('"')
    if not re.fullmatch(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}", text):
        raise IdlError(f"{where.where()}: malformed uuid {text}")
    return text.lower()


def parse_number(tokens: list[Token], where: str) -> int:
    text = "".join(t.text for t in tokens)
    try:
        return int(text, 0)
    except ValueError:
        raise IdlError(f"{where}: expected a number, found '{text}'") from None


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


class Generator:
    def __init__(self, model: Model, name: str, sources: list[str]):
        self.model = model
        self.name = name
        self.sources = sources
        self.order: list[Interface] = []  # definition order
        self.chains: dict[str, list[Method]] = {}
        self.params: dict[int, list[ParamInfo]] = {}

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

    # -- output: header
    def header(self) -> str:
        lib = self.model.library
        out = [self.banner(), "#pragma once", "", '#include "platform/win32.h"', '#include "server/com/traits.h"', ""]
        out.append("// ---- interfaces -------------------------------------------------------------")
        for itf in self.order:
            out.append(f"struct {itf.name};")
        out.append("")
        out.append('extern "C" {')
        out.append(f"extern const IID LIBID_{lib.name};")
        for itf in self.order:
            out.append(f"extern const IID IID_{itf.name};")
        for co in self.model.coclasses:
            out.append(f"extern const CLSID CLSID_{co.name};")
        out.append('}  // extern "C"')
        out.append("")
        for itf in self.order:
            out.append(f"// {itf.name}: {self.attr_string(itf.attrs, 'helpstring') or itf.name}")
            out.append(f"struct {itf.name} : public {itf.base} {{")
            for method in itf.methods:
                params = ", ".join(f"{i.cxx_type} {i.cxx_name}" for i in self.params[id(method)])
                out.append(f"  virtual HRESULT STDMETHODCALLTYPE {method.cxx_name}({params}) = 0;")
            out.append("};")
            out.append("")
        out.append("#ifdef __CRT_UUID_DECL")
        for itf in self.order:
            out.append(f"__CRT_UUID_DECL({itf.name}, {guid_args(itf.uuid)})")
        out.append("#endif")
        out.append("")
        out.append("namespace vt::idl {")
        for itf in self.order:
            if self.is_dual(itf):
                out.append(f"extern const ::vt::com::dispatch_table dispatch_{itf.name};")
        out.append("")
        ver = self.attr_string(lib.attrs, "version") or "0.0"
        major, _, minor = ver.partition(".")
        lcid = parse_number(lib.attrs["lcid"].args, lib.where) if "lcid" in lib.attrs else 0
        out.append(f"// library {lib.name}")
        out.append(f"struct {lib.name}_library {{")
        out.append(f"  static constexpr GUID libid = {guid_literal(lib.uuid)};")
        out.append(f"  static constexpr unsigned short major_version = {int(major or 0)};")
        out.append(f"  static constexpr unsigned short minor_version = {int(minor or 0)};")
        out.append(f"  static constexpr LCID lcid = 0x{lcid:x};")
        out.append(f"  static constexpr const char* helpstring = {cxx_string(self.attr_string(lib.attrs, 'helpstring'))};")
        out.append("};")
        out.append("")
        for co in self.model.coclasses:
            default = next(n for n, a, _ in co.interfaces if "default" in a and "source" not in a)
            source = next((n for n, a, _ in co.interfaces if "source" in a), None)
            out.append(f"// coclass {co.name}")
            out.append(f"struct {co.name} {{")
            out.append(f"  static constexpr GUID clsid = {guid_literal(co.uuid)};")
            out.append(f'  static constexpr const char* name = "{co.name}";')
            out.append(f"  static constexpr const char* helpstring = {cxx_string(self.attr_string(co.attrs, 'helpstring'))};")
            out.append(f"  using default_interface = ::{default};")
            out.append(f"  using source_interface = {'::' + source if source else 'void'};")
            out.append(f"  static constexpr bool aggregatable = {'true' if 'aggregatable' in co.attrs else 'false'};")
            out.append(f"  static constexpr bool hidden = {'true' if 'hidden' in co.attrs else 'false'};")
            out.append("};")
        out.append("")
        out.append(f"// Every interface and coclass of {lib.name}, in IDL order (for tools and checks).")
        out.append(f"extern const ::vt::com::interface_entry {lib.name}_interfaces[{len(self.order)}];")
        out.append(f"extern const ::vt::com::coclass_entry {lib.name}_coclasses[{max(1, len(self.model.coclasses))}];")
        out.append(f"inline constexpr unsigned {lib.name}_coclass_count = {len(self.model.coclasses)};")
        out.append("}  // namespace vt::idl")
        out.append("")
        out.append("namespace vt::com {")
        for itf in self.order:
            out.append("template <>")
            out.append(f"struct interface_traits<::{itf.name}> {{")
            out.append(f"  using base = ::{itf.base};")
            out.append(f"  static constexpr GUID iid = {guid_literal(itf.uuid)};")
            out.append(f'  static constexpr const char* name = "{itf.name}";')
            if self.is_dual(itf):
                out.append(f"  static constexpr const dispatch_table* dispatch = &::vt::idl::dispatch_{itf.name};")
            out.append("};")
        out.append("}  // namespace vt::com")
        out.append("")
        return "\n".join(out)

    # -- output: GUID definitions
    def guids(self) -> str:
        lib = self.model.library
        out = [self.banner(), f'#include "{self.include_path}"', ""]
        out.append(f'extern "C" const IID LIBID_{lib.name} = ::vt::idl::{lib.name}_library::libid;')
        for itf in self.order:
            out.append(f'extern "C" const IID IID_{itf.name} = ::vt::com::interface_traits<::{itf.name}>::iid;')
        for co in self.model.coclasses:
            out.append(f'extern "C" const CLSID CLSID_{co.name} = ::vt::idl::{co.name}::clsid;')
        out.append("")
        return "\n".join(out)

    # -- output: the library's interface and coclass tables (with the dispatch
    # tables: a client linking only the GUID definitions needs neither)
    def type_tables(self) -> list[str]:
        lib = self.model.library
        out = ["namespace vt::idl {"]
        out.append(f"const ::vt::com::interface_entry {lib.name}_interfaces[{len(self.order)}] = {{")
        for itf in self.order:
            dispatch = f"&dispatch_{itf.name}" if self.is_dual(itf) else "nullptr"
            hidden = "true" if "hidden" in itf.attrs else "false"
            out.append(f'    {{"{itf.name}", &IID_{itf.name}, "{itf.base}", {dispatch}, {len(itf.methods)}, {hidden}}},')
        out.append("};")
        out.append(f"const ::vt::com::coclass_entry {lib.name}_coclasses[{max(1, len(self.model.coclasses))}] = {{")
        for co in self.model.coclasses:
            default = next(n for n, a, _ in co.interfaces if "default" in a and "source" not in a)
            source = next((n for n, a, _ in co.interfaces if "source" in a), None)
            src = f"&IID_{source}" if source else "nullptr"
            out.append(
                f'    {{"{co.name}", &CLSID_{co.name}, &IID_{default}, {src}, '
                f"{cxx_string(self.attr_string(co.attrs, 'helpstring'))}, "
                f"{'true' if 'aggregatable' in co.attrs else 'false'}, {'true' if 'hidden' in co.attrs else 'false'}}},"
            )
        if not self.model.coclasses:
            out.append("    {},")
        out.append("};")
        out.append("}  // namespace vt::idl")
        out.append("")
        return out

    # -- output: dispatch tables
    def dispatch(self) -> str:
        out = [self.banner(), f'#include "{self.include_path}"', '#include "server/com/dispatch.h"', ""]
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
        for itf in self.order:
            if not self.is_dual(itf):
                continue
            out.append(f"// ---- {itf.name}")
            for method in itf.methods:
                out.extend(self.thunk(itf, method))
        for itf in self.order:
            if not self.is_dual(itf):
                continue
            chain = self.chains[itf.name]
            root_slots = 7
            slots = {id(m): root_slots + i for i, m in enumerate(chain)}
            order = {"method": 1, "propget": 2, "propput": 4, "propputref": 8}
            members = sorted(chain, key=lambda m: (m.dispid, order[m.kind]))
            if members:
                out.append(f"constexpr dispatch_member m_{itf.name}[] = {{")
                for m in members:
                    infos = self.params[id(m)]
                    args = sum(1 for i in infos if not i.param.is_retval)
                    kind = {"method": "DISPATCH_METHOD", "propget": "DISPATCH_PROPERTYGET",
                            "propput": "DISPATCH_PROPERTYPUT", "propputref": "DISPATCH_PROPERTYPUTREF"}[m.kind]
                    params = f"p_{m.interface}_{m.cxx_name}" if infos else "nullptr"
                    thunk = f"&t_{m.interface}_{m.cxx_name}" if self.callable(m) else "nullptr"
                    out.append(f'    {{"{m.name}", {m.dispid}, {kind}, {slots[id(m)]}, {len(infos)}, {args}, {params}, {thunk}}},')
                out.append("};")
            index = self.dense_index(members)
            if index:
                out.append(f"constexpr short x_{itf.name}[] = {{{', '.join(str(i) for i in index[1])}}};")
            names = self.names_of(chain)
            if names:
                out.append(f"constexpr dispatch_name n_{itf.name}[] = {{")
                for name, dispid, mask in names:
                    out.append(f'    {{"{name}", {dispid}, {mask}}},')
                out.append("};")
            out.append("")
        out.append("}  // namespace")
        out.append("")
        out.append("namespace vt::idl {")
        for itf in self.order:
            if not self.is_dual(itf):
                continue
            chain = self.chains[itf.name]
            members = f"m_{itf.name}" if chain else "nullptr"
            names = f"n_{itf.name}" if chain else "nullptr"
            count = len(chain)
            name_count = len(self.names_of(chain))
            order = {"method": 1, "propget": 2, "propput": 4, "propputref": 8}
            index = self.dense_index(sorted(chain, key=lambda m: (m.dispid, order[m.kind])))
            index_fields = f"x_{itf.name}, {index[0]}, {len(index[1])}" if index else "nullptr, 0, 0"
            out.append(
                f'const ::vt::com::dispatch_table dispatch_{itf.name} = {{"{itf.name}", '
                f"&::vt::com::interface_traits<::{itf.name}>::iid, {members}, {count}, {names}, {name_count}, "
                f"{index_fields}, {self.model.library.name}_interfaces, {len(self.order)}}};"
            )
        out.append("}  // namespace vt::idl")
        out.append("")
        out.extend(self.type_tables())
        return "\n".join(out)

    @staticmethod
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

    def callable(self, method: Method) -> bool:
        return all(i.kind != "unsupported" for i in self.params[id(method)])

    def thunk(self, itf: Interface, method: Method) -> list[str]:
        infos = self.params[id(method)]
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
        if not self.callable(method):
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

    # -- helpers
    include_path = ""

    def banner(self) -> str:
        names = ", ".join(os.path.basename(s) for s in self.sources)
        return f"// Generated by tools/idlgen/idlgen.py from {names}. Do not edit; edit the IDL."

    @staticmethod
    def attr_string(attrs: dict[str, Attr], name: str) -> str:
        a = attrs.get(name)
        if a is None:
            return ""
        text = "".join(t.text for t in a.args)
        if text.startswith('"') and text.endswith('"'):
            return bytes(text[1:-1], "utf-8").decode("unicode_escape")
        return text


def split_where(where: str):
    file, _, line = where.rpartition(":")
    return file, int(line)


def guid_parts(text: str):
    h = text.replace("-", "")
    data1, data2, data3 = int(h[0:8], 16), int(h[8:12], 16), int(h[12:16], 16)
    data4 = [int(h[16 + 2 * i: 18 + 2 * i], 16) for i in range(8)]
    return data1, data2, data3, data4


def guid_literal(text: str) -> str:
    d1, d2, d3, d4 = guid_parts(text)
    return f"{{0x{d1:08x}, 0x{d2:04x}, 0x{d3:04x}, {{{', '.join(f'0x{b:02x}' for b in d4)}}}}}"


def guid_args(text: str) -> str:
    d1, d2, d3, d4 = guid_parts(text)
    return f"0x{d1:08x}, 0x{d2:04x}, 0x{d3:04x}, " + ", ".join(f"0x{b:02x}" for b in d4)


def cxx_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_if_changed(path: str, text: str):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                os.utime(path)
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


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
        tokens = tokenize(args.idl, args.include_dirs, sources)
        model = Parser(tokens).parse()
        gen = Generator(model, name, [args.idl])
        gen.include_path = f"{args.include_prefix.rstrip('/')}/{name}.h" if args.include_prefix else f"{name}.h"
        gen.analyse()
        os.makedirs(args.out_dir, exist_ok=True)
        outputs = {
            f"{name}.h": gen.header(),
            f"{name}_i.cpp": gen.guids(),
            f"{name}_dispatch.cpp": gen.dispatch(),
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
