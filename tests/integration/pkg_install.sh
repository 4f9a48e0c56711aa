#!/bin/sh
# Package installs against real peers: GNU tar packs the package, python's tarfile packs the
# hostile archive, python's http.server serves both on loopback. The driver runs chrooted in
# a private root of its own mount namespace, with a /zelko-data and an /etc of its own, so no
# escape could reach the machine's files. Exits 77 (skip) without root or the tools.
set -u
prog=$1
skip() { echo "skip: $1"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root"
for t in unshare chroot tar gzip /usr/bin/python3; do
  command -v "$t" >/dev/null 2>&1 || skip "$t missing"
done

tmp=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/www" "$tmp/src/hello/bin"
printf '#!/bin/sh\necho "hello from a package: $1"\n' >"$tmp/src/hello/bin/hello-zelko"
chmod 0755 "$tmp/src/hello/bin/hello-zelko"
ln -s hello-zelko "$tmp/src/hello/bin/hi"
ln "$tmp/src/hello/bin/hello-zelko" "$tmp/src/hello/bin/hello-hard"
tar -czf "$tmp/www/hello.tar.gz" -C "$tmp/src" hello || exit 1

/usr/bin/python3 - "$tmp/www/hostile.tar.gz" <<'PY' || exit 1
import io, sys, tarfile
def add(t, name, kind=tarfile.REGTYPE, data=b"", link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.mode = 0o644
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
with tarfile.open(sys.argv[1], "w:gz", format=tarfile.PAX_FORMAT) as t:
    add(t, "hostile/ok", data=b"ok\n")
    add(t, "../escaped", data=b"1\n")
    add(t, "../../etc/escaped", data=b"2\n")
    add(t, "/abs-escape", data=b"3\n")
    add(t, "etcl", tarfile.SYMTYPE, link="/etc")
    add(t, "etcl/passwd-owned", data=b"4\n")
    add(t, "hostile/up", tarfile.SYMTYPE, link="../..")
    add(t, "hostile/up/escaped", data=b"5\n")
    add(t, "rel", tarfile.SYMTYPE, link="hostile")
    add(t, "rel/through", data=b"6\n")
    add(t, "hostile/hard", tarfile.LNKTYPE, link="../../victim")
    add(t, "hostile/hard2", tarfile.LNKTYPE, link="/victim")
    add(t, "long/" + "d" * 120 + "/" + "f" * 150, data=b"7\n")
PY

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$tmp/www" "$port" >"$tmp/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do
  /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.1
done

# The private root: the machine's folders bound in, a fresh /etc, /tmp and /zelko-data.
root="$tmp/root"
mkdir "$root"
bin=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")
exec 3>&1
unshare -m --propagation private sh -euc '
  root=$1; bin=$2; www=$3; base=$4
  mount -t tmpfs zelko-root "$root"
  for e in /*; do
    n=${e#/}
    case $n in etc|tmp|zelko-data|proc|sys) continue ;; esac
    if [ -L "$e" ]; then ln -s "$(readlink "$e")" "$root/$n"
    elif [ -d "$e" ]; then mkdir "$root/$n"; mount --rbind "$e" "$root/$n"
    fi
  done
  mkdir "$root/etc" "$root/tmp" "$root/zelko-data" "$root/proc" "$root/fixtures" "$root/prog"
  cp /etc/passwd /etc/group /etc/hosts "$root/etc/"
  mount -t proc proc "$root/proc"
  mount --bind "$www" "$root/fixtures"
  mount --bind "$(dirname "$bin")" "$root/prog"
  printf "keep\n" >"$root/victim"
  exec chroot "$root" "/prog/$(basename "$bin")" "$base" /fixtures
' sh "$root" "$bin" "$tmp/www" "http://127.0.0.1:$port"
