#!/usr/bin/env python3
"""Writes the exported functions of one instruction set as C source: thin
wrappers, named from math_table.py, over the implementations of vmath.h.

  gen_exports.py <isa> <output.c>

With VM_PREFIX defined, every name is prefixed (the natively compiled test
copies); with VM_REGISTRY, a table of the functions is added."""

import sys

sys.dont_write_bytecode = True
import math_table  # noqa: E402


def ctypes(prec, lanes):
    if lanes == 1:
        return ("double", "int", "vm_double2") if prec == "d" else \
            ("float", "int", "vm_float2")
    if prec == "d":
        return ("vdouble", "vint2", "vdouble_sc")
    return ("vfloat", "vint", "vfloat_sc")


def vector_types(prec):
    return ("vdouble", "vint2", "vdouble_sc") if prec == "d" else \
        ("vfloat", "vint", "vfloat_sc")


def wrapper(entry):
    name, base, kind, prec, cls, lanes, det, impl = entry
    t, ti, tsc = ctypes(prec, lanes)
    vt, vti, vtsc = vector_types(prec)
    scalar = lanes == 1
    n = f"NAME({name})"
    if kind == "1":
        if scalar:
            return f"{t} {n}({t} x) {{ return {impl}(({vt})x)[0]; }}"
        return f"{t} {n}({t} x) {{ return {impl}(x); }}"
    if kind == "2":
        if scalar:
            return (f"{t} {n}({t} x, {t} y) {{\n"
                    f"  return {impl}(({vt})x, ({vt})y)[0];\n}}")
        return f"{t} {n}({t} x, {t} y) {{ return {impl}(x, y); }}"
    if kind == "ldexp":
        if scalar:
            return (f"{t} {n}({t} x, int e) {{\n"
                    f"  return {impl}(({vt})x, ({vti})e)[0];\n}}")
        return f"{t} {n}({t} x, {ti} e) {{ return {impl}(x, e); }}"
    if kind == "ilogb":
        return f"int {n}({t} x) {{ return {impl}(({vt})x)[0]; }}"
    if kind == "sincos":
        if scalar:
            return (f"{tsc} {n}({t} x) {{\n"
                    f"  {vtsc} r = {impl}(({vt})x);\n"
                    f"  {tsc} o = {{r.s[0], r.c[0]}};\n  return o;\n}}")
        return f"{tsc} {n}({t} x) {{ return {impl}(x); }}"
    raise ValueError(kind)


def signature(entry, name):
    _, base, kind, prec, cls, lanes, det, impl = entry
    t, ti, tsc = ctypes(prec, lanes)
    if kind == "1":
        return f"{t} {name}({t} x)"
    if kind == "2":
        return f"{t} {name}({t} x, {t} y)"
    if kind == "ldexp":
        return f"{t} {name}({t} x, {ti} e)"
    if kind == "ilogb":
        return f"int {name}({t} x)"
    return f"{tsc} {name}({t} x)"


def reference_decl(entry):
    """The same-named function of the installed reference library, weak:
    the reference may not have it."""
    name, base, kind, prec, cls, lanes, det, impl = entry
    if kind == "ldexp" and prec == "d" and lanes == 2:
        # The reference takes the exponents in the low lanes of 4 x i32.
        return (f"typedef int vm_i4_{name} __attribute__((ext_vector_type(4)));"
                f"\nvdouble {name}(vdouble x, vm_i4_{name} e) "
                "__attribute__((weak));")
    return signature(entry, name) + " __attribute__((weak));"


def adapter(entry, callee, aname):
    """An array form of the function: n elements (a multiple of the lanes),
    called through a pointer so that it is not inlined."""
    name, base, kind, prec, cls, lanes, det, impl = entry
    t, ti, tsc = ctypes(prec, lanes)
    el = "double" if prec == "d" else "float"
    size = 8 if prec == "d" else 4
    ref_ldexp2 = (kind == "ldexp" and prec == "d" and lanes == 2
                  and not callee.startswith("NAME"))
    if ref_ldexp2:
        ptr = f"vdouble (*volatile fp)(vdouble, vm_i4_{name}) = {callee};"
    else:
        sig = signature(entry, "(*volatile fp)")
        ptr = f"{sig} = {callee};"
    body = [f"static void {aname}(const void *xp, const void *yp, void *op,",
            "                    void *o2p, long n) {",
            f"  {ptr}",
            f"  const char *xs = xp, *ys = yp;",
            f"  char *os = op, *o2s = o2p;",
            "  (void)ys;",
            "  (void)o2s;",
            f"  for (long i = 0; i < n; i += {lanes}) {{",
            f"    {t} x;",
            f"    __builtin_memcpy(&x, xs + i * {size}, sizeof x);"]
    if kind == "ilogb":
        body += ["    int r = fp(x);",
                 "    __builtin_memcpy(os + i * 4, &r, sizeof r);"]
    elif kind == "1":
        body += ["    " + t + " r = fp(x);",
                 f"    __builtin_memcpy(os + i * {size}, &r, sizeof r);"]
    elif kind == "2":
        body += [f"    {t} y;",
                 f"    __builtin_memcpy(&y, ys + i * {size}, sizeof y);",
                 f"    {t} r = fp(x, y);",
                 f"    __builtin_memcpy(os + i * {size}, &r, sizeof r);"]
    elif kind == "ldexp":
        if ref_ldexp2:
            body += [f"    vm_i4_{name} e = 0;",
                     "    __builtin_memcpy(&e, ys + i * 4, 8);"]
        else:
            body += [f"    {ti} e;",
                     "    __builtin_memcpy(&e, ys + i * 4, sizeof e);"]
        body += [f"    {t} r = fp(x, e);",
                 f"    __builtin_memcpy(os + i * {size}, &r, sizeof r);"]
    else:
        body += [f"    {tsc} r = fp(x);",
                 f"    __builtin_memcpy(os + i * {size}, &r, sizeof r / 2);",
                 f"    __builtin_memcpy(o2s + i * {size}, (char *)&r + "
                 "sizeof r / 2, sizeof r / 2);"]
    body += ["  }", "}"]
    return "\n".join(body)


def main():
    isa, output = sys.argv[1], sys.argv[2]
    entries = math_table.entries(isa)
    lines = [
        f"/* Generated by gen_exports.py: the functions of {isa}. */",
        '#include "vmath.h"',
        "",
        "#ifdef VM_PREFIX",
        "#define NAME_(p, n) p##n",
        "#define NAME__(p, n) NAME_(p, n)",
        "#define NAME(n) NAME__(VM_PREFIX, n)",
        "#else",
        "#define NAME(n) n",
        "#endif",
        "",
        "typedef struct {",
        "  double x, y;",
        "} vm_double2;",
        "typedef struct {",
        "  float x, y;",
        "} vm_float2;",
        "",
    ]
    for e in entries:
        lines.append(wrapper(e))
        lines.append("")
    lines += ["#ifdef VM_REGISTRY", '#include "vmath_registry.h"', ""]
    for e in entries:
        lines.append(adapter(e, "NAME(%s)" % e[0], "vm_a_" + e[0]))
        lines.append("#ifdef VM_REFERENCE")
        lines.append(reference_decl(e))
        lines.append(adapter(e, e[0], "vm_r_" + e[0]))
        lines.append("#endif")
    lines.append(f"const struct vm_entry vm_entries_{isa}[] = {{")
    for name, base, kind, prec, cls, lanes, det, impl in entries:
        lines.append(f'    {{"{name}", "{base}", "{cls}", \'{prec}\', '
                     f'{lanes}, {int(det)}, vm_a_{name},')
        lines.append("#ifdef VM_REFERENCE")
        lines.append(f"     vm_r_{name}, (const void *)&{name}}},")
        lines.append("#else")
        lines.append("     0, 0},")
        lines.append("#endif")
    lines += ["    {0, 0, 0, 0, 0, 0, 0, 0, 0}};", "#endif", ""]
    with open(output, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
