"""What the declarations mean: type resolution, vtable slots, and the
marshalling shape of every parameter and field.

Each parameter is classified once into a `Shape` that both the header and
the proxy/stub generator read, so that the two always agree about a
parameter's C++ type, who allocates it and how it travels.
"""

from dataclasses import dataclass

from idl_syntax import Alias, CoClass, Enum, IdlError, Interface, Library, Struct


@dataclass(frozen=True)
class Scalar:
    cxx: str
    size: int
    kind: str  # "int", "uint", "float"


_SCALARS = {}
for names, scalar in [
    (("char", "signed char", "small", "CHAR", "__int8", "OLECHAR"), Scalar("CHAR", 1, "int")),
    (("unsigned char", "byte", "BYTE", "boolean", "unsigned small", "UCHAR"), Scalar("BYTE", 1, "uint")),
    (("short", "signed short", "short int", "SHORT", "__int16", "INT16"), Scalar("SHORT", 2, "int")),
    (("unsigned short", "unsigned short int", "USHORT", "WORD", "UINT16"), Scalar("USHORT", 2, "uint")),
    (("VARIANT_BOOL",), Scalar("VARIANT_BOOL", 2, "int")),
    (("long", "signed long", "long int", "LONG", "__int32", "INT32"), Scalar("LONG", 4, "int")),
    (("int", "signed int", "INT"), Scalar("INT", 4, "int")),
    (("BOOL",), Scalar("BOOL", 4, "int")),
    (("HRESULT",), Scalar("HRESULT", 4, "int")),
    (("SCODE",), Scalar("SCODE", 4, "int")),
    (("DISPID", "MEMBERID"), Scalar("DISPID", 4, "int")),
    (("unsigned long", "unsigned long int", "ULONG", "UINT32"), Scalar("ULONG", 4, "uint")),
    (("DWORD",), Scalar("DWORD", 4, "uint")),
    (("LCID",), Scalar("LCID", 4, "uint")),
    (("unsigned int", "UINT"), Scalar("UINT", 4, "uint")),
    (("hyper", "__int64", "long long", "LONGLONG", "INT64"), Scalar("LONGLONG", 8, "int")),
    (("unsigned hyper", "unsigned __int64", "unsigned long long", "ULONGLONG", "UINT64", "DWORDLONG"),
     Scalar("ULONGLONG", 8, "uint")),
    (("float", "FLOAT"), Scalar("FLOAT", 4, "float")),
    (("double", "DOUBLE"), Scalar("DOUBLE", 8, "float")),
    (("DATE",), Scalar("DATE", 8, "float")),
]:
    for name in names:
        _SCALARS[name] = scalar

_UNSUPPORTED = {
    "wchar_t": "UTF-16 characters are not supported (text is UTF-8)",
    "WCHAR": "UTF-16 characters are not supported (text is UTF-8)",
    "LPWSTR": "UTF-16 strings are not supported (text is UTF-8)",
    "LPCWSTR": "UTF-16 strings are not supported (text is UTF-8)",
    "handle_t": "RPC handles are not supported",
    "HWND": "window handles cannot cross a process",
    "CY": "currency values are not supported",
    "DECIMAL": "decimal values are not supported",
    "BSTRBLOB": "BSTRBLOB is not supported",
    "int3264": "pointer-sized integers are not supported",
    "__int3264": "pointer-sized integers are not supported",
}

# Names that stand for pointers to UTF-8 text ([string] char*).
_STRING_ALIASES = {"LPSTR": False, "LPOLESTR": False, "LPCSTR": True, "LPCOLESTR": True}
_GUIDS = {"GUID": "GUID", "IID": "IID", "CLSID": "CLSID"}
_REF_GUIDS = {"REFGUID": "REFGUID", "REFIID": "REFIID", "REFCLSID": "REFCLSID"}


# A resolved type: `kind` with its details, plus the pointer levels written
# on top of it.
@dataclass
class Resolved:
    kind: str  # scalar enum struct bstr variant safearray guid refguid interface void char string
    cxx: str  # C++ spelling of the base (without the pointers)
    pointers: int
    const: bool = False
    scalar: Scalar = None
    decl: object = None  # Enum, Struct or Interface
    element: "Resolved" = None  # SAFEARRAY element

    def cxx_type(self, extra_pointers=0):
        text = ("const " if self.const else "") + self.cxx
        stars = self.pointers + extra_pointers
        return text + ("*" * stars if stars else "")


# The two interfaces every other one derives from; their declarations are
# the object-model layer's own.
_ROOT_INTERFACES = {
    "IUnknown": Interface("IUnknown", {"uuid": "00000000-0000-0000-C000-000000000046"}, None, [], 0,
                          defined=False),
    "IDispatch": Interface("IDispatch", {"uuid": "00020400-0000-0000-C000-000000000046"}, "IUnknown", [], 0,
                           defined=False),
}


class Scope:
    """Every declaration visible from one module: its own and its imports'."""

    def __init__(self, module):
        self.module = module
        self.names = dict(_ROOT_INTERFACES)
        seen = set()
        self._collect(module, seen)

    def _collect(self, module, seen):
        if id(module) in seen:
            return
        seen.add(id(module))
        for imported in module.imports:
            self._collect(imported, seen)
        for item in _flatten(module.items):
            if isinstance(item, (Enum, Struct, Alias)):
                self.names[item.name] = item
                if getattr(item, "tag", None) and item.tag not in self.names:
                    self.names[item.tag] = item
            elif isinstance(item, Interface):
                known = self.names.get(item.name)
                if item.defined or not isinstance(known, Interface) or not known.defined:
                    self.names[item.name] = item

    def interface(self, name):
        item = self.names.get(name)
        return item if isinstance(item, Interface) else None

    def resolve(self, spec, path):
        name = spec.name
        if name in _UNSUPPORTED:
            raise IdlError(path, spec.line, f"type '{name}': {_UNSUPPORTED[name]}")
        if name in _SCALARS:
            scalar = _SCALARS[name]
            return Resolved("scalar", scalar.cxx, spec.pointers, spec.const, scalar=scalar)
        if name == "BSTR":
            return Resolved("bstr", "BSTR", spec.pointers, spec.const)
        if name in ("VARIANT", "VARIANTARG"):
            return Resolved("variant", "VARIANT", spec.pointers, spec.const)
        if name == "SAFEARRAY":
            element = self.resolve(spec.element, path)
            if element.pointers > (1 if element.kind == "interface" else 0):
                raise IdlError(path, spec.line, "SAFEARRAY elements must be plain values or interface pointers")
            if element.kind not in ("scalar", "enum", "bstr", "variant", "interface"):
                raise IdlError(path, spec.line, f"SAFEARRAY of '{spec.element.name}' is not supported")
            return Resolved("safearray", "SAFEARRAY", spec.pointers + 1, spec.const, element=element)
        if name in _GUIDS:
            return Resolved("guid", _GUIDS[name], spec.pointers, spec.const)
        if name in _REF_GUIDS:
            return Resolved("refguid", _REF_GUIDS[name], spec.pointers, spec.const)
        if name in _STRING_ALIASES:
            return Resolved("string", name, spec.pointers, spec.const or _STRING_ALIASES[name])
        if name == "SNB":
            return Resolved("snb", "SNB", spec.pointers, spec.const)
        if name == "void":
            return Resolved("void", "void", spec.pointers, spec.const)
        item = self.names.get(name)
        if item is None:
            raise IdlError(path, spec.line, f"unknown type '{name}'")
        if isinstance(item, Alias):
            inner = self.resolve(item.type, path)
            inner.pointers += spec.pointers
            inner.const = inner.const or spec.const
            # An alias keeps its own name in C++ when it adds no pointers.
            if item.type.pointers == 0 and inner.kind in ("scalar", "enum", "struct", "guid"):
                inner.cxx = item.name
            return inner
        if isinstance(item, Enum):
            return Resolved("enum", item.name, spec.pointers, spec.const, decl=item)
        if isinstance(item, Struct):
            _analyse_struct(item, self, item.module.path if item.module else path)
            return Resolved("struct", item.name, spec.pointers, spec.const, decl=item)
        if isinstance(item, Interface):
            return Resolved("interface", item.name, spec.pointers, spec.const, decl=item)
        raise IdlError(path, spec.line, f"'{name}' is not a type")


def _flatten(items):
    for item in items:
        if isinstance(item, Library):
            yield from _flatten(item.items)
        else:
            yield item


def flatten(items):
    return list(_flatten(items))


# --------------------------------------------------------------------------
# Size expressions


@dataclass
class SizeExpr:
    """size_is/length_is argument: a number, a parameter, or the value a
    pointer parameter points to."""
    constant: int = None
    param: str = None
    deref: bool = False

    def describe(self):
        if self.constant is not None:
            return str(self.constant)
        return ("*" if self.deref else "") + self.param


def parse_size(tokens, path, line):
    if not tokens:
        return None
    if len(tokens) == 1 and tokens[0].kind == "number":
        return SizeExpr(constant=int(tokens[0].text.rstrip("uUlL"), 0))
    if len(tokens) == 1 and tokens[0].kind == "ident":
        return SizeExpr(param=tokens[0].text)
    if len(tokens) == 2 and tokens[0].text == "*" and tokens[1].kind == "ident":
        return SizeExpr(param=tokens[1].text, deref=True)
    raise IdlError(path, line, "size expressions may only name a parameter, '*parameter' or a number")


# --------------------------------------------------------------------------
# Parameter shapes


# Element kinds that own memory (freed by the receiver of an [out] value).
OWNING = {"bstr", "variant", "safearray", "interface", "string", "snb"}


def owns_memory(element):
    if element.kind in OWNING:
        return True
    if element.kind == "struct":
        return struct_owns_memory(element.decl)
    return False


def struct_owns_memory(struct, seen=None):
    return any(f.owning for f in struct.resolved_fields)


@dataclass
class Shape:
    """How one parameter travels.

    kinds:
      value         [in] by value (scalar, enum, guid, refguid, struct, bstr,
                    variant, safearray, interface pointer, string)
      pointee       a pointer to one value ([in] T*, [out] T*, [in,out] T*)
      array         a caller-allocated array (T* with size_is)
      callee_array  [out] T** with size_is(, n): the callee allocates with
                    CoTaskMemAlloc
      iid_is        [out, iid_is(riid)] void** / IUnknown**
    """
    kind: str
    element: Resolved  # the type of one value (for arrays: of one element)
    direction: str  # "in", "out", "inout"
    size: SizeExpr = None
    length: SizeExpr = None
    iid_param: str = None


def classify(param, scope, path, method_params):
    resolved = scope.resolve(param.type, path)
    attrs = param.attrs
    is_in = "in" in attrs
    is_out = "out" in attrs
    if not is_in and not is_out:
        is_in = True  # MIDL's default direction
    direction = "inout" if is_in and is_out else ("out" if is_out else "in")
    line = param.line

    def fail(message):
        raise IdlError(path, line, f"parameter '{param.name}': {message}")

    size = length = None
    size_level = 1
    if "size_is" in attrs:
        args = attrs["size_is"].args
        if len(args) == 2 and not args[0]:
            size_level = 2
            size = parse_size(args[1], path, line)
        elif len(args) == 1:
            size = parse_size(args[0], path, line)
        else:
            fail("size_is takes one expression, or ', expression' for the second level")
    if "length_is" in attrs:
        args = attrs["length_is"].args
        if len(args) != 1:
            fail("length_is takes one expression")
        length = parse_size(args[0], path, line)
    if length is not None and size is None:
        fail("length_is needs size_is")
    for expr in (size, length):
        if expr is not None and expr.param is not None:
            target = next((p for p in method_params if p.name == expr.param), None)
            if target is None:
                fail(f"size expression names '{expr.param}', which is not a parameter")
            target_type = scope.resolve(target.type, path)
            if target_type.kind != "scalar" or target_type.scalar.kind == "float":
                fail(f"size parameter '{expr.param}' must be an integer")
            if target_type.pointers != (1 if expr.deref else 0):
                fail(f"size parameter '{expr.param}' has the wrong pointer level for '{expr.describe()}'")
    string = "string" in attrs or resolved.kind == "string"
    if resolved.kind == "string":
        resolved = Resolved("char", "char", resolved.pointers + 1, resolved.const)
    elif resolved.kind == "scalar" and resolved.cxx == "CHAR" and resolved.pointers > 0:
        resolved = Resolved("char", "char", resolved.pointers, resolved.const)

    if "iid_is" in attrs:
        if direction != "out":
            fail("iid_is is supported on [out] parameters only")
        if not ((resolved.kind == "void" and resolved.pointers == 2) or
                (resolved.kind == "interface" and resolved.pointers == 2)):
            fail("iid_is needs void** or an interface pointer's address")
        arg = attrs["iid_is"].args[0]
        if len(arg) != 1 or arg[0].kind != "ident":
            fail("iid_is names a parameter")
        target = next((p for p in method_params if p.name == arg[0].text), None)
        if target is None:
            fail(f"iid_is names '{arg[0].text}', which is not a parameter")
        if scope.resolve(target.type, path).kind not in ("refguid",) and not (
                scope.resolve(target.type, path).kind == "guid" and target.type.pointers <= 1):
            fail("iid_is must name an interface id parameter")
        return Shape("iid_is", resolved, direction, iid_param=arg[0].text)

    kind = resolved.kind
    if kind == "char":
        if not string:
            if resolved.pointers == 0:
                return _scalar_char(resolved, direction, fail)
            if size is None:
                fail("a char pointer needs [string] or size_is")
            element = Resolved("scalar", "CHAR", 0, False, scalar=_SCALARS["char"])
            return _array(element, resolved.pointers - 1, direction, size, length, size_level, fail)
        if size is not None:
            fail("[string] with size_is is not supported")
        if resolved.pointers == 1:
            if direction != "in":
                fail("an [out] string needs char** ([out, string] char**)")
            return Shape("value", Resolved("string", "char", 0, resolved.const), "in")
        if resolved.pointers == 2:
            if direction == "in":
                fail("[in] char** is not supported")
            return Shape("pointee", Resolved("string", "char", 0, False), direction)
        fail("unsupported string pointer level")

    if kind == "void":
        if resolved.pointers == 1 and size is not None:
            element = Resolved("scalar", "BYTE", 0, False, scalar=_SCALARS["byte"])
            shape = _array(element, 0, direction, size, length, 1, fail)
            shape.element.cxx = "void"
            return shape
        fail("void pointers need size_is (bytes) or iid_is (interfaces)")

    if kind == "refguid":
        if resolved.pointers or direction != "in":
            fail("REFIID/REFGUID/REFCLSID are [in] values")
        return Shape("value", resolved, "in")

    if kind == "snb":
        if resolved.pointers or direction != "in":
            fail("SNB (a list of element names) travels [in] only")
        return Shape("value", resolved, "in")

    if kind in ("interface", "scalar", "enum", "struct", "bstr", "variant", "guid", "safearray"):
        interface = kind == "interface"
        if interface and resolved.pointers == 0:
            fail("interfaces travel by pointer")
        base_level = 1 if kind in ("interface", "safearray") else 0
        if interface:
            element = Resolved("interface", resolved.cxx, 1, False, decl=resolved.decl)
        else:
            element = Resolved(kind, resolved.cxx, base_level, False, scalar=resolved.scalar, decl=resolved.decl,
                               element=resolved.element)
        extra = resolved.pointers - base_level
        if size is not None:
            if kind == "safearray":
                fail("arrays of SAFEARRAY are not supported")
            return _array(element, extra - 1, direction, size, length, size_level, fail)
        if extra == 0:
            if direction != "in":
                fail("an [out] interface needs a pointer to the interface pointer" if interface
                     else "[out] parameters must be pointers")
            return Shape("value", element, "in")
        if extra == 1:
            # [in] BSTR* and [in] SAFEARRAY** travel as the value pointed to
            if direction == "in" and interface:
                fail("[in] interface pointer addresses are not supported")
            return Shape("pointee", element, direction)
        fail("unsupported interface pointer level" if interface else "unsupported pointer level")
    fail(f"unsupported type '{param.type.name}'")


def _scalar_char(resolved, direction, fail):
    element = Resolved("scalar", "CHAR", 0, False, scalar=_SCALARS["char"])
    if direction != "in":
        fail("[out] parameters must be pointers")
    return Shape("value", element, "in")


def _array(element, extra, direction, size, length, size_level, fail):
    if size_level == 2:
        if extra != 1 or direction != "out":
            fail("size_is(, n) is supported for [out] T** arrays that the callee allocates")
        if length is not None:
            fail("length_is is not supported on callee-allocated arrays")
        if size.constant is not None:
            fail("a callee-allocated array needs its size in an [out] parameter")
        return Shape("callee_array", element, "out", size=size)
    if extra != 0:
        fail("size_is describes a pointer to the first element")
    if direction == "inout" and owns_memory(element):
        fail("[in, out] arrays of strings, VARIANTs, SAFEARRAYs or interfaces are not supported")
    return Shape("array", element, direction, size=size, length=length)


# --------------------------------------------------------------------------
# Whole-module analysis


def analyse(module, scope=None):
    """Resolves what the module declares and checks it; records on each
    interface its slots and parameter shapes, and on each struct its
    fields' types."""
    scope = scope or Scope(module)
    path = module.path
    for item in flatten(module.items):
        if isinstance(item, Struct):
            _analyse_struct(item, scope, path)
    for item in flatten(module.items):
        if isinstance(item, Interface) and item.defined:
            _analyse_interface(item, scope, path)
        elif isinstance(item, CoClass):
            for attrs, name in item.interfaces:
                if scope.interface(name) is None:
                    raise IdlError(path, item.line, f"coclass '{item.name}' names unknown interface '{name}'")
    return scope


def _analyse_struct(struct, scope, path):
    if getattr(struct, "resolved_fields", None) is not None:
        return
    struct.resolved_fields = []
    # Fields resolve in the scope of the file that declares the record.
    if struct.module is not None and struct.module is not scope.module:
        scope = Scope(struct.module)
    for f in struct.fields:
        resolved = scope.resolve(f.type, path)
        if resolved.kind == "string":
            resolved = Resolved("char", "char", resolved.pointers + 1, resolved.const)
        elif resolved.kind == "scalar" and resolved.cxx == "CHAR" and resolved.pointers > 0:
            resolved = Resolved("char", "char", resolved.pointers, resolved.const)
        kind = resolved.kind
        owning = False
        if kind == "char" and resolved.pointers == 1:
            if "string" not in f.attrs and f.type.name not in _STRING_ALIASES:
                raise IdlError(path, f.line, f"field '{f.name}': char pointers in records need [string]")
            resolved = Resolved("string", f.type.name if f.type.name in _STRING_ALIASES else "char*", 0, False)
            owning = True
        elif kind in ("scalar", "enum", "guid", "bstr", "variant") and resolved.pointers == 0:
            owning = kind in ("bstr", "variant")
        elif kind == "char" and resolved.pointers == 0:
            resolved = Resolved("scalar", "CHAR", 0, False, scalar=_SCALARS["char"])
        elif kind == "struct" and resolved.pointers == 0:
            _analyse_struct(resolved.decl, scope, path)
            owning = struct_owns_memory(resolved.decl)
        elif kind == "safearray" and resolved.pointers == 1:
            owning = True
        elif kind == "interface" and resolved.pointers == 1:
            owning = True
        else:
            raise IdlError(path, f.line, f"field '{f.name}': type '{f.type.name}' with this pointer level is "
                                         "not supported in records")
        if f.dims and owning:
            raise IdlError(path, f.line, f"field '{f.name}': fixed arrays of owning values are not supported")
        f.resolved = resolved
        f.owning = owning
        struct.resolved_fields.append(f)


def interface_chain(interface, scope):
    """The interface and its bases, most basic first, without IUnknown."""
    chain = []
    current = interface
    while current is not None and current.name not in ("IUnknown",):
        chain.append(current)
        if current.base in (None, "IUnknown"):
            break
        if current.base == "IDispatch":
            break
        base = scope.interface(current.base)
        if base is None or not base.defined:
            raise IdlError(interface.module.path if interface.module else "?", interface.line,
                           f"base interface '{current.base}' of '{current.name}' is not defined")
        current = base
    chain.reverse()
    return chain


def first_slot(interface, scope):
    chain = interface_chain(interface, scope)
    root = chain[0]
    return 7 if root.base == "IDispatch" else 3


def _analyse_interface(interface, scope, path):
    if interface.dispatch_only:
        return
    if interface.base not in ("IUnknown", "IDispatch"):
        base = scope.interface(interface.base)
        if base is None or not base.defined:
            raise IdlError(path, interface.line, f"base interface '{interface.base}' is not defined")
        if not getattr(base, "analysed", False):
            _analyse_interface(base, scope, base.module.path if base.module else path)
        slot = base.next_slot
    else:
        slot = 7 if interface.base == "IDispatch" else 3
    local_names = {}
    for method in interface.methods:
        if method.returns.name != "HRESULT" or method.returns.pointers:
            if "local" not in method.attrs:
                raise IdlError(path, method.line, f"method '{method.name}' must return HRESULT")
        if "call_as" in method.attrs:
            continue
        method.slot = slot
        local_names[method.name] = method
        slot += 1
    interface.next_slot = slot
    for method in interface.methods:
        if "call_as" in method.attrs:
            arg = method.attrs["call_as"].args[0]
            if len(arg) != 1 or arg[0].kind != "ident" or arg[0].text not in local_names:
                raise IdlError(path, method.line, f"call_as of '{method.name}' must name a [local] method")
            local = local_names[arg[0].text]
            if "local" not in local.attrs:
                raise IdlError(path, method.line, f"'{local.name}' named by call_as must be [local]")
            local.call_as = method
            method.slot = local.slot
            method.remote_of = local
    for method in interface.methods:
        method.shapes = []
        if "local" in method.attrs and not getattr(method, "call_as", None):
            # Parameters of a method that never crosses are not classified.
            method.crosses = False
            continue
        method.crosses = True
        names = set()
        retval_seen = False
        for param in method.params:
            if param.name in names:
                raise IdlError(path, param.line, f"parameter '{param.name}' is given twice")
            names.add(param.name)
            if "retval" in param.attrs:
                if "out" not in param.attrs or retval_seen:
                    raise IdlError(path, param.line, "[retval] must be the one last [out] parameter")
                retval_seen = True
            elif retval_seen:
                raise IdlError(path, param.line, "[retval] must be the last parameter")
        if "local" in method.attrs:
            method.shapes = None
            continue
        for param in method.params:
            param.shape = classify(param, scope, path, method.params)
            method.shapes.append(param.shape)
        for param in method.params:
            shape = param.shape
            for expr, what in ((shape.size, "size"), (shape.length, "length")):
                if expr is None or expr.param is None:
                    continue
                target = next(p for p in method.params if p.name == expr.param)
                tdir = target.shape.kind
                if shape.kind == "callee_array":
                    if target.shape.direction not in ("out", "inout"):
                        raise IdlError(path, param.line, "the size of a callee-allocated array must be an [out] "
                                                         "parameter")
                elif shape.direction == "in" and target.shape.direction == "out":
                    raise IdlError(path, param.line, f"the {what} of an [in] array cannot be an [out] parameter")
                elif what == "size" and target.shape.direction == "out":
                    raise IdlError(path, param.line, "the size of an array the caller allocates must be known "
                                                     "before the call")
                del tdir
    interface.analysed = True
