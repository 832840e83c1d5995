"""The IDL reader: tokens (with #include "..." resolved), the model and the parser.

read(path, include_dirs, sources) gives the Model of a root IDL file; sources
collects every file read.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass, field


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


def read(path: str, include_dirs: list[str], sources: list[str]) -> Model:
    return Parser(tokenize(path, include_dirs, sources)).parse()


def split_where(where: str):
    file, _, line = where.rpartition(":")
    return file, int(line)
