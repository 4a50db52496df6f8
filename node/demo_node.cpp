/*
 * Finds brenvix's own files from the path of the running binary and builds a throwaway demo node
 * out of them. The lookups choose between an installed prefix and a build tree, and the path they
 * fall back on is returned unchecked, so LayOutDemoNode tests its two directories before it
 * copies. It merges node files and doors into one new temporary directory. UseDemoDoor32 edits two
 * files of such a copy in place, so it has to run after the layout.
 */
#include "node/demo_node.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "text/run_error.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

// The directory of the running binary: everything it needs is found from there.
fs::path ExecutableDir() {
  std::error_code error;
  // The link holds the binary's full path, so the current directory and argv[0] play no part. On
  // failure the empty path is what InstalledDemo and PutOwnDirectoryOnPath test for.
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path();
}

// The installed tree the running binary belongs to: PREFIX for PREFIX/bin/brenvix.
fs::path InstallPrefix() { return ExecutableDir().parent_path(); }

// An installed binary uses the demo installed beside it; a binary in its build tree finds
// nothing there and uses the copy the build put next to it.
fs::path InstalledDemo() {
  // Without this test the prefix would be empty too, and a relative demo directory would be looked
  // up from the current directory.
  if (ExecutableDir().empty()) return {};
  fs::path demo = InstallPrefix() / BRENVIX_INSTALL_DEMO_DIR;
  std::error_code error;
  return fs::is_directory(demo, error) ? demo : fs::path();
}

}  // namespace

fs::path DemoNodeSource() {
  fs::path installed = InstalledDemo();
  return installed.empty() ? ExecutableDir() / "demo" / "node" : installed;
}

fs::path DemoDoorsDir() {
  // The installed demo decides here, not the doors directory itself, so node files and doors come
  // from the same tree.
  if (!InstalledDemo().empty()) return InstallPrefix() / BRENVIX_INSTALL_DOORS_DIR;
  return ExecutableDir() / "demo" / "doors";
}

fs::path UnitsDir() {
  fs::path installed = InstallPrefix() / BRENVIX_INSTALL_UNITS_DIR;
  std::error_code error;
  if (fs::is_directory(installed, error)) return installed;
  return ExecutableDir() / "packaging" / "systemd";
}

fs::path WebPageDir() {
  fs::path installed = InstallPrefix() / BRENVIX_INSTALL_WEB_DIR;
  std::error_code error;
  if (fs::is_directory(installed, error)) return installed;
  return ExecutableDir() / "web";
}

fs::path HelperProgram(const std::string& name) {
  std::error_code error;
  fs::path beside = ExecutableDir() / name;
  // The order is the reverse of the other lookups: a helper beside the binary wins over an
  // installed one.
  if (fs::exists(beside, error)) return beside;
  return InstallPrefix() / BRENVIX_INSTALL_LIBEXEC_DIR / name;
}

fs::path OwnDirectory() { return ExecutableDir(); }

void PutOwnDirectoryOnPath() {
  const fs::path own = ExecutableDir();
  if (own.empty()) return;
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "";
  for (std::size_t start = 0; start <= directories.size();) {
    std::size_t end = std::min(directories.find(':', start), directories.size());
    // Whole entries are compared as text, so /opt/bin in PATH does not count as /opt/b.
    if (directories.substr(start, end - start) == own.string()) return;
    start = end + 1;
  }
  directories += (directories.empty() ? "" : ":") + own.string();
  // This changes the environment of the whole process, and programs launched later inherit it. No
  // other thread may be reading the environment meanwhile.
  setenv("PATH", directories.c_str(), 1);
}

namespace {

fs::path MakeTemporaryDirectory() {
  std::string pattern = (fs::temp_directory_path() / "brenvix-demo-XXXXXX").string();
  // mkdtemp replaces the six X's inside the string itself, so pattern holds the real name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw RunError("cannot make a directory for the demo node in " +
                   fs::temp_directory_path().string());
  }
  return pattern;
}

}  // namespace

bool IsDemoDoorFile(const fs::directory_entry& entry) {
  if (!entry.is_regular_file()) return false;
  if ((entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none) return true;
  // A DOS door's program runs under DOSBox: no executable of the host's.
  std::string extension = entry.path().extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".com" || extension == ".exe";
}

fs::path LayOutDemoNode(const fs::path& doorsDir) {
  const fs::path source = DemoNodeSource();
  if (!fs::is_directory(source)) throw RunError("no demo node at " + source.string());
  std::error_code error;
  if (!fs::is_directory(doorsDir, error)) {
    throw RunError("no demo doors at " + doorsDir.string() + " (build the demo_doors target)");
  }
  // Made only after both directories are known to exist, so those two errors leave no temporary
  // directory behind.
  const fs::path node = MakeTemporaryDirectory();
  // The target already exists, so the contents of source land directly in it and not in a
  // subdirectory.
  fs::copy(source, node, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  int doors = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(doorsDir)) {
    if (!IsDemoDoorFile(entry)) continue;
    fs::copy_file(entry.path(), node / entry.path().filename(),
                  fs::copy_options::overwrite_existing);
    ++doors;
  }
  if (doors == 0) {
    // A node without doors is of no use, so the copy is removed before the error is raised.
    fs::remove_all(node, error);
    throw RunError("no demo doors at " + doorsDir.string() + " (build the demo_doors target)");
  }
  return node;
}

}  // namespace brenvix

namespace brenvix {

void UseDemoDoor32(const fs::path& node, int commType, int handle) {
  const fs::path config = node / "brenvix.cfg";
  std::ifstream in(config, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::size_t first = bytes.find("\r\n");
  const std::size_t second = first == std::string::npos ? first : bytes.find("\r\n", first + 2);
  if (second == std::string::npos) throw RunError("the demo's brenvix.cfg has no second line");
  // Only the text between the first two line breaks changes. For "a\r\nbb\r\n" first is 1 and
  // second is 5, so two bytes from offset 3 are replaced.
  bytes.replace(first + 2, second - first - 2, "door32.sys");
  std::ofstream(config, std::ios::binary | std::ios::trunc) << bytes;

  const fs::path drop = node / "bbs" / "door32.sys";
  std::ifstream dropIn(drop, std::ios::binary);
  std::string lines((std::istreambuf_iterator<char>(dropIn)), std::istreambuf_iterator<char>());
  dropIn.close();
  const std::size_t afterHandle = lines.find("\r\n", lines.find("\r\n") + 2);
  if (afterHandle == std::string::npos) throw RunError("the demo has no bbs/door32.sys");
  lines.replace(0, afterHandle, std::to_string(commType) + "\r\n" + std::to_string(handle));
  std::ofstream(drop, std::ios::binary | std::ios::trunc) << lines;
}

}  // namespace brenvix
