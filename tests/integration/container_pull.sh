#!/bin/sh
# Image pull against a real registry on loopback: Debian's docker-registry with a config of
# this test's own, a token endpoint served by python3's http.server, and skopeo pushing a
# small image built from busybox-static. The pulled tree is compared with what was pushed.
# Exits 77 (skip) without the peers.
#   container_pull.sh PEER
set -u
peer=$1
skip() { echo "skip: $1"; exit 77; }
for p in docker-registry skopeo /bin/busybox /usr/bin/python3; do
  command -v "$p" >/dev/null 2>&1 || skip "$p missing"
done

tmp=$(mktemp -d)
pids=
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $1"; for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done; exit 1; }

# A free loopback port.
port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
reg_port=$(port)
tok_port=$(port)

cat >"$tmp/registry.yml" <<EOF
version: 0.1
log:
  level: warn
storage:
  filesystem:
    rootdirectory: $tmp/registry
http:
  addr: 127.0.0.1:$reg_port
EOF
docker-registry serve "$tmp/registry.yml" >"$tmp/registry.log" 2>&1 &
pids="$pids $!"
mkdir -p "$tmp/tokens"
echo '{"token":"anonymous-test-token"}' >"$tmp/tokens/token"
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$tmp/tokens" "$tok_port" \
  >"$tmp/token.log" 2>&1 &
pids="$pids $!"

i=0
until /usr/bin/python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$reg_port/v2/')" 2>/dev/null &&
  /usr/bin/python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$tok_port/token')" 2>/dev/null; do
  i=$((i + 1))
  [ $i -gt 100 ] && fail "the registry or the token server did not come up"
  sleep 0.1
done

# The image: busybox with its applets as links, a directory with a mode of its own, and a
# second layer that deletes a file of the first.
mkdir -p "$tmp/l1/bin" "$tmp/l1/etc" "$tmp/l1/srv" "$tmp/l2/etc"
cp /bin/busybox "$tmp/l1/bin/busybox"
for a in sh echo cat ls sleep; do ln -s busybox "$tmp/l1/bin/$a"; done
echo "first" >"$tmp/l1/etc/motd"
echo "gone" >"$tmp/l1/etc/old"
chmod 0700 "$tmp/l1/srv"
touch "$tmp/l2/etc/.wh.old"
echo "second" >"$tmp/l2/etc/motd"
tar -C "$tmp/l1" -czf "$tmp/layer1.tar.gz" . || fail "tar layer 1"
tar -C "$tmp/l2" -czf "$tmp/layer2.tar.gz" . || fail "tar layer 2"
skopeo copy --quiet --dest-tls-verify=false "tarball:$tmp/layer1.tar.gz:$tmp/layer2.tar.gz" \
  "docker://127.0.0.1:$reg_port/tiny/box:1" >"$tmp/skopeo.log" 2>&1 || fail "skopeo push"
skopeo copy --quiet --dest-tls-verify=false "tarball:$tmp/layer1.tar.gz" \
  "docker://127.0.0.1:$reg_port/library/busybox:latest" >>"$tmp/skopeo.log" 2>&1 || fail "skopeo push"

export ZELKO_REGISTRY_URL="http://127.0.0.1:$reg_port"
export ZELKO_REGISTRY_TOKEN_URL="http://127.0.0.1:$tok_port/token"
export ZELKO_REGISTRY_SERVICE="test.registry"
export ZELKO_CONTAINER_STORE="$tmp/store"

out=$(printf '%s\n' '921 "tiny/box:1"' '921 "busybox"' '921 "busybox:nope"' '921 "../x"' \
  '920' | "$peer" 2>"$tmp/peer.log") || fail "peer exited with $?"
echo "$out" >"$tmp/replies.log"
echo "$out" | sed -n 1p | grep -qx 'ok "pulled: tiny/box:1"' || fail "pull of tiny/box:1"
echo "$out" | sed -n 2p | grep -qx 'ok "pulled: busybox"' || fail "pull of busybox"
echo "$out" | sed -n 3p | grep -qx 'err pull: manifest: status 404' || fail "missing tag"
echo "$out" | sed -n 4p | grep -q '^err pull: invalid reference "../x"' || fail "hostile reference"
echo "$out" | sed -n 5p | grep -q '"name":"busybox","tag":"latest","size":"","layers":0,"cmds":null,"runtime":"real"' ||
  fail "image list"

img="$tmp/store/images/tiny/box/1"
cmp /bin/busybox "$img/bin/busybox" || fail "busybox differs"
[ "$(readlink "$img/bin/sh")" = busybox ] || fail "bin/sh is not a link to busybox"
[ "$(cat "$img/etc/motd")" = second ] || fail "etc/motd of the second layer"
[ -e "$img/etc/old" ] && fail "the whiteout of etc/old"
[ -e "$img/etc/.wh.old" ] && fail "the whiteout entry itself was written"
[ "$(stat -c %a "$img/srv")" = 700 ] || fail "srv mode"
"$img/bin/sh" -c 'echo from the image' | grep -qx 'from the image' || fail "the pulled shell does not run"
[ -d "$tmp/store/images/busybox/latest/bin" ] || fail "busybox:latest"
ls -a "$tmp/store/images" | grep -q '^\.blob-' && fail "a temporary blob was left"
ls "$tmp/store/images/tiny/box" | grep -q partial && fail "a partial directory was left"
echo "ok"
