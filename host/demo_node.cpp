#include "host/demo_node.h"

#include <stdlib.h>

#include <string>
#include <system_error>

#include "text/run_error.h"

namespace brenvix {
namespace fs = std::filesystem;

fs::path DemoNodeSource() { return fs::path(BRENVIX_DEMO_DIR) / "node"; }

fs::path DemoDoorsDir() { return fs::path(BRENVIX_BINARY_DIR) / "demo" / "doors"; }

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
