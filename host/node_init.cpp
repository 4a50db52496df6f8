/*
 * Fills a directory with numbered node directories, checks each one and prints the commands that
 * put them to use. InitNodes looks at its template and at every target path first, copies next and
 * runs CheckNode last, on the finished copies. Nodes laid down before a failed copy stay on disk,
 * and a rerun on the same directory stops at them.
 */
#include "host/node_init.h"

#include <string>
#include <system_error>
#include <vector>

#include "host/demo_node.h"
#include "host/node_check.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

// Only the owner's execute bit counts. Both calls follow symlinks, so a link to a program
// qualifies, while a directory does not, whatever its bits.
bool IsExecutableFile(const fs::directory_entry& entry) {
  return entry.is_regular_file() &&
         (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// One node from the demo: its files, every demo door beside the batch files, and the drop file
// that puts the caller on COM1, where the shipped units plug the caller's socket in.
void CopyDemoNode(const fs::path& node) {
  fs::copy(DemoNodeSource(), node, fs::copy_options::recursive);
  for (const fs::directory_entry& entry : fs::directory_iterator(DemoDoorsDir())) {
    // Without an overwrite option copy_file throws when the node already has a file of that name,
    // and InitNodes then ends with status 1.
    if (IsExecutableFile(entry)) fs::copy_file(entry.path(), node / entry.path().filename());
  }
  fs::copy_file(node / "bbs" / "door-com1.sys", node / "bbs" / "door.sys",
                fs::copy_options::overwrite_existing);
}

// Single-quotes text for a POSIX shell: a quote inside closes the string, adds an escaped quote
// and reopens it, so a'b becomes 'a'\''b'. Quoting also stops the shell from expanding the pool's
// node* pattern.
std::string Shell(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int InitNodes(const fs::path& dirGiven, int count, const fs::path& from, std::ostream& out,
              std::ostream& err) {
  std::error_code error;
  // Absolute, because the printed commands and the unit's WorkingDirectory= must hold from
  // anywhere.
  const fs::path dir = fs::absolute(dirGiven, error);
  if (!from.empty() && !fs::is_directory(from, error)) {
    err << "brenvix: init: --from " << from.string() << " is no node directory\n";
    return 1;
  }
  if (from.empty()) {
    if (!fs::is_directory(DemoNodeSource(), error) || !fs::is_directory(DemoDoorsDir(), error)) {
      err << "brenvix: init: no demo node at " << DemoNodeSource().string() << " with doors at "
          << DemoDoorsDir().string() << "\n";
      return 1;
    }
  }
  std::vector<fs::path> nodes;
  for (int n = 1; n <= count; ++n) nodes.push_back(dir / ("node" + std::to_string(n)));
  for (const fs::path& node : nodes) {
    // symlink_status does not follow links, so even a dangling link named node1 counts as taken.
    if (fs::exists(fs::symlink_status(node, error))) {
      err << "brenvix: init: " << node.string()
          << " exists already; init never writes over a node\n";
      return 1;
    }
  }

  int failed = 0;
  try {
    fs::create_directories(dir);
    for (const fs::path& node : nodes) {
      if (from.empty()) {
        CopyDemoNode(node);
      } else {
        // Links in the template are recreated as links, so a relative one resolves from inside the
        // new node.
        fs::copy(from, node, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      }
    }
  } catch (const fs::filesystem_error& e) {
    err << "brenvix: init: " << e.what() << "\n";
    return 1;
  }
  for (const fs::path& node : nodes) {
    out << node.string() << ":\n";
    // A failed check does not end the loop: every node gets its report, and the next steps are
    // printed all the same.
    if (CheckNode(node, out) != 0) ++failed;
  }

  const std::string pool = (dir / "node*").string();
  const fs::path units = UnitsDir();
  out << "\nNext steps:\n"
      << "  One port for all " << count << " node(s), one caller per node (systemd):\n"
      << "    cp " << (units / "brenvix.socket").string() << " "
      << (units / "brenvix@.service").string() << " /etc/systemd/system/\n"
      << "    (in brenvix@.service: --node-pool " << Shell(pool)
      << " and WorkingDirectory=" << dir.string() << "; the port is in brenvix.socket)\n"
      << "    systemctl daemon-reload && systemctl enable --now brenvix.socket\n"
      << "  Or by hand, without systemd:\n"
      << "    cd " << Shell(dir.string()) << " && systemd-socket-activate -l 2323 --accept brenvix"
      << " --node-pool " << Shell(pool) << " --com1 fd:3,telnet --console none --log brenvix.log\n"
      << "  A BBS runs node K's door with the caller on the standard streams:\n"
      << "    cd " << Shell((dir / "nodeK").string())
      << " && brenvix --com1 stdio --log brenvix.log\n"
      << "  What a caller hears when every node is busy: " << (dir / "busy.txt").string()
      << " (else \"All nodes are busy, call back soon\")\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace brenvix
