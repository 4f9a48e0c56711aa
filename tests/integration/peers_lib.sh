# Shared by the peer tests that run servers in network namespaces of their own. The caller
# sets tmp (its scratch directory), namespaces (the ones it made, deleted at the end), pids
# (the processes it started) and curl_ns (where its curl runs), and installs cleanup with
# trap. Fds 4 and 5 are the callers' pipes to their servers.

skip() { echo "skip: $1"; exit 77; }
# Skips unless run as root with every tool named.
need() {
  [ "$(id -u)" = 0 ] || skip "not root"
  for t in "$@"; do
    command -v "$t" >/dev/null 2>&1 || skip "$t missing"
  done
}
cleanup() {
  exec 4>&- 5>&- 2>/dev/null
  for p in $pids; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  for n in $namespaces; do ip netns del "$n" 2>/dev/null; done
  rm -rf "$tmp"
}
fail() { echo "FAIL: $1"; for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done; exit 1; }
# The status code of a request, with the body and the head kept.
code() { ip netns exec "$curl_ns" curl -s -o "$tmp/body" -D "$tmp/head" -w '%{http_code}' "$@"; }
expect() { # status, then the curl arguments
  want=$1
  shift
  got=$(code "$@")
  [ "$got" = "$want" ] || fail "$* answered $got, want $want: $(cat "$tmp/body")"
}
header() { tr -d '\r' <"$tmp/head" | sed -n "s/^$1: //Ip"; }
body_is() { [ "$(cat "$tmp/body")" = "$1" ] || fail "body \"$(cat "$tmp/body")\", want \"$1\""; }
