#!/usr/bin/env bash
# Builds the Debian package from this tree (CPack, dependencies by dpkg-shlibdeps), checks it with
# lintian where lintian is installed, installs it with dpkg, tries the installed door and removes
# it again, all in a throw-away root (the host's packages are never touched). Needs root (or sudo)
# for dpkg.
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

# The package goes into a root of its own, never the host's: the host's dpkg database, its users
# and a brenvix installed there from a package stay untouched, and two runs at once do not meet.
root=$(mktemp -d)
cleanup() { as_root rm -rf "$root"; }
trap cleanup EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc" "$root/tmp"
touch "$root/var/lib/dpkg/status"
grep -E '^(root|nogroup):' /etc/group >"$root/etc/group"
grep -E '^root:' /etc/passwd >"$root/etc/passwd"
touch "$root/etc/shadow" "$root/etc/gshadow"
# The root holds no other package: the dependencies are the host's to have, not the root's.
in_root_dpkg() {
  as_root dpkg --root="$root" --force-script-chrootless --force-depends "$@" 2>"$root/dpkg.err" ||
    { cat "$root/dpkg.err" >&2; return 1; }
}
in_root_dpkg -i "$deb" >/dev/null
grep -q '^brenvix:' "$root/etc/passwd"  # the postinst made the units' user, in that root
work="$root/tmp"
bin="$root/usr/bin/brenvix"  # it finds its demo, doors and helpers from its own place
"$bin" --version
"$bin" init "$work/pool" --nodes 2 >"$work/init.out"
"$bin" check "$work/pool/node1" | tee "$work/check.out"
grep -qx "node OK" "$work/check.out"
test -x "$root/usr/libexec/brenvix/doors/guess" -a -f "$root/usr/share/man/man1/brenvix.1.gz"
# The web terminal's page and the script it loads, nothing from elsewhere.
for file in index.html xterm.js xterm.css; do test -s "$root/usr/share/brenvix/web/$file"; done
if command -v systemd-analyze >/dev/null; then
  # Verified on the host's systemd with ExecStart pointing into the root; the man page is in the
  # root, not where man looks.
  mkdir "$work/units"
  for unit in brenvix brenvix-web; do
    cp "$root/usr/share/brenvix/systemd/$unit.socket" "$work/units/"
    sed "s#=/usr/bin/brenvix #=$bin #" "$root/usr/share/brenvix/systemd/$unit@.service" \
      >"$work/units/$unit@.service"
    grep -q "^ExecStart=$bin " "$work/units/$unit@.service"
    systemd-analyze verify --man=no "$work/units/$unit.socket" "$work/units/$unit@.service"
  done
  echo "units: verified"
fi
in_root_dpkg -r brenvix >/dev/null
if [ -e "$root/usr/bin/brenvix" ] || [ -e "$root/usr/share/brenvix" ]; then
  echo "files left after dpkg -r" >&2
  exit 1
fi
echo "package: built, installed in a root of its own, used and removed"
