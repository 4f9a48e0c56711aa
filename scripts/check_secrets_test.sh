#!/usr/bin/env bash
# check_secrets.sh must name exactly the fixture's settings on lines that end in "// refused":
# not the listed ones, not those that only look like secrets, not plain ones.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/testdata/check_secrets
if out=$("$here/check_secrets.sh" "$fixture"); then
  echo "check_secrets_test: the fixture passed"
  exit 1
fi
got=$(printf '%s\n' "$out" | grep -oE '^check_secrets: [A-Z_]+' | sed 's/^check_secrets: //' | sort)
want=$(grep -hE '// refused$' "$fixture"/app/*.cpp | grep -oE '"[A-Z_]+"' | tr -d '"' | sort)
diff <(printf '%s\n' "$want") <(printf '%s\n' "$got")
