#!/usr/bin/env python3
"""Compiles one instruction set's part of the shared image to machine code
and checks that it calls nothing: the only undefined symbols may be the
Payne-Hanek tables (a lowering to a runtime library call would show here).

  check_codegen.py <llc> <llvm-nm> <part.bc> <work directory>"""

import os
import subprocess
import sys


def main():
    llc, nm, part, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    obj = os.path.join(work, os.path.basename(part) + ".o")
    subprocess.run([llc, "-O2", "-filetype=obj", part, "-o", obj], check=True)
    out = subprocess.run([nm, "-u", obj], check=True, capture_output=True,
                         text=True).stdout.split()
    bad = [s for s in out if s not in ("U", "rempitabdp", "rempitabsp")]
    for s in bad:
        print(f"{part}: calls {s}")
    print(f"{part}: {len(bad)} undefined symbols besides the tables")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
