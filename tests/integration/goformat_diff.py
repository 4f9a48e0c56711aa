#!/usr/bin/env python3
"""The Go formatter beside gofmt over Go's own source tree.

Usage: goformat_diff.py DRIVER [--tree] [--damaged] [--update]

--tree: every .go file that `gofmt -l` leaves unchanged must come out of ours unchanged, and
every file gofmt cannot parse must give an error from ours too.
--damaged: a fixed sample of the tree, damaged by fixed rules (indentation stripped, runs of
blanks collapsed, blanks added around operators and after commas, blanks around brackets
removed, and all of these at once); ours must print each damaged text as gofmt prints it.

Files that still differ are listed in src/platform/goformat/testdata/known_differences.txt
and known_damaged_differences.txt: a difference not listed fails, and so does a listed file
that now matches (the lists only shrink). --update rewrites the lists instead.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTDATA = os.path.join(HERE, '..', '..', 'src', 'platform', 'goformat', 'testdata')
SAMPLE = 300


def go_root():
    for cand in sorted(os.listdir('/usr/share')):
        if cand.startswith('go-') and os.path.isdir(os.path.join('/usr/share', cand, 'src')):
            return os.path.join('/usr/share', cand, 'src')
    return None


def tree_files(root):
    out = []
    for d, _, names in os.walk(root):
        for n in names:
            if n.endswith('.go'):
                out.append(os.path.join(d, n))
    return sorted(out)


def gofmt_verdicts(files):
    """Returns (changed, unparsable) sets from one `gofmt -l` over the files."""
    changed, bad = set(), set()
    for i in range(0, len(files), 500):
        chunk = files[i:i + 500]
        r = subprocess.run(['gofmt', '-l'] + chunk, capture_output=True, text=True)
        changed.update(l for l in r.stdout.splitlines() if l)
        for l in r.stderr.splitlines():
            m = re.match(r'^(.*\.go):\d+:\d+: ', l)
            if m:
                bad.add(m.group(1))
    return changed - bad, bad


def ours_verdicts(driver, files):
    with tempfile.NamedTemporaryFile('w', delete=False) as f:
        f.write('\n'.join(files) + '\n')
        listname = f.name
    try:
        r = subprocess.run([driver, '-l', listname], capture_output=True, text=True, check=True)
    finally:
        os.unlink(listname)
    verdicts = {}
    for l in r.stdout.splitlines():
        parts = l.split('\t')
        verdicts[parts[0]] = parts[1]
    return verdicts


def read_list(name):
    path = os.path.join(TESTDATA, name)
    if not os.path.exists(path):
        return set()
    return set(l.strip() for l in open(path) if l.strip() and not l.startswith('#'))


def write_list(name, entries, header):
    with open(os.path.join(TESTDATA, name), 'w') as f:
        f.write(header)
        for e in sorted(entries):
            f.write(e + '\n')


def compare(kind, differ, listname, update, header):
    known = read_list(listname)
    if update:
        write_list(listname, differ, header)
        return True
    new = sorted(differ - known)
    fixed = sorted(known - differ)
    for f in new:
        print(f'{kind}: differs and is not listed: {f}')
    for f in fixed:
        print(f'{kind}: listed but now matches (remove it from {listname}): {f}')
    return not new and not fixed


# ---- damage

TOKEN = re.compile(r'''
    (?P<ws>[ \t\r\n]+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<str>`[^`]*`|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<word>[A-Za-z_0-9\x80-\xff.][A-Za-z_0-9\x80-\xff.]*)
  | (?P<op><<=|>>=|&\^=|\.\.\.|&&|\|\||<-|\+\+|--|==|!=|<=|>=|:=|\+=|-=|\*=|/=|%=|&=|\|=|\^=|<<|>>|&\^|[-+*/%&|^<>=!~:,;.(){}\[\]])
''', re.S | re.X)

BINARY = {'+', '-', '*', '/', '%', '&', '|', '^', '<<', '>>', '&^', '&&', '||', '==', '!=', '<',
          '<=', '>', '>=', '=', ':=', '+=', '-=', '*=', '/=', '%=', '&=', '|=', '^=', '<<=',
          '>>=', '&^='}
BRACKETS = {'(', ')', '[', ']', '{', '}'}


def tokens(src):
    out = []
    pos = 0
    while pos < len(src):
        m = TOKEN.match(src, pos)
        if not m:
            return None
        out.append((m.lastgroup, m.group(0)))
        pos = m.end()
    return out


def damage(src, rule):
    if rule == 3:
        # every rule at once
        for r in (1, 2, 0):
            src = damage(src, r)
            if src is None:
                return None
        return src
    toks = tokens(src)
    if toks is None:
        return None
    out = []
    for i, (kind, text) in enumerate(toks):
        if kind == 'ws':
            if '\n' in text:
                # rule 0: strip leading indentation, keep the line breaks
                out.append(''.join(c for c in text if c == '\n') if rule == 0 else text)
            elif rule == 0:
                out.append(' ')  # runs of blanks (alignment padding too) become one
            elif rule == 2:
                prev = toks[i - 1][1] if i > 0 else ''
                nxt = toks[i + 1][1] if i + 1 < len(toks) else ''
                if (prev in BRACKETS or nxt in BRACKETS) and toks[i + 1][0] != 'comment':
                    continue  # "} else {" becomes "}else{"
                out.append(text)
            else:
                out.append(text)
        elif kind == 'op' and rule == 1 and (text in BINARY or text == ','):
            out.append(' ' + text + ' ')
        else:
            out.append(text)
    return ''.join(out)


def damaged_sample(files, changed, bad):
    canon = [f for f in files if f not in changed and f not in bad]
    step = max(1, len(canon) // SAMPLE)
    return canon[::step][:SAMPLE]


def run_damaged(driver, root, files, changed, bad, update):
    differ = set()
    cases = 0
    for f in damaged_sample(files, changed, bad):
        src = open(f, encoding='utf-8', errors='surrogateescape').read()
        for rule in range(4):
            d = damage(src, rule)
            if d is None:
                continue
            data = d.encode('utf-8', errors='surrogateescape')
            want = subprocess.run(['gofmt'], input=data, capture_output=True)
            if want.returncode != 0:
                continue  # the damage made text gofmt refuses
            cases += 1
            got = subprocess.run([driver, '-'], input=data, capture_output=True)
            if got.returncode != 0 or got.stdout != want.stdout:
                differ.add(f'{os.path.relpath(f, root)} rule{rule}')
    print(f'damaged: {cases} cases, {cases - len(differ)} equal, {len(differ)} differ')
    header = ('# Damaged texts (file, rule) whose output still differs from gofmt\'s; the list\n'
              '# only shrinks (tests/integration/goformat_diff.py --damaged).\n')
    return compare('damaged', differ, 'known_damaged_differences.txt', update, header)


def run_tree(driver, root, files, changed, bad, update):
    ours = ours_verdicts(driver, files)
    differ = set()
    equal = 0
    canon = 0
    for f in files:
        v = ours.get(f, 'missing')
        rel = os.path.relpath(f, root)
        if f in bad:
            if v != 'err':
                differ.add(rel)
        elif f not in changed:
            canon += 1
            if v == 'same':
                equal += 1
            else:
                differ.add(rel)
    print(f'tree: {len(files)} files, {canon} left unchanged by gofmt, {equal} equal, '
          f'{len(bad)} unparsable by gofmt, {len(differ)} differ')
    header = ('# Files of Go\'s tree that ours still prints differently from gofmt (or parses where\n'
              '# gofmt refuses); the list only shrinks (tests/integration/goformat_diff.py --tree).\n')
    return compare('tree', differ, 'known_differences.txt', update, header)


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    driver = args[0]
    flags = set(args[1:])
    update = '--update' in flags
    if not flags & {'--tree', '--damaged'}:
        flags |= {'--tree', '--damaged'}
    root = go_root()
    if root is None or subprocess.run(['which', 'gofmt'], capture_output=True).returncode != 0:
        print('goformat_diff: gofmt or the Go source tree is not installed')
        return 77
    files = tree_files(root)
    changed, bad = gofmt_verdicts(files)
    ok = True
    if '--tree' in flags:
        ok = run_tree(driver, root, files, changed, bad, update) and ok
    if '--damaged' in flags:
        ok = run_damaged(driver, root, files, changed, bad, update) and ok
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
