#include "host/demo_node.h"

#include <stdlib.h>

#include <string>
#include <system_error>

#include "text/run_error.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

// The directory of the running binary: everything it needs is found from there.
fs::path ExecutableDir() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path();
}

// The installed tree the running binary belongs to: PREFIX for PREFIX/bin/brenvix.
fs::path InstallPrefix() { return ExecutableDir().parent_path(); }

// An installed binary uses the demo installed beside it; a binary in its build tree finds
// nothing there and uses the copy the build put next to it.
fs::path InstalledDemo() {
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
  if (!InstalledDemo().empty()) return InstallPrefix() / BRENVIX_INSTALL_DOORS_DIR;
  return ExecutableDir() / "demo" / "doors";
}

fs::path HelperProgram(const std::string& name) {
  std::error_code error;
  fs::path beside = ExecutableDir() / name;
  if (fs::exists(beside, error)) return beside;
  return InstallPrefix() / BRENVIX_INSTALL_LIBEXEC_DIR / name;
}

namespace {

fs::path MakeTemporaryDirectory() {
  std::string pattern = (fs::temp_directory_path() / "brenvix-demo-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw RunError("cannot make a directory for the demo node in " +
                   fs::temp_directory_path().string());
  }
  return pattern;
}

bool IsExecutableFile(const fs::directory_entry& entry) {
  return entry.is_regular_file() &&
         (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
}

}  // namespace

fs::path LayOutDemoNode(const fs::path& doorsDir) {
  const fs::path source = DemoNodeSource();
  if (!fs::is_directory(source)) throw RunError("no demo node at " + source.string());
  std::error_code error;
  if (!fs::is_directory(doorsDir, error)) {
    throw RunError("no demo doors at " + doorsDir.string() + " (build the demo_doors target)");
  }
  const fs::path node = MakeTemporaryDirectory();
  fs::copy(source, node, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  int doors = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(doorsDir)) {
    if (!IsExecutableFile(entry)) continue;
    fs::copy_file(entry.path(), node / entry.path().filename(),
                  fs::copy_options::overwrite_existing);
    ++doors;
  }
  if (doors == 0) {
    fs::remove_all(node, error);
    throw RunError("no demo doors at " + doorsDir.string() + " (build the demo_doors target)");
  }
  return node;
}

}  // namespace brenvix
