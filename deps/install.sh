#!/usr/bin/env bash
# Installs the packages listed in deps/ that this machine lacks. Idempotent: when nothing is
# missing it only asks dpkg and returns.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

want=()
while read -r line; do
  line=${line%%#*}
  line=$(echo "$line" | xargs)
  [ -n "$line" ] && want+=("$line")
done <"$here/debian.txt"

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

npm_want=()
while read -r line; do
  line=${line%%#*}
  line=$(echo "$line" | xargs)
  [ -n "$line" ] && npm_want+=("$line")
done <"$here/npm.txt"
if ((${#npm_want[@]})); then
  for p in "${npm_want[@]}"; do
    name=${p%@*}
    if [ ! -d "$here/node_modules/$name" ]; then
      echo "deps: npm install ${npm_want[*]}"
      (cd "$here" && npm install --no-save --no-audit --no-fund --silent "${npm_want[@]}")
      break
    fi
  done
fi
