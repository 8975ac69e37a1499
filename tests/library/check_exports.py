#!/usr/bin/env python3
"""The shared library exports exactly the functions that the public header
declares, all named trelk_, and no other symbol."""
import re
import subprocess
import sys

library, header, nm = sys.argv[1:4]

with open(header, encoding="utf-8") as f:
    text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
declared = set(re.findall(r"\b(trelk_\w+)\s*\(", text))

out = subprocess.run([nm, "-D", "--defined-only", "--format=posix", library],
                     check=True, capture_output=True, text=True).stdout
exported = {line.split()[0] for line in out.splitlines() if line.strip()}

problems = []
for name in sorted(exported - declared):
    problems.append(f"exported but not declared in the header: {name}")
for name in sorted(declared - exported):
    problems.append(f"declared in the header but not exported: {name}")
if not declared:
    problems.append("the header declares no function")
for line in problems:
    print(line)
sys.exit(1 if problems else 0)
