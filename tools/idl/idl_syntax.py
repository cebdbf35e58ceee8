"""Reading interface definition files: the MIDL subset that Vemo's
interfaces are written in.

The subset: `import`, `cpp_quote`, forward interface declarations, typedef'd
enums and structs, type aliases, `[object]` interfaces (single inheritance
from IUnknown, IDispatch or another object interface), dispinterfaces,
coclasses and one library block per file. Parameters take [in], [out],
[retval], [string], [unique], [ref], size_is, length_is, iid_is,
[optional] and defaultvalue. Anything else is an error that names the file
and the line, so that a construct nobody marshals never slips through.
"""

import os
import re
from dataclasses import dataclass, field


class IdlError(Exception):
    def __init__(self, path, line, message):
        super().__init__(f"{path}:{line}: error: {message}")


# --------------------------------------------------------------------------
# Tokens


@dataclass
class Token:
    kind: str  # "ident", "number", "string", "uuid", "punct", "end"
    text: str
    line: int


_PUNCT = ("<<", ">>", "::", "{", "}", "(", ")", "[", "]", ";", ",", "*", "=", ":", "-", "+", "|", "&", "~", ".")
_UUID = re.compile(r"\s*([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})\s*\)")
_NUMBER = re.compile(r"0[xX][0-9A-Fa-f]+[uUlL]*|[0-9]+(\.[0-9]+)?[uUlLfF]*")
_IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")


def tokenize(path, text):
    tokens = []
    i = 0
    line = 1
    n = len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                raise IdlError(path, line, "comment is not closed")
            line += text.count("\n", i, end)
            i = end + 2
            continue
        if c == "#":
            raise IdlError(path, line, "preprocessor directives are not supported")
        if c == '"':
            j = i + 1
            value = []
            while j < n and text[j] != '"':
                if text[j] == "\n":
                    raise IdlError(path, line, "string is not closed")
                if text[j] == "\\" and j + 1 < n:
                    escaped = text[j + 1]
                    value.append({"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}.get(escaped, "\\" + escaped))
                    j += 2
                    continue
                value.append(text[j])
                j += 1
            if j >= n:
                raise IdlError(path, line, "string is not closed")
            tokens.append(Token("string", "".join(value), line))
            i = j + 1
            continue
        m = _IDENT.match(text, i)
        if m:
            word = m.group(0)
            tokens.append(Token("ident", word, line))
            i = m.end()
            # uuid(...) holds a GUID that would not survive ordinary tokens.
            if word == "uuid":
                k = i
                while k < n and text[k] in " \t":
                    k += 1
                if k < n and text[k] == "(":
                    u = _UUID.match(text, k + 1)
                    if not u:
                        raise IdlError(path, line, "malformed uuid")
                    tokens.append(Token("punct", "(", line))
                    tokens.append(Token("uuid", u.group(1).upper(), line))
                    tokens.append(Token("punct", ")", line))
                    i = u.end()
            continue
        m = _NUMBER.match(text, i)
        if m:
            tokens.append(Token("number", m.group(0), line))
            i = m.end()
            continue
        for p in _PUNCT:
            if text.startswith(p, i):
                tokens.append(Token("punct", p, line))
                i += len(p)
                break
        else:
            raise IdlError(path, line, f"unexpected character {c!r}")
    tokens.append(Token("end", "", line))
    return tokens


# --------------------------------------------------------------------------
# Declarations


@dataclass
class TypeSpec:
    name: str  # the base type as written ("unsigned long", "BSTR", "IFoo", "SAFEARRAY")
    pointers: int = 0
    const: bool = False
    element: "TypeSpec" = None  # SAFEARRAY(element)
    line: int = 0


@dataclass
class Attribute:
    name: str
    args: list  # raw token lists
    line: int


@dataclass
class Param:
    name: str
    type: TypeSpec
    attrs: dict
    line: int


@dataclass
class Method:
    name: str
    attrs: dict
    params: list
    returns: TypeSpec
    line: int
    slot: int = -1

    @property
    def cxx_name(self):
        for prefix in ("propget", "propput", "propputref"):
            if prefix in self.attrs:
                return {"propget": "get_", "propput": "put_", "propputref": "putref_"}[prefix] + self.name
        return self.name


@dataclass
class Interface:
    name: str
    attrs: dict
    base: str
    methods: list
    line: int
    module: "Module" = None
    defined: bool = True
    dispatch_only: bool = False  # a dispinterface

    @property
    def iid(self):
        return self.attrs["uuid"]


@dataclass
class Enum:
    name: str
    tag: str
    values: list  # (name, value)
    line: int
    module: "Module" = None


@dataclass
class Field:
    name: str
    type: TypeSpec
    attrs: dict
    dims: list  # fixed array sizes
    line: int


@dataclass
class Struct:
    name: str
    tag: str
    fields: list
    line: int
    module: "Module" = None


@dataclass
class Alias:
    name: str
    type: TypeSpec
    attrs: dict
    line: int
    module: "Module" = None


@dataclass
class CppQuote:
    text: str
    line: int


@dataclass
class CoClass:
    name: str
    attrs: dict
    interfaces: list  # (attrs, name)
    line: int


@dataclass
class Library:
    name: str
    attrs: dict
    items: list
    line: int


@dataclass
class Module:
    path: str
    imports: list = field(default_factory=list)  # Module
    import_names: list = field(default_factory=list)
    items: list = field(default_factory=list)
    builtin: bool = False  # declarations exist in hand-written headers


# Attributes the subset knows, with how many arguments each takes (None: any).
_INTERFACE_ATTRS = {
    "object": 0, "uuid": 1, "dual": 0, "oleautomation": 0, "helpstring": 1, "pointer_default": 1,
    "local": 0, "nonextensible": 0, "hidden": 0, "version": 1, "restricted": 0, "helpcontext": 1,
    "async_uuid": 1,
}
_METHOD_ATTRS = {
    "id": 1, "propget": 0, "propput": 0, "propputref": 0, "helpstring": 1, "local": 0, "call_as": 1,
    "restricted": 0, "hidden": 0, "helpcontext": 1, "source": 0, "defaultcollelem": 0, "bindable": 0,
    "requestedit": 0, "displaybind": 0, "defaultbind": 0, "nonbrowsable": 0,
}
_PARAM_ATTRS = {
    "in": 0, "out": 0, "retval": 0, "string": 0, "unique": 0, "ref": 0, "size_is": None, "length_is": None,
    "iid_is": 1, "optional": 0, "defaultvalue": 1,
}
_TYPEDEF_ATTRS = {"v1_enum": 0, "helpstring": 1, "uuid": 1, "public": 0, "hidden": 0, "version": 1}
_FIELD_ATTRS = {"string": 0, "helpstring": 1, "unique": 0, "ref": 0}
_LIBRARY_ATTRS = {"uuid": 1, "version": 1, "helpstring": 1, "lcid": 1, "helpfile": 1, "helpcontext": 1,
                  "control": 0, "hidden": 0, "restricted": 0}
_COCLASS_ATTRS = {"uuid": 1, "helpstring": 1, "noncreatable": 0, "control": 0, "hidden": 0, "appobject": 0,
                  "licensed": 0, "version": 1}
_COCLASS_ITEM_ATTRS = {"default": 0, "source": 0, "restricted": 0, "defaultvtable": 0}
_DISPINTERFACE_ATTRS = {"uuid": 1, "helpstring": 1, "hidden": 0, "nonextensible": 0, "version": 1,
                        "helpcontext": 1}

# Files of the standard set: MIDL's names for them all lead to the one
# standard definition file.
STANDARD_IMPORTS = {"unknwn.idl", "objidl.idl", "oaidl.idl", "ocidl.idl", "wtypes.idl", "objbase.idl"}


class Parser:
    def __init__(self, path, text):
        self.path = path
        self.tokens = tokenize(path, text)
        self.pos = 0

    # -- token helpers

    def peek(self, offset=0):
        return self.tokens[min(self.pos + offset, len(self.tokens) - 1)]

    def next(self):
        token = self.peek()
        self.pos += 1
        return token

    def error(self, message, token=None):
        return IdlError(self.path, (token or self.peek()).line, message)

    def accept(self, text):
        if self.peek().text == text and self.peek().kind in ("punct", "ident"):
            return self.next()
        return None

    def expect(self, text):
        token = self.next()
        if token.text != text or token.kind not in ("punct", "ident"):
            raise self.error(f"expected '{text}', found '{token.text or 'end of file'}'", token)
        return token

    def ident(self, what="a name"):
        token = self.next()
        if token.kind != "ident":
            raise self.error(f"expected {what}, found '{token.text or 'end of file'}'", token)
        return token.text

    # -- attributes

    def attributes(self, allowed, what):
        attrs = {}
        if not self.accept("["):
            return attrs
        while True:
            token = self.next()
            if token.kind != "ident":
                raise self.error(f"expected an attribute, found '{token.text}'", token)
            name = token.text
            if name not in allowed:
                raise self.error(f"attribute '{name}' is not supported on {what}", token)
            args = []
            if self.accept("("):
                depth = 0
                current = []
                while True:
                    t = self.next()
                    if t.kind == "end":
                        raise self.error("attribute arguments are not closed", t)
                    if t.text == "(" and t.kind == "punct":
                        depth += 1
                    elif t.text == ")" and t.kind == "punct":
                        if depth == 0:
                            break
                        depth -= 1
                    elif t.text == "," and t.kind == "punct" and depth == 0:
                        args.append(current)
                        current = []
                        continue
                    current.append(t)
                args.append(current)
            expected = allowed[name]
            if expected is not None and len(args) != expected and not (expected == 0 and not args):
                raise self.error(f"attribute '{name}' takes {expected} argument(s)", token)
            if name in attrs:
                raise self.error(f"attribute '{name}' is given twice", token)
            attrs[name] = Attribute(name, args, token.line)
            if self.accept("]"):
                break
            self.expect(",")
        if "uuid" in attrs:
            arg = attrs["uuid"].args[0]
            if len(arg) != 1 or arg[0].kind != "uuid":
                raise self.error("malformed uuid", self.tokens[self.pos - 1])
            attrs["uuid"] = arg[0].text
        return attrs

    # -- types

    _SIGNEDNESS = {"unsigned", "signed"}
    _SIZED = {"char", "short", "long", "int", "hyper", "small", "__int64", "__int32", "__int16", "__int8"}

    def type_spec(self):
        line = self.peek().line
        const = bool(self.accept("const"))
        words = []
        token = self.peek()
        if token.kind != "ident":
            raise self.error(f"expected a type, found '{token.text}'")
        if token.text in ("struct", "enum", "union"):
            raise self.error(f"inline '{token.text}' types are not supported; declare them with typedef")
        if token.text in self._SIGNEDNESS:
            words.append(self.next().text)
            if self.peek().kind == "ident" and self.peek().text in self._SIZED:
                words.append(self.next().text)
                # "long long", "unsigned long int" and the like
                while self.peek().kind == "ident" and self.peek().text in ("int", "long"):
                    words.append(self.next().text)
            else:
                words.append("int")
        elif token.text in self._SIZED:
            words.append(self.next().text)
            while self.peek().kind == "ident" and self.peek().text in ("int",) and words[-1] != "int":
                words.append(self.next().text)
        else:
            words.append(self.next().text)
        name = " ".join(words)
        spec = TypeSpec(name=name, const=const, line=line)
        if name == "SAFEARRAY":
            self.expect("(")
            spec.element = self.type_spec()
            self.expect(")")
        if self.accept("const"):
            spec.const = True
        while self.accept("*"):
            spec.pointers += 1
            self.accept("const")
        return spec

    # -- file

    def parse(self, module):
        while self.peek().kind != "end":
            self.item(module, module.items, top=True)
        return module

    def item(self, module, items, top):
        token = self.peek()
        if token.text == "import" and top:
            self.next()
            while True:
                t = self.next()
                if t.kind != "string":
                    raise self.error("import takes a quoted file name", t)
                module.import_names.append((t.text, t.line))
                if not self.accept(","):
                    break
            self.expect(";")
            return
        if token.text == "cpp_quote":
            self.next()
            self.expect("(")
            t = self.next()
            if t.kind != "string":
                raise self.error("cpp_quote takes a quoted text", t)
            self.expect(")")
            self.accept(";")
            items.append(CppQuote(t.text, t.line))
            return
        if token.text == "typedef":
            self.typedef(module, items)
            return
        if token.text == "interface" and self.peek(2).text == ";":
            self.next()
            name = self.ident("an interface name")
            self.expect(";")
            items.append(Interface(name, {}, None, [], token.line, module, defined=False))
            return
        if token.text in ("importlib",) and not top:
            self.next()
            self.expect("(")
            if self.next().kind != "string":
                raise self.error("importlib takes a quoted file name")
            self.expect(")")
            self.expect(";")
            return
        if token.text == "[" or token.text in ("interface", "library", "coclass", "dispinterface"):
            start = self.pos
            # The attributes belong to what follows them; look ahead to learn what.
            depth = 0
            while True:
                t = self.next()
                if t.kind == "end":
                    raise self.error("attributes are not closed", token)
                if t.text == "[":
                    depth += 1
                elif t.text == "]":
                    depth -= 1
                    if depth == 0:
                        break
                if depth == 0:
                    break
            kind = self.peek().text if token.text == "[" else token.text
            self.pos = start
            if kind == "interface":
                attrs = self.attributes(_INTERFACE_ATTRS, "an interface")
                items.append(self.interface(module, attrs))
                return
            if kind == "library" and top:
                attrs = self.attributes(_LIBRARY_ATTRS, "a library")
                items.append(self.library(module, attrs))
                return
            if kind == "coclass" and not top:
                attrs = self.attributes(_COCLASS_ATTRS, "a coclass")
                items.append(self.coclass(attrs))
                return
            if kind == "dispinterface":
                attrs = self.attributes(_DISPINTERFACE_ATTRS, "a dispinterface")
                items.append(self.dispinterface(module, attrs))
                return
            raise self.error(f"'{kind}' is not supported here")
        raise self.error(f"'{token.text}' is not supported here")

    def typedef(self, module, items):
        line = self.next().line
        attrs = self.attributes(_TYPEDEF_ATTRS, "a typedef")
        kind = self.peek().text
        if kind == "enum":
            self.next()
            tag = self.ident() if self.peek().kind == "ident" else None
            self.expect("{")
            values = []
            current = -1
            while not self.accept("}"):
                name_token = self.next()
                if name_token.kind != "ident":
                    raise self.error("expected an enumerator", name_token)
                if self.accept("="):
                    current = self.constant(dict(values))
                else:
                    current += 1
                if not -(2 ** 31) <= current < 2 ** 32:
                    raise self.error(f"enumerator '{name_token.text}' does not fit 32 bits", name_token)
                if current >= 2 ** 31:
                    current -= 2 ** 32
                values.append((name_token.text, current))
                if not self.accept(","):
                    self.expect("}")
                    break
            name = self.ident("the enum's name")
            self.expect(";")
            items.append(Enum(name, tag, values, line, module))
            return
        if kind == "struct":
            self.next()
            tag = self.ident() if self.peek().kind == "ident" else None
            self.expect("{")
            fields = []
            while not self.accept("}"):
                fline = self.peek().line
                fattrs = self.attributes(_FIELD_ATTRS, "a field")
                ftype = self.type_spec()
                fname = self.ident("a field name")
                dims = []
                while self.accept("["):
                    t = self.next()
                    if t.kind != "number":
                        raise self.error("array bounds must be numbers", t)
                    dims.append(int(t.text.rstrip("uUlL"), 0))
                    self.expect("]")
                self.expect(";")
                fields.append(Field(fname, ftype, fattrs, dims, fline))
            name = self.ident("the struct's name")
            self.expect(";")
            items.append(Struct(name, tag, fields, line, module))
            return
        if kind == "union":
            raise self.error("unions are not supported")
        spec = self.type_spec()
        name = self.ident("the typedef's name")
        self.expect(";")
        items.append(Alias(name, spec, attrs, line, module))

    def constant(self, known):
        """A small integer expression: numbers, earlier enumerators, unary
        minus and ~, + - | & << >> and parentheses."""

        def primary():
            t = self.next()
            if t.text == "(":
                value = expression()
                self.expect(")")
                return value
            if t.text == "-":
                return -primary()
            if t.text == "~":
                return ~primary()
            if t.kind == "number":
                if "." in t.text:
                    raise self.error("only integer constants are supported", t)
                return int(t.text.rstrip("uUlL"), 0)
            if t.kind == "ident" and t.text in known:
                return known[t.text]
            raise self.error(f"'{t.text}' is not a constant", t)

        def expression():
            value = primary()
            while self.peek().text in ("+", "-", "|", "&", "<<", ">>") and self.peek().kind == "punct":
                op = self.next().text
                rhs = primary()
                value = {"+": value + rhs, "-": value - rhs, "|": value | rhs, "&": value & rhs,
                         "<<": value << rhs, ">>": value >> rhs}[op]
            return value

        return expression()

    def interface(self, module, attrs):
        line = self.expect("interface").line
        name = self.ident("an interface name")
        if self.accept(";"):
            return Interface(name, attrs, None, [], line, module, defined=False)
        base = None
        if self.accept(":"):
            base = self.ident("a base interface")
        self.expect("{")
        methods = []
        while not self.accept("}"):
            methods.append(self.method())
        self.accept(";")
        if "object" not in attrs:
            raise IdlError(self.path, line, f"interface '{name}' must be an [object] interface")
        if "uuid" not in attrs:
            raise IdlError(self.path, line, f"interface '{name}' has no uuid")
        if base is None:
            raise IdlError(self.path, line, f"interface '{name}' must derive from IUnknown or another interface")
        return Interface(name, attrs, base, methods, line, module)

    def method(self):
        line = self.peek().line
        attrs = self.attributes(_METHOD_ATTRS, "a method")
        returns = self.type_spec()
        name = self.ident("a method name")
        self.expect("(")
        params = []
        if self.peek().text == "void" and self.peek(1).text == ")":
            self.next()
        while not self.accept(")"):
            pline = self.peek().line
            pattrs = self.attributes(_PARAM_ATTRS, "a parameter")
            ptype = self.type_spec()
            pname = self.ident("a parameter name")
            if self.peek().text == "[":
                raise self.error("array parameters are not supported; use a pointer with size_is")
            params.append(Param(pname, ptype, pattrs, pline))
            if not self.accept(","):
                self.expect(")")
                break
        self.expect(";")
        return Method(name, attrs, params, returns, line)

    def dispinterface(self, module, attrs):
        line = self.expect("dispinterface").line
        name = self.ident("a dispinterface name")
        if self.accept(";"):
            return Interface(name, attrs, "IDispatch", [], line, module, defined=False, dispatch_only=True)
        self.expect("{")
        methods = []
        if self.peek().text == "interface":
            raise self.error("dispinterfaces that name an interface are not supported")
        section = None
        while not self.accept("}"):
            if self.peek().text in ("properties", "methods") and self.peek(1).text == ":":
                section = self.next().text
                self.next()
                continue
            if section != "methods":
                raise self.error("dispinterface properties are not supported")
            methods.append(self.method())
        self.accept(";")
        if "uuid" not in attrs:
            raise IdlError(self.path, line, f"dispinterface '{name}' has no uuid")
        for method in methods:
            if "id" not in method.attrs:
                raise IdlError(self.path, method.line, f"method '{method.name}' of a dispinterface needs an id")
        return Interface(name, attrs, "IDispatch", methods, line, module, dispatch_only=True)

    def coclass(self, attrs):
        line = self.expect("coclass").line
        name = self.ident("a coclass name")
        self.expect("{")
        interfaces = []
        while not self.accept("}"):
            iattrs = self.attributes(_COCLASS_ITEM_ATTRS, "a coclass interface")
            kind = self.next()
            if kind.text not in ("interface", "dispinterface"):
                raise self.error("a coclass lists interfaces", kind)
            interfaces.append((iattrs, self.ident("an interface name")))
            self.expect(";")
        self.accept(";")
        if "uuid" not in attrs:
            raise IdlError(self.path, line, f"coclass '{name}' has no uuid")
        return CoClass(name, attrs, interfaces, line)

    def library(self, module, attrs):
        line = self.expect("library").line
        name = self.ident("a library name")
        self.expect("{")
        items = []
        while not self.accept("}"):
            if self.peek().text == "interface" and self.peek(2).text == ";":
                # "interface IFoo;" inside a library only names it for the type library.
                self.next()
                self.ident()
                self.expect(";")
                continue
            self.item(module, items, top=False)
        self.accept(";")
        if "uuid" not in attrs:
            raise IdlError(self.path, line, f"library '{name}' has no uuid")
        return Library(name, attrs, items, line)


def parse_file(path):
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    return Parser(path, text).parse(Module(path=path))


# --------------------------------------------------------------------------
# Loading a file with its imports


class Loader:
    def __init__(self, import_dirs, standard_path):
        self.import_dirs = import_dirs
        self.standard_path = os.path.abspath(standard_path) if standard_path else None
        self.modules = {}

    def load(self, path, builtin=False):
        path = os.path.abspath(path)
        if path in self.modules:
            return self.modules[path]
        module = parse_file(path)
        module.builtin = builtin or path == self.standard_path
        self.modules[path] = module
        for name, line in module.import_names:
            if name in STANDARD_IMPORTS:
                if self.standard_path is None:
                    raise IdlError(path, line, f"'{name}' cannot be imported: no standard definitions given")
                if path == self.standard_path:
                    continue
                target = self.standard_path
            else:
                target = None
                for folder in [os.path.dirname(path)] + self.import_dirs:
                    candidate = os.path.join(folder, name)
                    if os.path.exists(candidate):
                        target = candidate
                        break
                if target is None:
                    raise IdlError(path, line, f"cannot find imported file '{name}'")
            imported = self.load(target)
            if imported not in module.imports:
                module.imports.append(imported)
        return module
