#!/usr/bin/env python3
"""Finishes the LLVM IR of one instruction set of the vector math library.

  finish_ir.py <input.ll> <output.ll>

The x86-64 C calling convention passes a vector of two 32-bit integers as a
double; the two-lane double ldexp takes its exponents as <2 x i32>, so its
parameter is given that type back. Fails when a function calls anything
outside LLVM's intrinsics."""

import re
import sys


def main():
    text = open(sys.argv[1]).read()
    out = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        m = re.match(r"define .*@(Sleef_\w*ldexpd2_\w+)\(<2 x double> "
                     r"noundef %0, double noundef %1\)", line)
        if m:
            out.append(line.replace("double noundef %1)",
                                    "<2 x i32> noundef %1)"))
            i += 1
            body = []
            while lines[i] != "}":
                body.append(lines[i])
                i += 1
            uses = [b for b in body if re.search(r"%1\b", b)]
            cast = re.compile(r"bitcast double %1 to <2 x i32>")
            if len(uses) != 1 or not cast.search(uses[0]):
                sys.exit(f"{m.group(1)}: unexpected use of the exponents")
            body = [cast.sub("bitcast <2 x i32> %1 to <2 x i32>", b)
                    for b in body]
            out += body
            continue
        out.append(line)
        i += 1
    for line in out:
        m = re.match(r"declare .*@([\w.$]+)\(", line)
        if m and not m.group(1).startswith("llvm."):
            sys.exit(f"external call of {m.group(1)}")
    open(sys.argv[2], "w").write("\n".join(out))


if __name__ == "__main__":
    main()
