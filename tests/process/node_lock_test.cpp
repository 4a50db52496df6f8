// The node lock against other users of the host and against `brenvix nodes`: only the node's
// owner can take it, anyone may ask about it, and asking never takes it. Nodes are laid out by
// the real `brenvix init`, run by the real binary; the other user is `nobody`, for real.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/process/door_process.h"
#include "tests/support/temp_dir.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

struct Pool {
  TempDir temp{"lock"};
  const fs::path dir = temp.path();
  explicit Pool(int nodes) {
    // As /srv is: anyone may pass through to the nodes, which then guard themselves.
    fs::permissions(dir, static_cast<fs::perms>(0755));
    const Finished init =
        RunBrenvix({"init", (dir / "pool").string(), "--nodes", std::to_string(nodes)}, dir);
    EXPECT_EQ(init.status, 0) << init.err;
    fs::permissions(dir / "pool", static_cast<fs::perms>(0755));
  }
  fs::path Node(int n) const { return dir / "pool" / ("node" + std::to_string(n)); }
  std::string Pattern() const { return (dir / "pool" / "node*").string(); }
};

struct PooledVisit {
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerScreen> caller;
  explicit PooledVisit(const Pool& pool) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    DoorStart start;
    start.directory = pool.dir / "pool";
    start.fd3 = pair[1];
    start.args = {"--node-pool", pool.Pattern(), "--com1", "fd:3",
                  "--console",   "none",         "--log",  "brenvix.log"};
    door = std::make_unique<DoorProcess>(start);
    close(pair[1]);
    caller = std::make_unique<CallerScreen>(pair[0]);
  }
};

// A program run as user nobody (setpriv), its standard output read by the test.
class AsNobody {
 public:
  explicit AsNobody(std::vector<std::string> words) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    words.insert(words.begin(),
                 {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      if (chdir("/") != 0) _exit(127);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~AsNobody() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // Reads its output until it holds text (true) or ends (false).
  bool Says(const std::string& text) {
    while (said_.find(text) == std::string::npos) {
      char buffer[512];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      said_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
  }
  const std::string& Said() {
    Says("\x01never\x01");
    return said_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string said_;
  std::optional<int> status_;
};

bool CanRunAsNobody(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root to run a process as user nobody";
  } else if (getpwnam("nobody") == nullptr) {
    *why = "no user nobody on this host";
  } else if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
    *why = "setpriv is not installed (apt-get install util-linux)";
  } else {
    return true;
  }
  return false;
}

struct NodeModeCase {
  const char* name;
  int mode;  // 0: as init leaves it
};

void PrintTo(const NodeModeCase& c, std::ostream* os) { *os << c.name; }

class NodeLockOtherUser : public ::testing::TestWithParam<NodeModeCase> {};

// Nobody does all it can to hold the pool's only node: the old lock on the directory itself, a
// lock on the lock file, and a door of its own started in the node. The next caller still gets
// the node.
TEST_P(NodeLockOtherUser, NobodyCannotMakeANodeBusy) {
  std::string why;
  if (!CanRunAsNobody(&why)) GTEST_SKIP() << why;
  Pool pool(1);
  {
    // One visit first, so that the lock file is there to be attacked.
    PooledVisit first(pool);
    ASSERT_TRUE(first.caller->Until(MarqueeShown(*first.caller))) << first.door->Stderr();
    first.caller->Hangup();
    EXPECT_EQ(first.door->WaitExit(), 0);
  }
  const fs::path node = pool.Node(1);
  EXPECT_TRUE(fs::is_regular_file(node / "brenvix.lck"));
  const Finished check = RunBrenvix({"check", node.string()}, pool.dir);
  EXPECT_NE(check.out.find("\nnode OK\n"), std::string::npos) << check.out;  // passed over
  if (GetParam().mode != 0) fs::permissions(node, static_cast<fs::perms>(GetParam().mode));

  std::vector<std::unique_ptr<AsNobody>> holders;
  for (const fs::path& target : {node, node / "brenvix.lck"}) {
    holders.push_back(std::make_unique<AsNobody>(std::vector<std::string>{
        "flock", "-n", target.string(), "-c", "echo held; exec sleep 600"}));
    holders.back()->Says("held");  // held, or refused and gone
  }
  // Started in the node it cannot open for writing: it is refused and holds nothing.
  AsNobody doorInNode(
      {"sh", "-c",
       "cd " + node.string() + " && exec " + BRENVIX_BINARY + " --com1 none --console none"});
  EXPECT_EQ(doorInNode.Wait(), 2) << doorInNode.Said();

  PooledVisit caller(pool);
  EXPECT_TRUE(caller.caller->Until(MarqueeShown(*caller.caller)))
      << caller.caller->Received() << caller.door->Stderr();
  EXPECT_NE(ReadWholeFile(node / "brenvix.log").find("visit start"), std::string::npos);
  caller.caller->Hangup();
  EXPECT_EQ(caller.door->WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(NodeLock, NodeLockOtherUser,
                         ::testing::Values(NodeModeCase{"AsInitMakesIt", 0},
                                           // a node an earlier init made, open to every reader
                                           NodeModeCase{"OpenToAll", 0755}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NodeLock, InitMakesNodesOnlyTheirOwnerCanWriteAndTheServiceUserOwns) {
  Pool pool(2);
  for (int n = 1; n <= 2; ++n) {
    struct stat info {};
    ASSERT_EQ(stat(pool.Node(n).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u) << pool.Node(n);
    if (geteuid() == 0) {
      const passwd* user = getpwnam("brenvix");
      ASSERT_NE(user, nullptr) << "the tests' set-up makes the user brenvix (tools/deps.sh)";
      EXPECT_EQ(info.st_uid, user->pw_uid);
      struct stat file {};
      ASSERT_EQ(lstat((pool.Node(n) / "bbs" / "door.sys").c_str(), &file), 0);
      EXPECT_EQ(file.st_uid, user->pw_uid);
    }
  }
}

// A second door in a busy node says which process holds it.
TEST(NodeLock, ARefusedDoorNamesTheHoldersPid) {
  Pool pool(1);
  PooledVisit first(pool);
  ASSERT_TRUE(first.caller->Until(MarqueeShown(*first.caller)));
  const Finished second = RunBrenvix({"--com1", "none", "--console", "none"}, pool.Node(1));
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.err, "brenvix: node " + pool.Node(1).string() +
                            " is busy with another visit (pid " +
                            std::to_string(first.door->Pid()) + ")\n");
  first.caller->Hangup();
  EXPECT_EQ(first.door->WaitExit(), 0);
}

// `brenvix nodes` run without a pause beside the pool: it only asks, so no caller who comes
// meanwhile is ever turned away while a node is free.
TEST(NodeLock, CallersBesideATightNodesLoopAreNeverToldAllBusy) {
  Pool pool(1);  // one node: a moment's lock on it is "all busy"
  std::atomic<bool> stop{false};
  std::atomic<int> lists{0};
  std::vector<std::thread> loops;
  for (int i = 0; i < 3; ++i) {
    const fs::path place = pool.dir / ("loop" + std::to_string(i));
    fs::create_directory(place);
    loops.emplace_back([&, place] {
      while (!stop) {
        const Finished run = RunBrenvix({"nodes", pool.Pattern()}, place);
        if (run.status == 0) ++lists;
      }
    });
  }
  WaitUntil([&] { return lists > 0; });
  for (int call = 0; call < 30; ++call) {
    PooledVisit visit(pool);
    EXPECT_TRUE(visit.caller->Until(MarqueeShown(*visit.caller)))
        << "call " << call << ": " << visit.caller->Received();
    visit.caller->Hangup();
    EXPECT_EQ(visit.door->WaitExit(), 0);
  }
  stop = true;
  for (std::thread& loop : loops) loop.join();
  EXPECT_GT(lists, 0);
  EXPECT_EQ(ReadWholeFile(pool.dir / "pool" / "brenvix.log").find("all nodes busy"),
            std::string::npos);
}

}  // namespace
}  // namespace brenvix
