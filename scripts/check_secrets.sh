#!/usr/bin/env bash
# Fails when the code reads a setting whose name says it holds a secret (a password, token,
# key or credential) and the list of secret settings in src/core/svc/child.cpp does not name
# it, so that no such setting reaches a child service or a host program unnoticed. Names that
# only look like secrets are listed below with what they hold.
#
#   check_secrets.sh [dir]    (default: the tree's src)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$top/src}
list=$root/core/svc/child.cpp
if [ ! -f "$list" ]; then
  echo "check_secrets: no list at $list"
  exit 2
fi
# Not secrets: a file's path and a URL.
not_secret='^(ZELKO_FLEET_TOKEN|ZELKO_REGISTRY_TOKEN_URL)$'
read_names=$(grep -rhoE --include='*.h' --include='*.cpp' \
  '\b(getenv|env|envOr|LookupEnv)\("[A-Z][A-Z0-9_]*"' "$root" |
  sed -E 's/.*\("//; s/"$//' | sort -u)
listed=$(grep -oE '^\s*\{"[A-Z][A-Z0-9_]*", "' "$list" | sed -E 's/^\s*\{"//; s/", "$//' | sort -u)
missing=()
for name in $read_names; do
  [[ $name =~ (PASSWORD|PASSWD|TOKEN|SECRET|KEY|PSK|CREDENTIAL) ]] || continue
  [[ $name =~ $not_secret ]] && continue
  grep -qx "$name" <<<"$listed" || missing+=("$name")
done
for name in "${missing[@]}"; do
  echo "check_secrets: $name is read but not among the secret settings of $list"
done
((${#missing[@]} == 0))
