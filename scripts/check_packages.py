#!/usr/bin/python3
"""Holds the package structure to what CMake declares.

usage: check_packages.py [source root]

1. Includes: every `#include` of a package's sources and headers that names a header of
   another package is of a package its DEPS name (base is open to all). A test may use what
   its zelko_test DEPS name and what those packages name in turn.
2. README.md's "Where things live": one row per package folder (a row may name several), no
   row for a folder without a package, and each row's "may use" the DEPS of its folder's
   packages: their names, comma-separated, in any order ("nothing of ours" for none), and
   after a ";" a remark for the reader.
3. README.md's "Layers": every package stands in exactly one layer (the table's rows, lowest
   first, name packages or shell-style patterns of names in backquotes), and no package's
   DEPS, nor an include of its sources and headers, names a package of a higher layer.

Packages are read from the zelko_package and zelko_test calls of the CMakeLists.txt files
under src/, so that moving files or adding packages needs no change here. A header belongs
to the deepest folder above it whose CMakeLists.txt declares a package.
"""
import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
CALL = re.compile(
    r"\b(zelko_package|zelko_test|set|list|file|add_library|target_link_libraries)\s*\(", re.I
)
VAR = re.compile(r"\$\{(\w+)\}")
NOTHING = "nothing of ours"


class Target:
    def __init__(self, kind, name, folder, srcs, deps, where):
        self.kind = kind  # "package" or "test"
        self.name = name
        self.folder = folder  # relative to src/
        self.srcs = srcs  # paths relative to the source root
        self.deps = deps
        self.where = where


def strip_comments(text):
    out = []
    for line in text.splitlines():
        quoted = False
        for i, c in enumerate(line):
            if c == '"':
                quoted = not quoted
            elif c == "#" and not quoted:
                line = line[:i]
                break
        out.append(line)
    return "\n".join(out)


def call_args(text, start):
    """The argument text of the call whose "(" is at start, and the index after its ")"."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return text[start + 1 : i], i + 1
    return text[start + 1 :], len(text)


def parse_cmake(path, root, problems):
    folder = os.path.relpath(os.path.dirname(path), os.path.join(root, "src"))
    text = strip_comments(open(path, encoding="utf-8").read())
    here = os.path.dirname(path)
    variables = {
        "CMAKE_CURRENT_SOURCE_DIR": [here],
        "CMAKE_CURRENT_LIST_DIR": [here],
        "PROJECT_SOURCE_DIR": [root],
        "CMAKE_SOURCE_DIR": [root],
    }

    def expand(tokens):
        out = []
        for t in tokens:
            t = t.strip('"')
            whole = VAR.fullmatch(t)
            if whole and whole.group(1) in variables:
                out.extend(variables[whole.group(1)])
                continue
            out.append(VAR.sub(lambda m: " ".join(variables.get(m.group(1), [m.group(0)])), t))
        return out

    def relative(paths):
        return [
            os.path.relpath(os.path.normpath(os.path.join(here, s)), root)
            for s in paths
            if "$" not in s  # generated in the build tree
        ]

    def glob(patterns, recurse):
        found = set()
        for top, dirs, files in os.walk(here):
            for f in files:
                full = os.path.join(top, f)
                rel = os.path.relpath(full, here)
                for pat in patterns:
                    pat = os.path.relpath(pat, here) if os.path.isabs(pat) else pat
                    if fnmatch.fnmatch(f if recurse and "/" not in pat else rel, pat):
                        found.add(full)
            if not recurse:
                break
        return sorted(found)

    targets = []
    libraries = {}  # zelko_<name> of add_library -> its Target
    pos = 0
    while True:
        m = CALL.search(text, pos)
        if not m:
            break
        args, pos = call_args(text, m.end() - 1)
        tokens = expand(args.split())
        command = m.group(1).lower()
        line = text.count("\n", 0, m.start()) + 1
        where = "%s:%d" % (os.path.relpath(path, root), line)
        if command == "set" and tokens:
            variables[tokens[0]] = [t for t in tokens[1:] if t not in ("CACHE", "PARENT_SCOPE")]
        elif command == "list" and len(tokens) >= 2:
            op, var, rest = tokens[0].upper(), tokens[1], tokens[2:]
            if op == "APPEND":
                variables[var] = variables.get(var, []) + rest
            elif op == "FILTER" and len(rest) == 3 and rest[1] == "REGEX":
                keep = rest[0] == "INCLUDE"
                variables[var] = [v for v in variables.get(var, []) if bool(re.search(rest[2], v)) == keep]
        elif command == "file" and len(tokens) >= 2 and tokens[0] in ("GLOB", "GLOB_RECURSE"):
            words = [t for t in tokens[2:] if t not in ("CONFIGURE_DEPENDS", "FOLLOW_SYMLINKS")]
            variables[tokens[1]] = glob(words, tokens[0] == "GLOB_RECURSE")
        elif command == "add_library" and tokens and tokens[0].startswith("zelko_"):
            # A package made without the helper (a header-only one, say).
            kinds = ("STATIC", "SHARED", "OBJECT", "INTERFACE", "ALIAS", "IMPORTED", "GLOBAL")
            srcs = relative(t for t in tokens[1:] if t not in kinds)
            t = Target("package", tokens[0][len("zelko_") :], folder, srcs, [], where)
            libraries[tokens[0]] = t
            targets.append(t)
        elif command == "target_link_libraries" and tokens and tokens[0] in libraries:
            deps = libraries[tokens[0]].deps
            deps += [t[len("zelko_") :] for t in tokens[1:] if t.startswith("zelko_") and t[6:] not in deps]
        elif command in ("zelko_package", "zelko_test"):
            fields = {"NAME": [], "SRCS": [], "DEPS": [], "LIBS": [], "LABELS": []}
            key = None
            for t in tokens:
                if t in fields:
                    key = t
                elif key:
                    fields[key].append(t)
            unread = [t for t in fields["NAME"] + fields["DEPS"] if "$" in t]
            if len(fields["NAME"]) != 1 or unread:
                problems.append("%s: cannot read the NAME and DEPS of %s" % (where, command))
                continue
            kind = "package" if command == "zelko_package" else "test"
            srcs = relative(fields["SRCS"])
            if not fields["SRCS"]:  # as the helpers glob
                if kind == "test":
                    srcs = relative(glob(["*_test.cpp"], False))
                else:
                    srcs = relative(f for f in glob(["*.cpp", "*.c"], False) if not f.endswith("_test.cpp"))
            targets.append(Target(kind, fields["NAME"][0], folder, srcs, fields["DEPS"], where))
    return targets


def read_targets(root, problems):
    targets = []
    for top, dirs, files in os.walk(os.path.join(root, "src")):
        dirs.sort()
        if "CMakeLists.txt" in files:
            targets += parse_cmake(os.path.join(top, "CMakeLists.txt"), root, problems)
    return targets


def check_includes(root, targets, problems, crossings=None):
    """crossings, when given, gets (file, line, package, owner) for each include a package's
    sources or headers make of another package's header."""
    packages = {t.name: t for t in targets if t.kind == "package"}
    by_folder = {}
    for p in packages.values():
        by_folder.setdefault(p.folder, []).append(p)
    for t in targets:
        for d in t.deps:
            if d not in packages:
                problems.append("%s: %s %s names %s, which is no package" % (t.where, t.kind, t.name, d))

    def owners(path):
        """The packages that may hold the file at path (relative to the source root)."""
        folder = os.path.relpath(os.path.dirname(path), "src")
        while folder not in by_folder:
            if folder in ("", "."):
                return []
            folder = os.path.dirname(folder)
        found = by_folder[folder]
        if len(found) > 1:  # several packages in one folder: the one with the same-named source
            stem = os.path.splitext(path)[0]
            named = [p for p in found if any(os.path.splitext(s)[0] == stem for s in p.srcs)]
            found = named or found
        return found

    def resolve(include, including):
        for base in (os.path.join(root, "src"), os.path.join(root, os.path.dirname(including))):
            full = os.path.normpath(os.path.join(base, include))
            if os.path.isfile(full):
                return os.path.relpath(full, root)
        return None

    headers = {}  # package name -> headers it holds
    for top, dirs, files in os.walk(os.path.join(root, "src")):
        for f in files:
            if f.endswith(".h"):
                path = os.path.relpath(os.path.join(top, f), root)
                found = owners(path)
                if len(found) == 1:
                    headers.setdefault(found[0].name, []).append(path)

    def allowed(t):
        names = {"base", t.name} | set(t.deps)
        if t.kind == "test":
            for d in t.deps:
                if d in packages:
                    names |= set(packages[d].deps)
        return names

    # A package's test helpers (x_testing.h) serve its tests: they may use what those may.
    tests_of = {}
    for t in targets:
        if t.kind == "test":
            tests_of.setdefault(t.folder, set()).update(allowed(t))

    for t in sorted(targets, key=lambda t: (t.folder, t.kind, t.name)):
        files = [(path, allowed(t)) for path in t.srcs]
        for path in headers.get(t.name, []) if t.kind == "package" else []:
            helper = os.path.basename(path).endswith("testing.h") and t.folder in tests_of
            files.append((path, tests_of[t.folder] if helper else allowed(t)))
        for path, names in files:
            try:
                text = open(os.path.join(root, path), encoding="utf-8", errors="replace").read()
            except FileNotFoundError:
                problems.append("%s: %s %s lists %s, which is missing" % (t.where, t.kind, t.name, path))
                continue
            for m in INCLUDE.finditer(text):
                target = resolve(m.group(1), path)
                if target is None or not target.startswith("src" + os.sep):
                    continue  # outside headers and generated ones
                found = owners(target)
                if not found:
                    problems.append("%s: includes %s, which no package holds" % (path, m.group(1)))
                elif not any(p.name in names for p in found):
                    line = text.count("\n", 0, m.start()) + 1
                    problems.append(
                        "%s:%d: %s %s includes %s of %s, not in its DEPS"
                        % (path, line, t.kind, t.name, m.group(1), "/".join(p.name for p in found))
                    )
                elif (
                    crossings is not None
                    and t.kind == "package"
                    and not os.path.basename(path).endswith("testing.h")
                ):
                    line = text.count("\n", 0, m.start()) + 1
                    for p in found:
                        if p.name in names and p.name != t.name:
                            crossings.append((path, line, t, p.name))


def readme_rows(root, problems):
    """The rows of README.md's package table: (line, folders, may-use names or None)."""
    lines = open(os.path.join(root, "README.md"), encoding="utf-8").read().splitlines()
    rows = []
    inside = False
    for n, line in enumerate(lines, 1):
        if line.startswith("## "):
            inside = line.strip() == "## Where things live"
            continue
        if not inside or not line.startswith("|") or line.startswith("|---"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells[0] == "package":
            continue
        if len(cells) != 3:
            problems.append("README.md:%d: a row has three columns: package | holds | may use" % n)
            continue
        folders = re.findall(r"`([^`]+)`", cells[0])
        use = cells[2].split(";")[0].strip()  # after "; " a remark
        names = [] if use == NOTHING else [u.strip().strip("`") for u in use.split(",")]
        rows.append((n, folders, names))
    if not rows:
        problems.append('README.md: no package table under "## Where things live"')
    return rows


def check_readme(root, targets, problems):
    by_folder = {}
    for t in targets:
        if t.kind == "package":
            by_folder.setdefault(t.folder, []).append(t)
    seen = {}
    for n, folders, names in readme_rows(root, problems):
        for folder in folders:
            if folder in seen:
                problems.append("README.md:%d: %s has a row already (line %d)" % (n, folder, seen[folder]))
            seen[folder] = n
            if folder not in by_folder:
                problems.append("README.md:%d: src/%s holds no package" % (n, folder))
                continue
            own = {p.name for p in by_folder[folder]}
            deps = []
            for p in by_folder[folder]:
                deps += [d for d in p.deps if d not in own and d not in deps]
            if set(names) != set(deps):
                problems.append(
                    "README.md:%d: %s may use %s (its DEPS), the table says %s"
                    % (n, folder, ", ".join(deps) or NOTHING, ", ".join(names) or NOTHING)
                )
    for folder, packages in sorted(by_folder.items()):
        if folder not in seen:
            problems.append(
                "README.md: src/%s (%s) has no row in the package table"
                % (folder, ", ".join(p.name for p in packages))
            )


def readme_layers(root, problems):
    """The rows of README.md's layer table, lowest first: (line, layer, name patterns)."""
    lines = open(os.path.join(root, "README.md"), encoding="utf-8").read().splitlines()
    layers = []
    inside = False
    for n, line in enumerate(lines, 1):
        if line.startswith("## "):
            inside = line.strip() == "## Layers"
            continue
        if not inside or not line.startswith("|") or line.startswith("|---"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells[0] == "layer":
            continue
        if len(cells) != 3:
            problems.append("README.md:%d: a layer row has three columns: layer | holds | packages" % n)
            continue
        layers.append((n, cells[0], re.findall(r"`([^`]+)`", cells[2])))
    if not layers:
        problems.append('README.md: no layer table under "## Layers"')
    return layers


def check_layers(root, targets, crossings, problems):
    layers = readme_layers(root, problems)
    packages = {t.name: t for t in targets if t.kind == "package"}
    layer_of = {}
    for name, t in sorted(packages.items()):
        hits = [i for i, (_, _, pats) in enumerate(layers) if any(fnmatch.fnmatchcase(name, p) for p in pats)]
        if not hits:
            problems.append("README.md: package %s (src/%s) stands in no layer" % (name, t.folder))
        elif len(hits) > 1:
            problems.append(
                "README.md: package %s stands in more than one layer: %s"
                % (name, ", ".join(layers[i][1] for i in hits))
            )
        else:
            layer_of[name] = hits[0]

    def above(user, used):
        return user in layer_of and used in layer_of and layer_of[used] > layer_of[user]

    def named(name):
        return "%s (%s)" % (name, layers[layer_of[name]][1])

    for t in sorted(packages.values(), key=lambda t: t.name):
        for d in t.deps:
            if above(t.name, d):
                problems.append(
                    "%s: package %s uses %s, a higher layer" % (t.where, named(t.name), named(d))
                )
    for path, line, t, owner in crossings:
        if above(t.name, owner):
            problems.append(
                "%s:%d: package %s includes a header of %s, a higher layer"
                % (path, line, named(t.name), named(owner))
            )


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    targets = read_targets(root, problems)
    crossings = []
    check_includes(root, targets, problems, crossings)
    check_readme(root, targets, problems)
    check_layers(root, targets, crossings, problems)
    for p in problems:
        print("packages: " + p)
    if problems:
        print("packages: %d problems (see scripts/check_packages.py)" % len(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
