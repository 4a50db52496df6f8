# Debian packages, sourced by run.sh and test.sh: run.sh installs the first list only, test.sh
# both. brenvix_install_deps PACKAGE... installs those of the ones named that are missing.

# What ./run.sh needs: a build of the door, its picture and spy helpers, and a visit on the demo
# node. The websocket line frames with libwslay and hashes its upgrade with nettle; brenvix-spy
# draws a launched program's screen with libvterm.
BRENVIX_RUN_PACKAGES=(cmake g++ make pkg-config libncurses-dev libtelnet-dev libcli11-dev
  libansilove-dev libwslay-dev nettle-dev libvterm-dev)

# Only the tests and the package need these: npm fetches the web page's xterm.js as
# web/package-lock.json pins it (a node.js from elsewhere brings its own npm), and chromium,
# headless, takes the browser caller's visit (puppeteer-core drives it, from
# tests/browser/package-lock.json).
BRENVIX_TEST_PACKAGES_BROWSER=(chromium)
command -v npm >/dev/null 2>&1 || BRENVIX_TEST_PACKAGES_BROWSER+=(npm)

# Only the tests need these: sshd and ssh for the SSH caller's visit.
BRENVIX_TEST_PACKAGES_SSH=(openssh-server openssh-client)

brenvix_install_deps() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing packages. Run:  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

# Only the tests: `brenvix init` run as root gives the nodes to the system user the package
# makes; the tests run it as root, so the user is made here as the package would make it.
brenvix_test_user() {
  getent passwd brenvix >/dev/null && return 0
  # systemd-sysusers takes a path with a slash only when it is absolute.
  local conf
  conf="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/packaging/sysusers/brenvix.conf"
  if [ "$(id -u)" -eq 0 ]; then
    systemd-sysusers "$conf"
  else
    echo "No user brenvix (tests run as root need it). Run:  sudo systemd-sysusers $conf" >&2
  fi
}

# What only the tests need: the test and benchmark libraries, the second compiler with its fuzzer and sanitizer runtimes, the formatter,
# the packaging tools (dpkg-dev, lintian), and the host programs the tests drive (tmux, telnet,
# systemd's socket activator and unit checker, DOSBox with nasm to assemble the demo's DOS doors).
BRENVIX_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev dpkg-dev lintian
  tmux telnet faketime systemd
  dosbox nasm)
BRENVIX_TEST_PACKAGES+=("${BRENVIX_TEST_PACKAGES_BROWSER[@]}" "${BRENVIX_TEST_PACKAGES_SSH[@]}")
