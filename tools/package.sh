#!/usr/bin/env bash
# Builds the Debian package from this tree (CPack, dependencies by dpkg-shlibdeps), checks it with
# lintian where lintian is installed, installs it with dpkg, tries the installed door and removes
# it again. Needs root (or sudo) for dpkg.
#   tools/package.sh [BUILD_DIR]     default build-package/
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# An installed package lives under /usr; only the door and its demo doors are built.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DBRENVIX_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${JOBS:-4}" --target brenvix demo_doors
rm -f "$dir"/brenvix_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/brenvix_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends):'

if command -v lintian >/dev/null; then
  # Root may run lintian; it says so on stderr, which is not a finding.
  lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)
  echo "lintian: clean"
else
  echo "lintian: not installed, package not linted"
fi

if dpkg-query -W -f='${Status}' brenvix 2>/dev/null | grep -q "install ok installed"; then
  echo "brenvix is installed from a package already; not touching it" >&2
  exit 1
fi
work=$(mktemp -d)
cleanup() { as_root dpkg -r brenvix >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
as_root dpkg -i "$deb" >/dev/null
/usr/bin/brenvix --version
/usr/bin/brenvix init "$work/pool" --nodes 2 >"$work/init.out"
/usr/bin/brenvix check "$work/pool/node1" | tee "$work/check.out"
grep -qx "node OK" "$work/check.out"
test -x /usr/libexec/brenvix/doors/guess -a -f /usr/share/man/man1/brenvix.1.gz
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /usr/share/brenvix/systemd/brenvix.socket /usr/share/brenvix/systemd/brenvix@.service
  echo "units: verified"
fi
as_root dpkg -r brenvix >/dev/null
if [ -e /usr/bin/brenvix ] || [ -e /usr/share/brenvix ]; then
  echo "files left after dpkg -r" >&2
  exit 1
fi
echo "package: built, installed, used and removed"
