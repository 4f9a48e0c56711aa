#!/usr/bin/python3
"""clang-tidy (.clang-tidy) over the sources of src/ and fuzz/ changed since a base commit.

usage: tidy_changed.py <clang build tree> [jobs]

The base is the commit named in .ci/tidy-base. Changed means committed since it, staged,
unstaged or new. A changed header is checked through one translation unit of the build tree
that includes it: its own .cpp when it has one. When the base is not in this clone or
nothing changed, nothing is checked, and the one line says so.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
ROOTS = ("src/", "fuzz/")
FINDING = re.compile(r"^(?=\S+:\d+:\d+: (?:error|warning): )", re.M)
SUMMARY = re.compile(
    r"^\d+ warnings? (?:and \d+ errors? )?generated\.$|^Suppressed .*$|^Use -header-filter.*$", re.M
)


def git(*args):
    return subprocess.run(["git", *args], cwd=TOP, capture_output=True, text=True)


def changed_files(base):
    diff = git("diff", "--name-only", "--diff-filter=d", base, "--", *ROOTS).stdout.split()
    new = git("ls-files", "--others", "--exclude-standard", "--", *ROOTS).stdout.split()
    return sorted({f for f in diff + new if f.endswith((".cpp", ".h"))})


def translation_units(changed, units):
    """The units to check: changed .cpp files of the tree, and one includer per changed header."""
    picked = set()
    for f in changed:
        if f.endswith(".cpp"):
            if f in units:
                picked.add(f)
            continue
        own = os.path.splitext(f)[0] + ".cpp"
        if own in units:
            picked.add(own)
            continue
        folder, name = os.path.split(f)
        wanted = re.compile(
            r'^\s*#\s*include\s*"(%s|%s)"' % (re.escape(f.split("/", 1)[1]), re.escape(name)), re.M
        )
        for u in sorted(units):
            with open(os.path.join(TOP, u), encoding="utf-8", errors="replace") as src:
                m = wanted.search(src.read())
            if m and (m.group(1) != name or os.path.dirname(u) == folder):
                picked.add(u)
                break
    return sorted(picked)


def main():
    tree = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    with open(os.path.join(TOP, ".ci/tidy-base"), encoding="utf-8") as f:
        lines = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    base = lines[0] if lines else ""
    if not base or git("cat-file", "-e", base + "^{commit}").returncode != 0:
        print("tidy: base commit %s is not in this clone; nothing checked" % (base or "(none)"))
        return 0
    changed = changed_files(base)
    with open(os.path.join(tree, "compile_commands.json"), encoding="utf-8") as f:
        units = {
            os.path.relpath(e["file"], TOP)
            for e in json.load(f)
            if os.path.relpath(e["file"], TOP).startswith(ROOTS)
        }
    todo = translation_units(changed, units)
    if not todo:
        print("tidy: nothing changed since %s; nothing checked" % base[:12])
        return 0

    def tidy(unit):
        r = subprocess.run(
            ["clang-tidy-14", "-quiet", "-p", tree, unit], cwd=TOP, capture_output=True, text=True
        )
        return unit, r.returncode, r.stdout + r.stderr

    failed = 0
    shown = set()  # a header's finding is printed once, not once per unit that includes it
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for unit, rc, out in pool.map(tidy, todo):
            if rc == 0:
                continue
            failed += 1
            for finding in FINDING.split(out):
                finding = SUMMARY.sub("", finding).replace(TOP + os.sep, "").strip()
                if finding and finding not in shown:
                    shown.add(finding)
                    print(finding)
    print(
        "tidy: %d changed files since %s, %d translation units: %s"
        % (len(changed), base[:12], len(todo), "%d failed" % failed if failed else "clean")
    )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
