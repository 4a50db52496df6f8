#include "sysop/node_init.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "node/console_protocol.h"
#include "node/demo_node.h"
#include "node/node_lock.h"
#include "sysop/node_check.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

// The group may look in (`brenvix nodes` by a sysop in the service's group), nobody else.
constexpr mode_t kNodeMode = 0750;

struct NodeOwner {
  bool give = false;  // only root gives files away
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

// One node from the demo: its files, every demo door beside the batch files, and the drop file
// that puts the caller on COM1, where the shipped units plug the caller's socket in.
void CopyDemoNode(const fs::path& node) {
  fs::copy(DemoNodeSource(), node, fs::copy_options::recursive);
  for (const fs::directory_entry& entry : fs::directory_iterator(DemoDoorsDir())) {
    if (IsDemoDoorFile(entry)) fs::copy_file(entry.path(), node / entry.path().filename());
  }
  fs::copy_file(node / "bbs" / "door-com1.sys", node / "bbs" / "door.sys",
                fs::copy_options::overwrite_existing);
}

// What the visits of a node leave in it: its lock, its console's socket, the minutes of the
// visit under way and the log. They belong to the node they are in, never to a copy.
bool IsRunTimeFile(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  for (const char* own :
       {kNodeLockFileName, kConsoleSocketName, "time.sav", "time.dat", "brenvix.log"}) {
    if (name == own) return true;
  }
  std::error_code error;
  const fs::file_status status = entry.symlink_status(error);
  return !fs::is_regular_file(status) && !fs::is_directory(status) && !fs::is_symlink(status);
}

// The sysop's node, its own files only: a visit may be running in it meanwhile.
void CopySysopsNode(const fs::path& from, const fs::path& node) {
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    if (IsRunTimeFile(entry)) continue;
    fs::copy(entry.path(), node / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

void Give(const fs::path& path, const NodeOwner& owner) {
  if (lchown(path.c_str(), owner.uid, owner.gid) != 0) {
    throw fs::filesystem_error("cannot give it to " + owner.name, path,
                               std::error_code(errno, std::generic_category()));
  }
}

void GiveTree(const fs::path& top, const NodeOwner& owner) {
  if (!owner.give) return;
  Give(top, owner);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
    Give(entry.path(), owner);
  }
}

// Made whole beside its place, then renamed there: a failure half-way leaves no half node.
void MakeNode(const fs::path& node, const fs::path& from, const NodeOwner& owner) {
  std::string pattern = (node.parent_path() / ("." + node.filename().string() + ".new-XXXXXX"));
  if (mkdtemp(pattern.data()) == nullptr) {
    throw fs::filesystem_error("cannot make a directory beside", node,
                               std::error_code(errno, std::generic_category()));
  }
  const fs::path made = pattern;
  try {
    if (from.empty()) {
      CopyDemoNode(made);
    } else {
      CopySysopsNode(from, made);
    }
    fs::permissions(made, static_cast<fs::perms>(kNodeMode));
    GiveTree(made, owner);
    if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, node.c_str(), RENAME_NOREPLACE) != 0) {
      throw fs::filesystem_error("cannot rename " + made.string() + " to", node,
                                 std::error_code(errno, std::generic_category()));
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(made, ignored);
    throw;
  }
}

// Root lays nodes out for the service's user; anyone else for themselves.
std::optional<NodeOwner> ChooseOwner(const std::string& requested, std::ostream& err) {
  NodeOwner owner;
  if (geteuid() != 0) {
    if (!requested.empty()) {
      err << "brenvix: init: --owner needs root; the nodes are yours without it\n";
      return std::nullopt;
    }
    return owner;
  }
  owner.name = requested.empty() ? kServiceUser : requested;
  const passwd* user = getpwnam(owner.name.c_str());
  if (user == nullptr) {
    err << "brenvix: init: run as root, init gives the nodes to the user " << owner.name
        << ", and there is none; make it (the package does: systemd-sysusers brenvix.conf, or"
           " adduser --system --group "
        << owner.name << ") or name another with --owner USER\n";
    return std::nullopt;
  }
  owner.give = true;
  owner.uid = user->pw_uid;
  owner.gid = user->pw_gid;
  return owner;
}

bool CheckSources(const fs::path& from, std::ostream& err) {
  std::error_code error;
  if (!from.empty() && !fs::is_directory(from, error)) {
    err << "brenvix: init: --from " << from.string() << " is no node directory\n";
    return false;
  }
  if (from.empty() &&
      (!fs::is_directory(DemoNodeSource(), error) || !fs::is_directory(DemoDoorsDir(), error))) {
    err << "brenvix: init: no demo node at " << DemoNodeSource().string() << " with doors at "
        << DemoDoorsDir().string() << "\n";
    return false;
  }
  return true;
}

// Every node, or none: the nodes made before a failure go again, so a re-run finds a clean slate.
bool MakeNodes(const fs::path& dir, const std::vector<fs::path>& nodes, const fs::path& from,
               const NodeOwner& owner, std::ostream& err) {
  std::vector<fs::path> made;
  try {
    std::error_code error;
    if (!fs::exists(dir, error)) {
      fs::create_directories(dir);
      if (owner.give) Give(dir, owner);  // the busy line's log is written there
    }
    for (const fs::path& node : nodes) {
      MakeNode(node, from, owner);
      made.push_back(node);
    }
  } catch (const fs::filesystem_error& e) {
    err << "brenvix: init: " << e.what() << "\n";
    std::error_code ignored;
    for (const fs::path& node : made) fs::remove_all(node, ignored);
    if (!made.empty()) err << "brenvix: init: no node was left\n";
    return false;
  }
  return true;
}

std::string Shell(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Where node K's brenvix.cfg says the BBS leaves the drop file (its first two lines), as a node
// made here has it.
std::string DropFilePlace(const fs::path& dir, const fs::path& made) {
  std::ifstream config(made / "brenvix.cfg", std::ios::binary);
  std::string folder, name;
  std::getline(config, folder);
  std::getline(config, name);
  for (std::string* line : {&folder, &name}) {
    if (!line->empty() && line->back() == '\r') line->pop_back();
  }
  if (!config || name.empty()) return "lines 1 and 2 of nodeK/brenvix.cfg";
  const fs::path drop = folder.empty() ? fs::path(name) : fs::path(folder) / name;
  return (drop.is_absolute() ? drop : dir / "nodeK" / drop).string();
}

void PrintNextSteps(const fs::path& dir, const std::vector<fs::path>& nodes, int count,
                    const NodeOwner& owner, std::ostream& out) {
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
      << "    (set the BBS to write node K's drop file where its brenvix.cfg names it: "
      << DropFilePlace(dir, nodes.front())
      << "; a BBS that writes COM0: or DOOR32.SYS comm type 0 for a door on stdio: add "
         "--drop-port 1)\n"
      << "  What a caller hears when every node is busy: " << (dir / "busy.txt").string()
      << " (else \"All nodes are busy, call back soon\")\n";
  if (owner.give) {
    out << "  The nodes belong to the user " << owner.name
        << ": run every door of this pool as that user (User= in brenvix@.service)\n";
    // The busy line's log goes to the pool's directory, which init did not make.
    struct stat info {};
    if (stat(dir.c_str(), &info) == 0 && info.st_uid != owner.uid) {
      out << "  warning: " << dir.string() << " does not belong to " << owner.name
          << ", who writes brenvix.log there when every node is busy: chown " << owner.name << " "
          << Shell(dir.string()) << "\n";
    }
  }
}

}  // namespace

int InitNodes(const fs::path& dirGiven, int count, const fs::path& from, const std::string& owner,
              std::ostream& out, std::ostream& err) {
  std::error_code error;
  const fs::path dir = fs::absolute(dirGiven, error);
  if (!CheckSources(from, err)) return 1;
  const std::optional<NodeOwner> nodeOwner = ChooseOwner(owner, err);
  if (!nodeOwner) return 1;
  // A pool that has node1..nodeK grows by the nodes after them.
  int present = 0;
  while (present < count && fs::is_directory(dir / ("node" + std::to_string(present + 1)), error)) {
    ++present;
  }
  if (present == count) {
    out << dir.string() << " has node1..node" << count << " already: nothing to add\n";
    return 0;
  }
  std::vector<fs::path> nodes;
  for (int n = present + 1; n <= count; ++n) nodes.push_back(dir / ("node" + std::to_string(n)));
  for (const fs::path& node : nodes) {
    if (fs::exists(fs::symlink_status(node, error))) {
      err << "brenvix: init: " << node.string()
          << " exists already; init never writes over a node\n";
      return 1;
    }
  }
  if (!MakeNodes(dir, nodes, from, *nodeOwner, err)) return 1;
  if (present > 0) {
    out << "The pool had node1..node" << present << "; added node" << present + 1;
    if (count > present + 1) out << "..node" << count;
    out << ".\n";
  }

  int failed = 0;
  for (const fs::path& node : nodes) {
    out << node.string() << ":\n";
    if (CheckNode(node, out) != 0) ++failed;
  }
  PrintNextSteps(dir, nodes, count, *nodeOwner, out);
  return failed == 0 ? 0 : 1;
}

}  // namespace brenvix
