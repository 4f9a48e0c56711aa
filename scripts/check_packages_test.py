#!/usr/bin/python3
"""check_packages.py must refuse its fixture with exactly the problems the fixture is built
to show: a package whose DEPS and include name a package of a higher layer, and a package
that stands in no layer; and it must pass on the tree itself."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "testdata", "check_packages")
WANT = [
    "packages: README.md: package stray (src/stray) stands in no layer",
    "packages: src/low/CMakeLists.txt:1: package low (1. low) uses high (2. high), a higher layer",
    "packages: src/low/low.cpp:1: package low (1. low) includes a header of high (2. high), a higher layer",
    "packages: 3 problems (see scripts/check_packages.py)",
]


def run(root):
    return subprocess.run(
        [sys.executable, os.path.join(HERE, "check_packages.py"), root],
        capture_output=True, text=True,
    )


def main():
    fixture = run(FIXTURE)
    got = fixture.stdout.splitlines()
    if fixture.returncode != 1 or got != WANT:
        print("check_packages_test: the fixture gave status %d and:" % fixture.returncode)
        print("\n".join(got))
        print("check_packages_test: wanted status 1 and:")
        print("\n".join(WANT))
        return 1
    tree = run(os.path.join(HERE, ".."))
    if tree.returncode != 0:
        print("check_packages_test: the tree fails:\n" + tree.stdout)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
