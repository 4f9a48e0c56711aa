#!/usr/bin/env bash
# check_locks.sh must report exactly the fixture's lines that end in "// refused": none of
# its base folder, none of the names that only look alike.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/testdata/check_locks
if out=$("$here/check_locks.sh" "$fixture"); then
  echo "check_locks_test: the fixture passed"
  exit 1
fi
got=$(printf '%s\n' "$out" | grep -oE "^$fixture/[^:]+:[0-9]+" | sort || true)
want=$(grep -rnE '// refused$' "$fixture" | grep -oE "^$fixture/[^:]+:[0-9]+" | sort)
diff <(printf '%s\n' "$want") <(printf '%s\n' "$got")
