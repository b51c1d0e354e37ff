"""Checks that no code compiled for one instruction set can run in place of
another's, nor at load time.

Each instruction set's objects are compiled with their own flags. If two of
them defined the same weak (inline or template) function, the linker would
keep one body for all: an AVX-512 body could then run on a CPU without
AVX-512. Every weak function an instruction set's objects define must
therefore live in that set's namespace. Nor may those objects carry static
initializers, which would run when the module is loaded, before any choice.
Usage: check_isa_objects.py OBJECT...
"""

import re
import subprocess
import sys


def weak_functions(path):
    out = subprocess.run(["nm", "-C", "--defined-only", path], capture_output=True, text=True, check=True)
    for line in out.stdout.splitlines():
        parts = line.split(maxsplit=2)
        if len(parts) == 3 and parts[1] == "W":
            yield parts[2]


def has_static_initializers(path):
    out = subprocess.run(["objdump", "-h", path], capture_output=True, text=True, check=True)
    return re.search(r"\.(init_array|ctors)\b", out.stdout) is not None


def main(paths):
    problems = []
    for path in paths:
        match = re.search(r"velorin_kernels_(\w+)\.dir", path)
        if not match:
            continue
        namespace = f"velorin_isa_{match.group(1)}::"
        for name in weak_functions(path):
            if namespace not in name:
                problems.append(f"{path}: shared weak function {name}")
        if has_static_initializers(path):
            problems.append(f"{path}: static initializer")
    for problem in problems:
        print(problem)
    print(f"{len(paths)} objects checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
