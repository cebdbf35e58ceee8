"""The dispatch table of a dual interface: the DISPID constant of each
member name and, in vemo::com::DispatchTable<I>, one row per member (name,
dispatch id, kind, parameters) with a function that calls the member with
the values of a DispatchFrame (com/dispatch_member.h).

A late-bound call carries numbers (integers and enumerations of at most 32
bits), texts (BSTR) and objects (IUnknown*). A property reads one value or
takes one; a method takes [in] values and returns at most one [out] value,
or several numbers and no [in] value. Anything else is an error that names
the file and the line, so that no member of a dual interface is left
without its late-bound form.
"""

from idl_syntax import IdlError

# com/dispatch_member.h: kMaxDispatchParams.
MAX_PARAMS = 8

_KIND_OF = {"propget": "PropertyGet", "propput": "PropertyPut"}


def is_dual(interface):
    return interface.defined and not interface.dispatch_only and "dual" in interface.attrs


def _dispid(method, path, interface):
    if "id" not in method.attrs:
        raise IdlError(path, method.line, f"member '{method.name}' of dual interface '{interface.name}' needs an id")
    tokens = method.attrs["id"].args[0]
    text = "".join(t.text for t in tokens)
    try:
        return int(text.rstrip("uUlL"), 0)
    except ValueError:
        raise IdlError(path, method.line, f"the id of '{method.name}' must be a number") from None


def _param(param, scope, path, where):
    """(type, out, C++ type of the value) of one parameter."""
    resolved = scope.resolve(param.type, path)
    out = "out" in param.attrs
    if out and "in" in param.attrs:
        raise IdlError(path, param.line, f"{where}: [in, out] values cannot travel through IDispatch")
    depth = resolved.pointers - (1 if out else 0)
    if resolved.kind == "scalar" and resolved.scalar.kind != "float" and resolved.scalar.size <= 4 and depth == 0:
        return "Long", out, resolved.cxx
    if resolved.kind == "enum" and depth == 0:
        return "Long", out, resolved.cxx
    if resolved.kind == "bstr" and depth == 0:
        return "Text", out, "BSTR"
    if resolved.kind == "interface" and resolved.cxx == "IUnknown" and depth == 1:
        return "Unknown", out, "IUnknown*"
    raise IdlError(path, param.line,
                   f"{where}: parameter '{param.name}' cannot travel through IDispatch "
                   "(numbers, BSTR and IUnknown* can)")


def _row(method, scope, path, interface):
    where = f"'{method.name}' of dual interface '{interface.name}'"
    if "propputref" in method.attrs:
        raise IdlError(path, method.line, f"{where}: propputref has no late-bound form here")
    kind = next((_KIND_OF[a] for a in _KIND_OF if a in method.attrs), "Method")
    params = [_param(p, scope, path, where) for p in method.params]
    if len(params) > MAX_PARAMS:
        raise IdlError(path, method.line, f"{where}: more than {MAX_PARAMS} parameters")
    ins = [p for p in params if not p[1]]
    outs = [p for p in params if p[1]]
    if kind == "PropertyGet" and (ins or len(outs) != 1):
        raise IdlError(path, method.line, f"{where}: a property read returns one value and takes none")
    if kind == "PropertyPut" and (outs or len(ins) != 1):
        raise IdlError(path, method.line, f"{where}: a property write takes one value")
    if len(outs) > 1 and (ins or any(p[0] != "Long" for p in outs)):
        raise IdlError(path, method.line, f"{where}: several [out] values must be numbers, with no [in] value")
    return kind, params


def _call_function(method, params):
    """The static function that calls `method` with the frame's values."""
    lines = [f"    static HRESULT {method.cxx_name}(Interface& object, [[maybe_unused]] DispatchFrame& frame)",
             "    {"]
    arguments = []
    stores = []
    for index, (kind, out, cxx) in enumerate(params):
        if out:
            initial = "nullptr" if kind != "Long" else "{}"
            lines.append(f"        {cxx} value{index} = {initial};")
            arguments.append(f"&value{index}")
            if kind == "Long":
                value = f"value{index}" if cxx == "LONG" else f"static_cast<LONG>(value{index})"
                stores.append(f"        frame.setLong({index}, {value});")
            else:
                stores.append(f"        frame.set{kind}({index}, value{index});")
        elif kind == "Long":
            value = f"frame.longIn({index})"
            arguments.append(value if cxx == "LONG" else f"static_cast<{cxx}>({value})")
        else:
            arguments.append(f"frame.{kind[0].lower() + kind[1:]}In({index})")
    call = f"object.{method.cxx_name}({', '.join(arguments)})"
    if stores:
        lines.append(f"        const HRESULT hr = {call};")
        lines.extend(stores)
        lines.append("        return hr;")
    else:
        lines.append(f"        return {call};")
    lines.append("    }")
    return lines


def generate_dispatch_table(interface, scope, path):
    """The C++ lines of `interface`'s DISPID constants and dispatch table."""
    methods = [m for m in interface.methods if "call_as" not in m.attrs]
    constants = []
    ids_by_name = {}
    seen = {}
    rows = []
    functions = []
    for method in methods:
        dispid = _dispid(method, path, interface)
        kind, params = _row(method, scope, path, interface)
        if method.name in ids_by_name and ids_by_name[method.name] != dispid:
            raise IdlError(path, method.line, f"'{method.name}' has two dispatch ids")
        owner = seen.get((dispid, kind))
        named = next((n for n, i in ids_by_name.items() if i == dispid), method.name)
        if owner is not None or named != method.name:
            raise IdlError(path, method.line, f"dispatch id {dispid} of '{method.name}' is taken by '{owner or named}'")
        seen[(dispid, kind)] = method.name
        if method.name not in ids_by_name:
            ids_by_name[method.name] = dispid
            constants.append(f"inline constexpr DISPID DISPID_{interface.name}_{method.name} = {dispid};")
        described = ", ".join(f"{{DispatchType::{k}, {'true' if out else 'false'}}}" for k, out, _ in params)
        rows.append(f'        {{"{method.name}", DISPID_{interface.name}_{method.name}, DispatchKind::{kind}, '
                    f"{len(params)}, {{{{{described}}}}}, &{method.cxx_name}}},")
        functions.extend(_call_function(method, params))
    out = constants + [
        "",
        "namespace vemo::com {",
        f"template <> struct DispatchTable<::{interface.name}> {{",
        f"    using Interface = ::{interface.name};",
    ]
    out.extend(functions)
    out.append(f"    static constexpr std::array<DispatchMember<Interface>, {len(rows)}> members{{{{")
    out.extend(rows)
    out.append("    }};")
    out.append("};")
    out.append("} // namespace vemo::com")
    out.append("")
    return out
