#!/usr/bin/env python3
"""Checks the vector math names of the shared image against the SLEEF
provider's search: for every function of the library, argument type,
processor, precision level and float mode the search finds a function, the
vector names it can reach on a processor with instruction sets carry one, no
vector name without an instruction set is defined, and the IR shapes are the
ones the provider calls (x86 vector sincos with sret, <N x i32> exponents of
vector ldexp, no target-cpu)."""

import argparse
import re
import subprocess
import sys

# Functions of the library and their numbers.
NUMBERS = {"sin": 30, "cos": 10, "tan": 38, "sincos": 31, "exp": 17,
           "exp2": 16, "exp10": 15, "log": 27, "log2": 68, "log10": 25,
           "pow": 29, "fmod": 20, "ldexp": 23, "fmax": 54, "fmin": 57,
           "fdim": 19, "cbrt": 9, "frfrexp": 21, "hypot": 22,
           "nextafter": 28, "sinh": 36, "cosh": 11, "tanh": 39, "asinh": 5,
           "acosh": 3, "atanh": 8, "expm1": 18, "log1p": 26, "atan": 7,
           "atan2": 6, "asin": 4, "acos": 2, "sinpi": 37, "cospi": 12,
           "ilogb": 42, "erf": 14, "erfc": 13,
           "lgamma": 24, "tgamma": 40}
# Scalar results only: the provider refuses their vectors.
SCALAR_ONLY = {"ilogb"}
NO_SUFFIX = {19, 20, 21, 23, 28, 41, 42, 43, 54, 57}
PROCESSORS = {
    "avx2": ["avx2", "avx", "avx2128", "sse4", "sse2", ""],
    "avx": ["avx", "sse4", "sse2", ""],
    "x64_sse4": ["sse4", "sse2", ""],
    "x64_sse2": ["sse2", ""],
    "armv7a": ["neon", ""],
    "armv8a": ["advsimd", "advsimdnofma", ""],
    "auto": [""],
    "wasm32": [""],
}
ARM64 = {"armv8a"}
# (element, lanes): lanes 0 is a scalar.
TYPES = [("f", 0), ("d", 0)] + [(e, n) for e in "fd" for n in range(2, 17)]


def widths(elem, lanes, mode):
    if lanes == 0:
        if elem == "d":
            return ["d1"] if mode == 2 else [""]
        return ["f1"] if mode == 2 else ["f"]
    if elem == "f":
        return (["f8"] if lanes >= 5 else []) + ["f4", "f"]
    return (["d4"] if lanes >= 3 else []) + ["d2", ""]


def candidates(base, elem, lanes, proc, level, mode):
    num = NUMBERS[base]
    wasm = proc == "wasm32"
    prefix = "Sleef_cinz_" if mode == 2 and not wasm else "Sleef_"
    ws = widths(elem, lanes, mode)
    if lanes:
        isas = PROCESSORS[proc]
    elif mode == 2:
        isas = ["_purec" if num in NO_SUFFIX else "purec", ""]
    else:
        isas = [""]
    if num in NO_SUFFIX:
        accs = ["_", ""] if lanes else [""]
    else:
        accs = ["_u10", "_u35"] if level == 1 else ["_u35", "_u10"]
    out = []
    if level == 3 and mode != 2 and base in ("sin", "cos", "pow"):
        for isa in isas:
            for w in ws:
                out.append(f"{prefix}fast{base}{w}_u3500{isa}")
    for acc in accs:
        for isa in isas:
            for w in ws:
                out.append(prefix + base + w + acc + isa)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--image", required=True)
    ap.add_argument("--llvm-dis", required=True)
    ap.add_argument("--table", required=True)
    args = ap.parse_args()
    sys.path.insert(0, args.table)
    sys.dont_write_bytecode = True
    import math_table

    ir = subprocess.run([args.llvm_dis, args.image, "-o", "-"], check=True,
                        capture_output=True, text=True).stdout
    defines = {}
    for m in re.finditer(r"^define [^@]*@(Sleef_\w+)\((.*)\) [^{]*\{", ir,
                         re.M):
        defines[m.group(1)] = m.group(0)
    errors = []

    # The image holds exactly the names of the table.
    expected = set()
    for isa in math_table.ISAS:
        for e in math_table.entries(isa):
            expected.add(e[0])
    missing = expected - set(defines)
    extra = set(defines) - expected
    errors += [f"missing {n}" for n in sorted(missing)]
    errors += [f"not in the table: {n}" for n in sorted(extra)]

    isa_names = "|".join(sorted(math_table.ISAS, key=len, reverse=True))
    for name in defines:
        # A vector name (width 2 or more) without an instruction set.
        m = re.match(r"Sleef_(?:cinz_)?(?:fast)?[a-z0-9]+?[fd](\d+)_", name)
        if m and int(m.group(1)) > 1 and not re.search(f"({isa_names})$",
                                                       name):
            errors.append(f"vector name without an instruction set: {name}")
        m = re.match(r"Sleef_(?:cinz_)?([a-z]+?)[fd](\d+)_", name)
        if m and m.group(1) in SCALAR_ONLY and int(m.group(2)) > 1:
            errors.append(f"vector form of a scalar-only function: {name}")

    # Precisions the table has per function (some have one only).
    precisions = {f[0]: set(f[2]) for f in math_table.FUNCTIONS}
    searches = 0
    for base in NUMBERS:
        for elem, lanes in TYPES:
            if lanes and base in SCALAR_ONLY:
                continue
            if elem not in precisions[base]:
                continue
            for proc in PROCESSORS:
                if NUMBERS[base] in (54, 57) and proc in ARM64:
                    continue  # refused by the provider
                if proc == "armv7a" and elem == "d" and lanes:
                    pass  # served by the scalar names
                for level in range(4):
                    for mode in range(4):
                        cands = candidates(base, elem, lanes, proc, level,
                                           mode)
                        searches += 1
                        found = next((c for c in cands if c in defines), None)
                        where = (f"{base} {elem}x{lanes} on {proc}, level "
                                 f"{level}, mode {mode}")
                        if not found:
                            errors.append(f"no function for {where}")
                            continue
                        vector_isas = [i for i in PROCESSORS[proc] if i]
                        if lanes and vector_isas and not (
                                elem == "d" and proc == "armv7a"):
                            if not re.search(f"({isa_names})$", found):
                                errors.append(f"{where} falls back to the "
                                              f"scalar {found}")

    # IR shapes.
    for name, line in defines.items():
        if "sincos" in name and re.search(r"(sse2|sse4|avx2128|avx2|avx)$",
                                          name):
            if not re.search(r"define[^@]*void @\w+\(ptr [^,]*sret", line):
                errors.append(f"{name}: not void(ptr sret, vector)")
        m = re.search(r"ldexp([fd])(\d)_", name)
        if m and int(m.group(2)) > 1:
            want = f"<{m.group(2)} x i32>"
            if want not in line:
                errors.append(f"{name}: exponents are not {want}: {line}")
    if "target-cpu" in ir:
        errors.append("a function carries target-cpu")
    for e in errors:
        print(e)
    print(f"{len(defines)} names, {searches} searches, {len(errors)} errors")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
