// `brenvix init`: a pool of nodes laid out by the real binary, each checked, none written over;
// and the systemd units the install tree ships for such a pool.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "tests/process/door_process.h"
#include "tests/support/temp_dir.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

ino_t Inode(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_ino;
}

TEST(NodeInit, LaysOutCheckedNodesOfTheirOwnFromTheDemoAndSaysWhatNext) {
  TempDir tmp("init");
  const fs::path pool = tmp.path() / "bbs" / "doors";
  const Finished run = RunBrenvix({"init", pool.string(), "--nodes", "3"}, tmp.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  size_t oks = 0;
  for (size_t at = run.out.find("node OK"); at != std::string::npos;
       at = run.out.find("node OK", at + 1)) {
    ++oks;
  }
  EXPECT_EQ(oks, 3u) << run.out;
  for (int n = 1; n <= 3; ++n) {
    const fs::path node = pool / ("node" + std::to_string(n));
    // Each node's check: its name, the drop-file format it read, its verdict.
    EXPECT_NE(run.out.find(node.string() + ":\nformat: drop file bbs/door.sys read as DOOR.SYS, "
                                           "19 lines\nnode OK\n"),
              std::string::npos)
        << run.out;
    for (const char* file :
         {"brenvix.cfg", "bbsnum.cfg", "1exe1.bat", "guess", "bulletin", "clock"}) {
      EXPECT_TRUE(fs::is_regular_file(node / file)) << node / file;
    }
    // Ready for a caller on COM1, as the shipped units plug one in.
    EXPECT_EQ(ReadWholeFile(node / "bbs" / "door.sys").substr(0, 7), "COM1:\r\n");
    EXPECT_TRUE(fs::is_directory(node) && !fs::is_symlink(node));
  }
  // Files of its own: no node shares one with another.
  EXPECT_NE(Inode(pool / "node1" / "bbsnum.cfg"), Inode(pool / "node2" / "bbsnum.cfg"));
  EXPECT_FALSE(fs::is_symlink(pool / "node1" / "bbsnum.cfg"));
  // The next steps name the units and the pool, and the command a BBS runs.
  for (const std::string& step : {std::string("brenvix.socket"), std::string("brenvix@.service"),
                                  "--node-pool '" + (pool / "node*").string() + "'",
                                  std::string("systemctl enable --now brenvix.socket"),
                                  std::string("brenvix --com1 stdio --log brenvix.log"),
                                  (pool / "nodeK" / "bbs" / "door.sys").string(),
                                  std::string("add --drop-port 1"), (pool / "busy.txt").string()}) {
    EXPECT_NE(run.out.find(step), std::string::npos) << step << "\n" << run.out;
  }
}

TEST(NodeInit, CopiesTheSysopsOwnNode) {
  TempDir tmp("init");
  DemoNodeDir mine;
  std::ofstream(mine.path / "scr1.ans", std::ios::app) << "my own screen";
  // What the node's own visits leave there, one of them running now: its console is listening.
  std::ofstream(mine.path / "brenvix.lck") << "4242\n";
  std::ofstream(mine.path / "brenvix.log") << "2026-12-01 10:00:00 visit start (log 1)\n";
  std::ofstream(mine.path / "time.sav") << "10:00:00\r\n";
  const int console = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (mine.path / "brenvix.sock").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(console, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(console, 1), 0);
  const Finished run = RunBrenvix(
      {"init", (tmp.path() / "pool").string(), "--nodes", "2", "--from", mine.path.string()},
      tmp.path());
  close(console);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const char* node : {"node1", "node2"}) {
    SCOPED_TRACE(node);
    EXPECT_EQ(ReadWholeFile(tmp.path() / "pool" / node / "scr1.ans"),
              ReadWholeFile(mine.path / "scr1.ans"));
    for (const char* runTime : {"brenvix.lck", "brenvix.log", "time.sav", "brenvix.sock"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "pool" / node / runTime))) << runTime;
    }
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "pool" / "node3"));
}

// A pool grows: the nodes after the last one are made, those there are left as they are.
TEST(NodeInit, AddsNodesAfterThoseOfAPool) {
  TempDir tmp("init");
  const fs::path pool = tmp.path() / "pool";
  ASSERT_EQ(RunBrenvix({"init", pool.string(), "--nodes", "2"}, tmp.path()).status, 0);
  std::ofstream(pool / "node2" / "scr1.ans", std::ios::app) << "the sysop's own";
  const std::string before = ReadWholeFile(pool / "node2" / "scr1.ans");

  const Finished grown = RunBrenvix({"init", pool.string(), "--nodes", "4"}, tmp.path());
  ASSERT_EQ(grown.status, 0) << grown.out << grown.err;
  EXPECT_NE(grown.out.find("The pool had node1..node2; added node3..node4."), std::string::npos)
      << grown.out;
  EXPECT_EQ(grown.out.find((pool / "node1").string() + ":\n"), std::string::npos) << grown.out;
  EXPECT_TRUE(fs::is_regular_file(pool / "node3" / "brenvix.cfg"));
  EXPECT_TRUE(fs::is_regular_file(pool / "node4" / "brenvix.cfg"));
  EXPECT_EQ(ReadWholeFile(pool / "node2" / "scr1.ans"), before);

  const Finished again = RunBrenvix({"init", pool.string(), "--nodes", "4"}, tmp.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, pool.string() + " has node1..node4 already: nothing to add\n");
  EXPECT_FALSE(fs::exists(pool / "node5"));
}

TEST(NodeInit, RefusesToWriteOverANodeAndWritesNothing) {
  TempDir tmp("init");
  fs::create_directories(tmp.path() / "pool" / "node2");
  std::ofstream(tmp.path() / "pool" / "node2" / "brenvix.cfg") << "the sysop's own";
  const Finished run =
      RunBrenvix({"init", (tmp.path() / "pool").string(), "--nodes", "3"}, tmp.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find((tmp.path() / "pool" / "node2").string() + " exists already"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(tmp.path() / "pool" / "node1"));
  EXPECT_FALSE(fs::exists(tmp.path() / "pool" / "node3"));
  EXPECT_EQ(ReadWholeFile(tmp.path() / "pool" / "node2" / "brenvix.cfg"), "the sysop's own");
  EXPECT_EQ(fs::directory_iterator(tmp.path() / "pool" / "node2")->path().filename(),
            "brenvix.cfg");
}

// The disk fills up half-way through a node (here: a file size limit, as EFBIG): no half-made
// node is left behind, nor a node of this run, so the same command runs again once there is room.
TEST(NodeInit, AFullDiskLeavesNoNodeAndTheSameCommandRunsAgain) {
  TempDir tmp("init");
  const fs::path pool = tmp.path() / "pool";
  DoorStart start;
  start.directory = tmp.path();
  start.args = {"init", pool.string(), "--nodes", "3"};
  start.fileSizeLimit = 100 * 1024;  // the screens fit, the demo doors do not
  DoorProcess full(start);
  EXPECT_EQ(full.WaitExit(), 1);
  EXPECT_NE(full.Stderr().find("brenvix: init: "), std::string::npos) << full.Stderr();
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(pool))
    left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();

  const Finished again = RunBrenvix(start.args, tmp.path());
  EXPECT_EQ(again.status, 0) << again.err;
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(fs::is_directory(pool / ("node" + std::to_string(n))));
}

// Run as root, init gives the nodes to the service's user, or to the one --owner names; a user
// that does not exist stops it before it writes anything.
TEST(NodeInit, AsRootTheNodesGoToTheOwnerNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  TempDir tmp("init");
  const Finished missing = RunBrenvix(
      {"init", (tmp.path() / "pool").string(), "--nodes", "1", "--owner", "no-such-user-here"},
      tmp.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("the user no-such-user-here, and there is none"), std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists(tmp.path() / "pool"));

  const Finished mine = RunBrenvix(
      {"init", (tmp.path() / "pool").string(), "--nodes", "1", "--owner", "nobody"}, tmp.path());
  ASSERT_EQ(mine.status, 0) << mine.err;
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const fs::path& path : {tmp.path() / "pool", tmp.path() / "pool" / "node1",
                               tmp.path() / "pool" / "node1" / "bbs" / "door.sys"}) {
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody->pw_uid) << path;
  }
  EXPECT_NE(mine.out.find("The nodes belong to the user nobody"), std::string::npos) << mine.out;
  EXPECT_EQ(mine.out.find("warning: "), std::string::npos) << mine.out;  // init made the pool

  // A pool directory of root's: the owner could not write the busy line's log there.
  const Finished more =
      RunBrenvix({"init", tmp.path().string(), "--nodes", "1", "--owner", "nobody"}, tmp.path());
  ASSERT_EQ(more.status, 0) << more.err;
  EXPECT_NE(more.out.find("warning: " + tmp.path().string() + " does not belong to nobody"),
            std::string::npos)
      << more.out;
}

TEST(NodeInit, RefusesATemplateThatIsNoDirectory) {
  TempDir tmp("init");
  const Finished run = RunBrenvix({"init", (tmp.path() / "pool").string(), "--nodes", "1", "--from",
                                   (tmp.path() / "missing").string()},
                                  tmp.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(tmp.path() / "pool"));
}

// The units as `cmake --install` puts them: each socket (telnet's, the web's) accepts, its
// service template runs one visit in the pool with the connection as descriptor 3 and the line's
// codec, and both are clean for systemd-analyze. The web pair serves the same pool.
TEST(ShippedUnitsExternal, SocketAcceptsAndTheServiceRunsThePoolAndSystemdAnalyzeFindsNothing) {
  TempDir tmp("init");
  const fs::path prefix = tmp.path() / "prefix";
  const std::string install = std::string(BRENVIX_CMAKE) + " --install " +
                              fs::path(BRENVIX_BINARY).parent_path().string() + " --prefix " +
                              prefix.string() + " >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0);
  const fs::path units = prefix / "share" / "brenvix" / "systemd";
  struct Row {
    std::string socket, service, listen, line;
  };
  const Row rows[] = {{"brenvix.socket", "brenvix@.service",
                       "\nListenStream=", "--node-pool /srv/brenvix/node* --com1 fd:3,telnet"},
                      {"brenvix-web.socket", "brenvix-web@.service", "\nListenStream=8023\n",
                       "--node-pool /srv/brenvix/node* --com1 fd:3,websocket"}};
  const bool analyzer = std::system("command -v systemd-analyze >/dev/null 2>&1") == 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.socket);
    const std::string socket = ReadWholeFile(units / row.socket);
    std::string service = ReadWholeFile(units / row.service);
    EXPECT_NE(socket.find("\nAccept=yes\n"), std::string::npos) << socket;
    EXPECT_NE(socket.find(row.listen), std::string::npos) << socket;
    EXPECT_NE(socket.find("\nMaxConnections="), std::string::npos) << socket;
    std::smatch exec;
    ASSERT_TRUE(
        std::regex_search(service, exec, std::regex("\nExecStart=(\\S+/bin/brenvix) ([^\n]*)")))
        << service;
    EXPECT_NE(exec[2].str().find(row.line), std::string::npos);
    if (!analyzer) continue;
    // The build's prefix need not be where this test installed: point ExecStart at a binary that
    // exists, and leave the man page (not installed in the system) unchecked.
    service.replace(static_cast<size_t>(exec.position(1)), exec[1].length(), BRENVIX_BINARY);
    const fs::path verify = tmp.path() / ("verify-" + row.socket);
    fs::create_directories(verify);
    std::ofstream(verify / row.socket) << socket;
    std::ofstream(verify / row.service) << service;
    const fs::path report = tmp.path() / ("report-" + row.socket);
    const std::string command = "systemd-analyze verify --man=no " +
                                (verify / row.socket).string() + " " +
                                (verify / row.service).string() + " >" + report.string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(report);
    EXPECT_EQ(ReadWholeFile(report), "");
  }
  if (!analyzer) {
    GTEST_SKIP()
        << "systemd-analyze is not installed (apt-get install systemd): units not verified";
  }
}

}  // namespace
}  // namespace brenvix
