"""Proxies and stubs of an interface definition file.

For every interface the file defines, a proxy class (the caller's side: it
writes the [in] values, makes the call and reads the [out] values back) and
a stub dispatch function (the object's side: it reads the [in] values from
an untrusted peer, checks every count against what it allocates, calls the
object, writes the [out] values and frees what it holds). The wire format
is the runtime's Writer/Reader (com/rpc/marshal.h).

Rules the generated code keeps:
- Every top-level pointer travels with a presence flag, so the object sees
  a null pointer exactly where the caller passed one.
- [out] values of a failed call are not sent: the caller's [out] values are
  null or zero, and its [in, out] values stay as they were.
- Sizes from the peer are checked against the size parameters they claim
  to match, against the caller's own capacity, and against the bytes left.
"""

import os

from idl_header import header_name, marshal_header_name
from idl_syntax import Interface, Struct
from idl_types import OWNING, flatten, interface_chain, owns_memory

RT = "::vemo::com::rpc"


# How each kind of value is written ({v} is the value) and read back ({v}
# is the place it goes to).
_CODEC_STATEMENTS = {
    "scalar": ("w.put<{cxx}>({v});", "{v} = r.get<{cxx}>();"),
    "enum": ("w.put<LONG>(static_cast<LONG>({v}));",
             "{v} = static_cast<{cxx}>(r.get<LONG>());"),
    "guid": ("w.guid({v});", "{v} = r.guid();"),
    "refguid": ("w.guid({v});", "{v} = r.guid();"),
    "bstr": ("w.bstr({v});", "{v} = r.bstr();"),
    "string": ("w.string({v});", "{v} = r.string();"),
    "snb": ("w.nameList({v});", "{v} = r.nameList();"),
    "variant": ("w.variant({v});", "r.variant(&{v});"),
    "safearray": ("w.safeArray({v});", "{v} = r.safeArray();"),
    "interface": ("w.interfacePointer({v}, IID_{cxx});",
                  "r.interfacePointer(IID_{cxx}, reinterpret_cast<void**>(&{v}));"),
    "struct": ("{rt}::putRecord(w, {v});", "{rt}::getRecord(r, {v});"),
}


class Codec:
    """How one value of a type is written, read, freed and stored."""

    def __init__(self, element):
        self.element = element
        self.kind = element.kind

    @property
    def cxx(self):
        e = self.element
        if self.kind == "interface":
            return f"{e.cxx}*"
        if self.kind == "safearray":
            return "SAFEARRAY*"
        if self.kind == "string":
            return "char*"
        if self.kind == "snb":
            return "char**"
        if e.cxx == "void":
            return "BYTE"
        return e.cxx

    @property
    def owning(self):
        return owns_memory(self.element)

    @property
    def bulk(self):
        """Arrays of these are copied as one block of bytes."""
        return self.kind in ("scalar", "enum", "guid")

    def min_bytes(self):
        k = self.kind
        if k == "scalar":
            return self.element.scalar.size
        if k == "enum":
            return 4
        if k in ("guid", "refguid"):
            return 16
        if k in ("bstr", "string", "interface"):
            return 4
        if k == "variant":
            return 2
        if k in ("safearray", "snb"):
            return 1
        if k == "struct":
            return struct_min_bytes(self.element.decl)
        raise AssertionError(k)

    def write(self, expr):
        return self._statement(0, expr)

    def read(self, target):
        return self._statement(1, target)

    def _statement(self, side, value):
        e = self.element
        names = {"v": value, "rt": RT, "cxx": e.cxx}
        if self.kind == "scalar":
            names["cxx"] = e.scalar.cxx
        return _CODEC_STATEMENTS[self.kind][side].format(**names)

    def free(self, target):
        k = self.kind
        if k == "bstr":
            return f"{RT}::freeValue({target});"
        if k == "string":
            return f"{RT}::freeString({target});"
        if k == "snb":
            return f"{RT}::freeNameList({target});"
        if k == "variant":
            return f"{RT}::freeValue({target});"
        if k == "safearray":
            return f"{RT}::freeValue({target});"
        if k == "interface":
            return f"{RT}::releaseInterface({target});"
        if k == "struct" and self.owning:
            return f"{RT}::freeRecord({target});"
        return ""

    def init(self):
        """A zero value of the storage type."""
        if self.kind == "variant":
            return "{}"  # VARIANT{} is VT_EMPTY
        return "{}"


def struct_min_bytes(struct):
    total = 0
    for f in struct.resolved_fields:
        count = 1
        for d in f.dims:
            count *= d
        total += Codec(f.resolved).min_bytes() * count
    return total


# --------------------------------------------------------------------------
# Records


def generate_records(module, scope, source_root, generator_name):
    """`<stem>_marshal.h`: how the file's records travel, for its own proxies
    and stubs and for those of files that import it."""
    out = [f"// Generated by {generator_name} from {os.path.relpath(module.path, source_root)}. Do not edit.",
           "#pragma once", "",
           f'#include "{header_name(module, source_root)}"',
           '#include "com/rpc/marshal.h"']
    for imported in module.imports:
        out.append(f'#include "{marshal_header_name(imported, source_root)}"')
    out.append("")
    out.append("namespace vemo::com::rpc {")
    out.append("")
    for item in flatten(module.items):
        if not isinstance(item, Struct):
            continue
        name = item.name
        for signature, side in ((f"putRecord(Writer& w, const {name}& value)", "write"),
                                (f"getRecord(Reader& r, {name}& value)", "read")):
            out.append(f"inline void {signature}")
            out.append("{")
            for f in item.resolved_fields:
                out.extend("    " + line for line in _field_loop(f, Codec(f.resolved), side, f"value.{f.name}"))
            out.append("}")
            out.append("")
        out.append(f"inline void freeRecord({name}& value)")
        out.append("{")
        for f in item.resolved_fields:
            codec = Codec(f.resolved)
            if codec.owning:
                out.append("    " + codec.free(f"value.{f.name}"))
        out.append("    (void)value;")
        out.append("}")
        out.append("")
    out.append("} // namespace vemo::com::rpc")
    out.append("")
    # The functions that [call_as] methods need from the component's own code.
    for item in flatten(module.items):
        if not isinstance(item, Interface) or not item.defined or item.dispatch_only:
            continue
        for method in item.methods:
            remote = getattr(method, "call_as", None)
            if remote is None:
                continue
            local_params = ", ".join(_param_decl(p, scope, module.path) for p in method.params)
            remote_params = ", ".join(_param_decl(p, scope, module.path) for p in remote.params)
            out.append(f"// Written by hand beside the generated code: the caller's side turns the")
            out.append(f"// [local] {item.name}::{method.name} into {remote.name}, the object's side back.")
            out.append(f"HRESULT {item.name}_{method.cxx_name}_Proxy({item.name}* This"
                       f"{', ' + local_params if local_params else ''});")
            out.append(f"HRESULT {item.name}_{method.cxx_name}_Stub({item.name}* This"
                       f"{', ' + remote_params if remote_params else ''});")
            out.append(f"// Generated: makes the remote call.")
            out.append(f"HRESULT {item.name}_{remote.cxx_name}_Proxy({item.name}* This"
                       f"{', ' + remote_params if remote_params else ''});")
            out.append("")
    return "\n".join(out).rstrip() + "\n"


def _param_decl(param, scope, path):
    return f"{scope.resolve(param.type, path).cxx_type()} {param.name}"


def _field_loop(f, codec, what, target):
    """Statements that write or read one field, looping over fixed arrays."""
    if not f.dims:
        return [codec.write(target) if what == "write" else codec.read(target)]
    if codec.bulk:
        count = 1
        for d in f.dims:
            count *= d
        if what == "write":
            return [f"w.putArray(&{target}{'[0]' * (len(f.dims) - 1)}[0], {count});"]
        return [f"r.getArray(&{target}{'[0]' * (len(f.dims) - 1)}[0], {count});"]
    lines = []
    index = ""
    for depth, d in enumerate(f.dims):
        var = f"i{depth}"
        lines.append("    " * depth + f"for (std::size_t {var} = 0; {var} < {d}; ++{var}) {{")
        index += f"[{var}]"
    body = codec.write(target + index) if what == "write" else codec.read(target + index)
    lines.append("    " * len(f.dims) + body)
    for depth in reversed(range(len(f.dims))):
        lines.append("    " * depth + "}")
    return lines


# --------------------------------------------------------------------------
# Methods


class MethodGen:
    def __init__(self, interface, method, scope, path):
        self.interface = interface
        self.method = method
        self.scope = scope
        self.path = path
        remote = getattr(method, "call_as", None)
        # The parameters that travel: the [call_as] method's for a [local] one.
        self.wire = remote if remote is not None else method
        self.params = self.wire.params
        self.by_name = {p.name: p for p in self.params}

    # -- size expressions

    def size_value(self, expr, side, when):
        """C++ text of a size expression.

        side: "proxy" (the caller's variables) or "stub" (the stub's locals).
        when: "in" (before the call) or "out" (after it)."""
        if expr.constant is not None:
            return f"static_cast<LONGLONG>({expr.constant})"
        p = self.by_name[expr.param]
        if side == "proxy":
            if expr.deref:
                return f"({p.name} != nullptr ? static_cast<LONGLONG>(*{p.name}) : 0)"
            return f"static_cast<LONGLONG>({p.name})"
        if expr.deref:
            return f"(has_{p.name} ? static_cast<LONGLONG>(v_{p.name}) : 0)"
        return f"static_cast<LONGLONG>(v_{p.name})"

    def size_known(self, expr, side):
        """Whether a deref size parameter was passed (stub side)."""
        if expr.constant is not None or not expr.deref:
            return "true"
        return f"{expr.param} != nullptr" if side == "proxy" else f"has_{expr.param}"

    # -- proxy

    def proxy_function(self, fname):
        iface = self.interface
        method = self.method
        wire = self.wire
        decl_params = ", ".join(_param_decl(p, self.scope, self.path) for p in self.params)
        out = []
        if wire is not method:
            out.append(f"HRESULT {iface.name}_{wire.cxx_name}_Proxy({iface.name}* This"
                       f"{', ' + decl_params if decl_params else ''})")
            out.append("{")
            out.append(f"    auto* proxy = dynamic_cast<{RT}::InterfaceProxyBase*>(This);")
            out.append("    if (proxy == nullptr) {")
            out.append("        return E_UNEXPECTED;")
            out.append("    }")
            out.append(f"    {RT}::ProxyCall call(*proxy, {method.slot});")
        else:
            out.append(f"static HRESULT {fname}({RT}::InterfaceProxyBase& proxy"
                       f"{', ' + decl_params if decl_params else ''})")
            out.append("{")
            out.append(f"    {RT}::ProxyCall call(proxy, {method.slot});")
        body = []
        # Zero the [out] values first: whatever happens they hold no garbage.
        for p in self.params:
            s = p.shape
            c = Codec(s.element)
            if s.direction == "out":
                if s.kind == "pointee":
                    body.append(f"if ({p.name} != nullptr) {{")
                    body.append(f"    *{p.name} = {{}};")
                    body.append("}")
                elif s.kind in ("callee_array", "iid_is"):
                    body.append(f"if ({p.name} != nullptr) {{")
                    body.append(f"    *{p.name} = nullptr;")
                    body.append("}")
        # Capacities of the arrays the caller provides, taken before the call.
        for p in self.params:
            s = p.shape
            if s.kind != "array":
                continue
            body.append(f"const LONGLONG size_{p.name} = {self.size_value(s.size, 'proxy', 'in')};")
            limit = f"{RT}::maxElements<{Codec(s.element).cxx}>()"
            body.append(f"if ({p.name} != nullptr && (size_{p.name} < 0 || size_{p.name} > {limit})) {{")
            body.append(f"    return {RT}::RPC_X_INVALID_BOUND;")
            body.append("}")
            if s.direction in ("in", "inout") and s.length is not None:
                body.append(f"const LONGLONG sent_{p.name} = {self.size_value(s.length, 'proxy', 'in')};")
                body.append(f"if ({p.name} != nullptr && (sent_{p.name} < 0 || sent_{p.name} > size_{p.name})) {{")
                body.append(f"    return {RT}::RPC_X_INVALID_BOUND;")
                body.append("}")
            if s.direction == "out" and Codec(s.element).owning:
                body.append(f"if ({p.name} != nullptr) {{")
                body.append(f"    for (LONGLONG i = 0; i < size_{p.name}; ++i) {{")
                body.append(f"        {p.name}[i] = {{}};")
                body.append("    }")
                body.append("}")
        body.append("auto& w = call.in();")
        body.append("(void)w;")
        for p in self.params:
            body.extend(self.proxy_write(p))
        body.append("HRESULT hr = call.invoke();")
        body.append("if (FAILED(hr)) {")
        body.append("    return hr;")
        body.append("}")
        body.append("hr = call.result();")
        has_out = any(p.shape.direction in ("out", "inout") for p in self.params)
        if not has_out:
            body.append("return hr;")
        else:
            body.append("if (FAILED(hr)) {")
            body.append("    return hr;")
            body.append("}")
            body.append("auto& r = call.out();")
            body.extend(self.proxy_read())
            body.append("return hr;")
        out.extend("    " + line if line else "" for line in body)
        out.append("}")
        return out

    def proxy_write(self, p):
        s = p.shape
        c = Codec(s.element)
        n = p.name
        lines = []
        if s.kind == "value":
            lines.append(c.write(n))
        elif s.kind == "pointee":
            lines.append(f"w.flag({n} != nullptr);")
            if s.direction in ("in", "inout"):
                lines.append(f"if ({n} != nullptr) {{")
                lines.append("    " + c.write(f"*{n}"))
                lines.append("}")
        elif s.kind == "array":
            lines.append(f"w.flag({n} != nullptr);")
            if s.direction in ("in", "inout"):
                count = f"sent_{n}" if s.length is not None else f"size_{n}"
                lines.append(f"if ({n} != nullptr) {{")
                lines.append(f"    w.count(static_cast<ULONG>({count}));")
                data = f"static_cast<const BYTE*>({n})" if s.element.cxx == "void" else n
                if c.bulk:
                    lines.append(f"    w.putArray({data}, static_cast<std::size_t>({count}));")
                else:
                    lines.append(f"    for (LONGLONG i = 0; i < {count}; ++i) {{")
                    lines.append("        " + c.write(f"{n}[i]"))
                    lines.append("    }")
                lines.append("}")
        elif s.kind in ("callee_array", "iid_is"):
            lines.append(f"w.flag({n} != nullptr);")
        return lines

    def proxy_read(self):
        """Reads the [out] values into temporaries, checks them, then hands
        them to the caller; a malformed reply leaves the caller's values
        null and zero."""
        lines = []
        commits = []
        cleanups = []
        checks = []
        for p in self.params:
            s = p.shape
            c = Codec(s.element)
            n = p.name
            if s.direction == "in":
                continue
            if s.kind == "pointee":
                lines.append(f"{c.cxx} t_{n}{{}};")
                lines.append(f"if ({n} != nullptr) {{")
                lines.append("    " + c.read(f"t_{n}"))
                lines.append("}")
                if c.owning:
                    cleanups.append(c.free(f"t_{n}"))
                if s.direction == "inout" and c.owning:
                    commits.append(f"if ({n} != nullptr) {{")
                    commits.append("    " + c.free(f"*{n}"))
                    commits.append(f"    *{n} = t_{n};")
                    commits.append("}")
                else:
                    commits.append(f"if ({n} != nullptr) {{")
                    commits.append(f"    *{n} = t_{n};")
                    commits.append("}")
            elif s.kind == "array":
                lines.append(f"if ({n} != nullptr) {{")
                lines.append(f"    const ULONG got_{n} = r.count({c.min_bytes()});")
                lines.append(f"    if (static_cast<LONGLONG>(got_{n}) > size_{n}) {{")
                lines.append("        r.fail();")
                lines.append("    } else {")
                target = f"static_cast<BYTE*>({n})" if s.element.cxx == "void" else n
                if c.bulk:
                    lines.append(f"        r.getArray({target}, got_{n});")
                else:
                    lines.append(f"        for (ULONG i = 0; i < got_{n} && r.ok(); ++i) {{")
                    lines.append("            " + c.read(f"{n}[i]"))
                    lines.append("        }")
                lines.append("    }")
                lines.append("}")
                if c.owning:
                    # The slots were zeroed before the call, so all of them can be freed.
                    cleanups.append(f"if ({n} != nullptr) {{")
                    cleanups.append(f"    for (LONGLONG i = 0; i < size_{n}; ++i) {{")
                    cleanups.append("        " + c.free(f"{n}[i]"))
                    cleanups.append("    }")
                    cleanups.append("}")
            elif s.kind == "callee_array":
                lines.append(f"{c.cxx}* t_{n} = nullptr;")
                lines.append(f"ULONG got_{n} = 0;")
                lines.append(f"if ({n} != nullptr && r.flag()) {{")
                lines.append(f"    got_{n} = r.count({c.min_bytes()});")
                lines.append(f"    t_{n} = {RT}::allocateElements<{c.cxx}>(got_{n});")
                lines.append(f"    if (t_{n} == nullptr) {{")
                lines.append("        r.fail(E_OUTOFMEMORY);")
                lines.append("    }")
                if c.bulk:
                    lines.append(f"    r.getArray(t_{n}, got_{n});")
                else:
                    lines.append(f"    for (ULONG i = 0; i < got_{n} && r.ok(); ++i) {{")
                    lines.append("        " + c.read(f"t_{n}[i]"))
                    lines.append("    }")
                lines.append("}")
                cleanups.append(f"if (t_{n} != nullptr) {{")
                if c.owning:
                    cleanups.append(f"    for (ULONG i = 0; i < got_{n}; ++i) {{")
                    cleanups.append("        " + c.free(f"t_{n}[i]"))
                    cleanups.append("    }")
                cleanups.append(f"    CoTaskMemFree(t_{n});")
                cleanups.append(f"    t_{n} = nullptr;")
                cleanups.append("}")
                size = s.size
                checks.append(f"if (t_{n} != nullptr && {size.param} != nullptr && "
                              f"static_cast<LONGLONG>(got_{n}) != static_cast<LONGLONG>(t_{size.param})) {{")
                checks.append("    r.fail();")
                checks.append("}")
                commits.append(f"if ({n} != nullptr) {{")
                commits.append(f"    *{n} = t_{n};")
                commits.append("}")
            elif s.kind == "iid_is":
                lines.append(f"IUnknown* t_{n} = nullptr;")
                lines.append(f"if ({n} != nullptr) {{")
                lines.append(f"    r.interfacePointer({s.iid_param}, reinterpret_cast<void**>(&t_{n}));")
                lines.append("}")
                cleanups.append(f"{RT}::releaseInterface(t_{n});")
                commits.append(f"if ({n} != nullptr) {{")
                pointee = s.element.cxx + "*" * (s.element.pointers - 1)
                commits.append(f"    *{n} = reinterpret_cast<{pointee}>(t_{n});")
                commits.append("}")
        lines.extend(checks)
        lines.append("if (!r.finish()) {")
        lines.extend("    " + c for c in cleanups if c)
        # Caller-provided arrays keep what was read; pointees were never touched.
        lines.append("    return r.status();")
        lines.append("}")
        lines.extend(commits)
        return lines

    # -- stub

    def stub_function(self, fname):
        iface = self.interface
        method = self.method
        out = [f"static HRESULT {fname}(IUnknown* object, {RT}::Reader& r, {RT}::Writer& w)", "{"]
        body = [f"auto* self = static_cast<{iface.name}*>(object);", "(void)w;"]
        frees = []
        decode = []
        # Locals, zeroed: the cleanup frees only what was filled.
        for p in self.params:
            s = p.shape
            c = Codec(s.element)
            n = p.name
            if s.kind == "value":
                if s.element.kind == "refguid":
                    body.append(f"GUID v_{n}{{}};")
                else:
                    body.append(f"{c.cxx} v_{n}{{}};")
                if c.owning:
                    frees.append(c.free(f"v_{n}"))
            elif s.kind == "pointee":
                body.append(f"bool has_{n} = false;")
                body.append(f"{c.cxx} v_{n}{{}};")
                if c.owning:
                    frees.append(c.free(f"v_{n}"))
            elif s.kind == "array":
                body.append(f"bool has_{n} = false;")
                if s.direction != "out":
                    body.append(f"ULONG got_{n} = 0;")
                body.append(f"{RT}::ArrayStorage<{c.cxx}> v_{n};")
                if c.owning:
                    frees.append(f"for ({c.cxx}& item : v_{n}) {{")
                    frees.append("    " + c.free("item"))
                    frees.append("}")
            elif s.kind == "callee_array":
                body.append(f"bool has_{n} = false;")
                body.append(f"{c.cxx}* v_{n} = nullptr;")
            elif s.kind == "iid_is":
                body.append(f"bool has_{n} = false;")
                body.append(f"IUnknown* v_{n} = nullptr;")
                frees.append(f"{RT}::releaseInterface(v_{n});")
        # Callee-allocated arrays are freed with the count the object gave.
        for p in self.params:
            s = p.shape
            if s.kind != "callee_array":
                continue
            c = Codec(s.element)
            n = p.name
            count = self.size_value(s.size, "stub", "out")
            frees.append(f"if (v_{n} != nullptr) {{")
            if c.owning:
                frees.append(f"    const LONGLONG count = {count};")
                frees.append("    for (LONGLONG i = 0; i < count; ++i) {")
                frees.append("        " + c.free(f"v_{n}[i]"))
                frees.append("    }")
            frees.append(f"    CoTaskMemFree(v_{n});")
            frees.append("}")
        if frees:
            body.append(f"auto cleanup = {RT}::finally([&] {{")
            body.extend("    " + f for f in frees if f)
            body.append("});")
        # Decode the [in] values in order.
        for p in self.params:
            decode.extend(self.stub_read(p))
        body.extend(decode)
        # Sizes: the counts read must match the size parameters, and what the
        # object is given room for is bounded.
        for p in self.params:
            s = p.shape
            if s.kind != "array":
                continue
            n = p.name
            c = Codec(s.element)
            size = self.size_value(s.size, "stub", "in")
            body.append(f"if (has_{n}) {{")
            body.append(f"    const LONGLONG size = {size};")
            body.append(f"    if (size < 0 || size > {RT}::maxElements<{c.cxx}>()) {{")
            body.append(f"        return {RT}::RPC_X_INVALID_BOUND;")
            body.append("    }")
            if s.direction in ("in", "inout"):
                if s.length is not None:
                    expected = self.size_value(s.length, "stub", "in")
                    mismatch = f"static_cast<LONGLONG>(got_{n}) != {expected} || {expected} > size"
                else:
                    mismatch = f"static_cast<LONGLONG>(got_{n}) != size"
                body.append(f"    if ({mismatch}) {{")
                body.append("        r.fail();")
                body.append("    }")
            body.append("    if (r.ok()) {")
            body.append(f"        v_{n}.resize(static_cast<std::size_t>(size));")
            body.append("    }")
            body.append("}")
        body.append("if (!r.finish()) {")
        body.append("    return r.status();")
        body.append("}")
        args = []
        for p in self.params:
            s = p.shape
            n = p.name
            if s.kind == "value":
                args.append(f"v_{n}")
            elif s.kind == "pointee":
                args.append(f"has_{n} ? &v_{n} : nullptr")
            elif s.kind == "array":
                ptype = self.scope.resolve(p.type, self.path).cxx_type()
                args.append(f"has_{n} ? static_cast<{ptype}>(v_{n}.data()) : nullptr")
            elif s.kind == "callee_array":
                args.append(f"has_{n} ? &v_{n} : nullptr")
            elif s.kind == "iid_is":
                ptype = self.scope.resolve(p.type, self.path).cxx_type()
                args.append(f"has_{n} ? reinterpret_cast<{ptype}>(&v_{n}) : nullptr")
        if self.wire is not method:
            call = f"{iface.name}_{method.cxx_name}_Stub(self{', ' if args else ''}{', '.join(args)})"
        else:
            call = f"self->{method.cxx_name}({', '.join(args)})"
        body.append(f"const HRESULT hr = {call};")
        outs = [p for p in self.params if p.shape.direction in ("out", "inout")]
        if outs:
            body.append("if (FAILED(hr)) {")
            body.append("    return hr;")
            body.append("}")
            body.extend(self.stub_write(outs))
        body.append("return hr;")
        out.extend("    " + line if line else "" for line in body)
        out.append("}")
        return out

    def stub_read(self, p):
        s = p.shape
        c = Codec(s.element)
        n = p.name
        lines = []
        if s.kind == "value":
            lines.append(c.read(f"v_{n}"))
        elif s.kind == "pointee":
            lines.append(f"has_{n} = r.flag();")
            if s.direction in ("in", "inout"):
                lines.append(f"if (has_{n}) {{")
                lines.append("    " + c.read(f"v_{n}"))
                lines.append("}")
        elif s.kind == "array":
            lines.append(f"has_{n} = r.flag();")
            if s.direction in ("in", "inout"):
                lines.append(f"if (has_{n}) {{")
                lines.append(f"    got_{n} = r.count({c.min_bytes()});")
                lines.append(f"    v_{n}.resize(got_{n});")
                if c.bulk:
                    lines.append(f"    r.getArray(v_{n}.data(), got_{n});")
                else:
                    lines.append(f"    for (ULONG i = 0; i < got_{n} && r.ok(); ++i) {{")
                    lines.append("        " + c.read(f"v_{n}[i]"))
                    lines.append("    }")
                lines.append("}")
        elif s.kind in ("callee_array", "iid_is"):
            lines.append(f"has_{n} = r.flag();")
        return lines

    def stub_write(self, outs):
        """Checks the object's lengths first, then writes the [out] values;
        an object that reports more than it was given room for fails the
        call rather than send memory it does not own."""
        lines = []
        for p in outs:
            s = p.shape
            n = p.name
            if s.kind == "array":
                if s.length is not None:
                    length = self.size_value(s.length, "stub", "out")
                    known = self.size_known(s.length, "stub")
                    lines.append(f"const LONGLONG length_{n} = {known} ? {length} : "
                                 f"(hr == S_OK ? static_cast<LONGLONG>(v_{n}.size()) : 0);")
                else:
                    lines.append(f"const LONGLONG length_{n} = static_cast<LONGLONG>(v_{n}.size());")
                lines.append(f"if (has_{n} && (length_{n} < 0 || length_{n} > static_cast<LONGLONG>(v_{n}.size()))) {{")
                lines.append(f"    return {RT}::RPC_X_BAD_STUB_DATA;")
                lines.append("}")
            elif s.kind == "callee_array":
                size = s.size
                lines.append(f"const LONGLONG length_{n} = {self.size_value(size, 'stub', 'out')};")
                lines.append(f"if (has_{n} && v_{n} != nullptr && (length_{n} < 0 || length_{n} > "
                             f"{RT}::maxElements<{Codec(s.element).cxx}>())) {{")
                lines.append(f"    return {RT}::RPC_X_BAD_STUB_DATA;")
                lines.append("}")
        for p in outs:
            s = p.shape
            c = Codec(s.element)
            n = p.name
            if s.kind == "pointee":
                lines.append(f"if (has_{n}) {{")
                lines.append("    " + c.write(f"v_{n}"))
                lines.append("}")
            elif s.kind == "array":
                lines.append(f"if (has_{n}) {{")
                lines.append(f"    w.count(static_cast<ULONG>(length_{n}));")
                if c.bulk:
                    lines.append(f"    w.putArray(v_{n}.data(), static_cast<std::size_t>(length_{n}));")
                else:
                    lines.append(f"    for (LONGLONG i = 0; i < length_{n}; ++i) {{")
                    lines.append("        " + c.write(f"v_{n}[static_cast<std::size_t>(i)]"))
                    lines.append("    }")
                lines.append("}")
            elif s.kind == "callee_array":
                known = self.size_known(s.size, "stub")
                lines.append(f"if (has_{n}) {{")
                lines.append(f"    const bool present = v_{n} != nullptr && {known};")
                lines.append("    w.flag(present);")
                lines.append("    if (present) {")
                lines.append(f"        w.count(static_cast<ULONG>(length_{n}));")
                if c.bulk:
                    lines.append(f"        w.putArray(v_{n}, static_cast<std::size_t>(length_{n}));")
                else:
                    lines.append(f"        for (LONGLONG i = 0; i < length_{n}; ++i) {{")
                    lines.append("            " + c.write(f"v_{n}[i]"))
                    lines.append("        }")
                lines.append("    }")
                lines.append("}")
            elif s.kind == "iid_is":
                lines.append(f"if (has_{n}) {{")
                lines.append(f"    w.interfacePointer(v_{n}, v_{s.iid_param});")
                lines.append("}")
        return lines


def generate_marshal(module, scope, source_root, generator_name, table_name):
    path = module.path
    out = [f"// Generated by {generator_name} from {os.path.relpath(path, source_root)}. Do not edit.",
           f'#include "{marshal_header_name(module, source_root)}"',
           "",
           "#include <cstddef>",
           "",
           '#include "com/rpc/proxy.h"',
           "",
           "namespace {", ""]
    interfaces = [i for i in flatten(module.items)
                  if isinstance(i, Interface) and i.defined and not i.dispatch_only]
    remote_functions = []
    # The generated halves of [call_as] pairs have external linkage.
    outside = []
    table = []
    for iface in interfaces:
        chain = interface_chain(iface, scope)
        dual = chain[0].base == "IDispatch"
        # Per-method functions of the whole chain, named after the interface
        # that declares each method.
        proxies = []
        stubs = []
        for declaring in chain:
            dpath = declaring.module.path if declaring.module else path
            dscope = scope
            for method in declaring.methods:
                if "call_as" in method.attrs:
                    continue
                pname = f"proxy_{iface.name}_{declaring.name}_{method.cxx_name}"
                sname = f"stub_{iface.name}_{declaring.name}_{method.cxx_name}"
                crosses = getattr(method, "crosses", True)
                if not crosses:
                    proxies.append((declaring, method, None))
                    stubs.append((method.slot, None))
                    continue
                gen = MethodGen(declaring, method, dscope, dpath)
                if gen.wire is not method:
                    key = (declaring.name, gen.wire.name)
                    if key not in remote_functions:
                        remote_functions.append(key)
                        outside.extend(gen.proxy_function(pname))
                        outside.append("")
                    proxies.append((declaring, method, "local"))
                else:
                    out.extend(gen.proxy_function(pname))
                    out.append("")
                    proxies.append((declaring, method, pname))
                out.extend(gen.stub_function(sname))
                out.append("")
                stubs.append((method.slot, sname))
        # The proxy class.
        cls = f"Proxy_{iface.name}"
        out.append(f"class {cls} final : public {RT}::InterfaceProxy<{iface.name}> {{")
        out.append("public:")
        out.append(f"    using InterfaceProxy::InterfaceProxy;")
        out.append("")
        if dual:
            out.append(f"    {RT_DISPATCH_METHODS}")
            out.append("")
        for declaring, method, fn in proxies:
            dpath = declaring.module.path if declaring.module else path
            params = ", ".join(_param_decl(p, scope, dpath) for p in method.params)
            names = ", ".join(p.name for p in method.params)
            returns = scope.resolve(method.returns, dpath).cxx_type()
            out.append(f"    {returns} {method.cxx_name}({params}) override")
            out.append("    {")
            if fn is None:
                # Declared [local]: it only works inside the object's own process.
                for p in method.params:
                    out.append(f"        (void){p.name};")
                out.append("        return E_NOTIMPL;")
            elif fn == "local":
                out.append(f"        return {declaring.name}_{method.cxx_name}_Proxy(this{', ' if names else ''}{names});")
            else:
                out.append(f"        return {fn}(*this{', ' if names else ''}{names});")
            out.append("    }")
        out.append("};")
        out.append("")
        # The stub dispatch.
        out.append(f"HRESULT dispatch_{iface.name}(IUnknown* object, std::uint16_t method, {RT}::Reader& r, "
                   f"{RT}::Writer& w)")
        out.append("{")
        out.append("    switch (method) {")
        for slot, sname in stubs:
            if sname is None:
                continue
            out.append(f"    case {slot}:")
            out.append(f"        return {sname}(object, r, w);")
        out.append("    default:")
        out.append(f"        return {RT}::RPC_E_INVALIDMETHOD;")
        out.append("    }")
        out.append("}")
        out.append("")
        out.append(f"{RT}::InterfaceProxyBase* make_{iface.name}({RT}::ProxyManager& manager)")
        out.append("{")
        out.append(f"    return new {cls}(manager, IID_{iface.name});")
        out.append("}")
        out.append("")
        table.append(f'    {{&IID_{iface.name}, "{iface.name}", {iface.next_slot}, &make_{iface.name}, '
                     f'&dispatch_{iface.name}}},')
    out.append("} // namespace")
    out.append("")
    out.extend(outside)
    out.append(f"extern const {RT}::InterfaceMarshaller {table_name}[] = {{")
    out.extend(table)
    out.append("    {nullptr, nullptr, 0, nullptr, nullptr},")
    out.append("};")
    out.append("")
    return "\n".join(out)


RT_DISPATCH_METHODS = "VEMO_RPC_DISPATCH_PROXY_METHODS"
