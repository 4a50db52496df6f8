// `cmake --install` of this build tree into a temporary prefix, and the installed binary at work:
// it checks a node laid out from the installed demo and lays out its demo from beside itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {
namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsExecutable(const fs::path& path) {
  return fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

// A child with its standard output and error on one pipe that the test reads.
struct Child {
  pid_t pid = -1;
  int output = -1;
};

Child Start(const std::vector<std::string>& argv, const fs::path& directory) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Reads until `until` appears, the child closes its end, or the generous deadline passes.
std::string ReadOutput(int fd, const std::string& until = "") {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (until.empty() || text.find(until) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Finished {
  int status;
  std::string output;
};

Finished RunToEnd(const std::vector<std::string>& argv, const fs::path& directory) {
  Child child = Start(argv, directory);
  if (child.pid < 0) return {-1, "could not start " + argv[0]};
  std::string output = ReadOutput(child.output);
  close(child.output);
  return {Wait(child.pid), output};
}

// A loopback port nobody listens on at the moment.
int UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

const fs::path kSourceDemo = fs::path(BRENVIX_SOURCE_DIR) / "demo" / "node";
const char* const kDoors[] = {"guess", "bulletin", "clock"};

class InstallExternal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefixDir_ = std::make_unique<brenvix::testing::TempDir>("install");
    prefix_ = prefixDir_->path();
    const fs::path buildTree = fs::path(BRENVIX_BINARY).parent_path();
    installed_ = RunToEnd(
        {BRENVIX_CMAKE, "--install", buildTree.string(), "--prefix", prefix_.string()}, "/");
  }
  static void TearDownTestSuite() { prefixDir_.reset(); }

  void SetUp() override { ASSERT_EQ(installed_.status, 0) << installed_.output; }

  static fs::path Binary() { return prefix_ / "bin" / "brenvix"; }
  static fs::path Demo() { return prefix_ / "share" / "brenvix" / "demo"; }
  static fs::path Doors() { return prefix_ / "libexec" / "brenvix" / "doors"; }

  static inline std::unique_ptr<brenvix::testing::TempDir> prefixDir_;
  static fs::path prefix_;
  static Finished installed_;
  const brenvix::testing::TempDir scratchDir_{"install-node"};
  const fs::path& scratch_ = scratchDir_.path();
};

fs::path InstallExternal::prefix_;
Finished InstallExternal::installed_;

TEST_F(InstallExternal, PutsTheBinaryTheManPageTheDemoNodeAndItsDoorsInPlace) {
  EXPECT_TRUE(IsExecutable(Binary()));
  EXPECT_EQ(ReadBytes(prefix_ / "share" / "man" / "man1" / "brenvix.1"),
            ReadBytes(fs::path(BRENVIX_SOURCE_DIR) / "man" / "brenvix.1"));

  // Every file of the demo node, byte for byte (the CR LF line ends matter to a visit).
  int files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kSourceDemo)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), kSourceDemo);
    ASSERT_TRUE(fs::is_regular_file(Demo() / relative)) << relative;
    EXPECT_EQ(ReadBytes(Demo() / relative), ReadBytes(entry.path())) << relative;
    ++files;
  }
  EXPECT_GE(files, 15);
  EXPECT_TRUE(fs::is_regular_file(Demo() / "bbs" / "door.sys"));

  for (const char* door : kDoors) EXPECT_TRUE(IsExecutable(Doors() / door)) << door;
}

TEST_F(InstallExternal, InstalledBinaryPassesANodeLaidOutFromTheInstalledDemo) {
  const fs::path node = scratch_ / "node1";
  fs::copy(Demo(), node, fs::copy_options::recursive);
  // As the README's recipe does (cp .../doors/* node1/): the DOS doors come along.
  for (const fs::directory_entry& door : fs::directory_iterator(Doors())) {
    fs::copy_file(door.path(), node / door.path().filename());
  }

  Finished check = RunToEnd({Binary().string(), "check", node.string()}, "/");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.output, "format: drop file bbs/door.sys read as DOOR.SYS, 19 lines\nnode OK\n");

  // Run in the node itself, as a BBS starts a door; without the doors the batch files name
  // programs that are not there, which the check reports without failing the node.
  for (const char* door : kDoors) fs::remove(node / door);
  check = RunToEnd({Binary().string(), "check"}, node);
  EXPECT_EQ(check.status, 0);
  EXPECT_NE(check.output.find("warning: 1exe1.bat line 3: no program \"guess\""), std::string::npos)
      << check.output;
}

TEST_F(InstallExternal, InstalledDemoIsLaidOutFromBesideTheBinary) {
  // A mark only the installed copy has: the source tree's demo is still there as well.
  std::ofstream(Demo() / "installed.txt") << "installed\r\n";
  Child demo = Start({Binary().string(), "demo", "--listen", std::to_string(UnusedPort())}, "/");
  ASSERT_GT(demo.pid, 0);
  std::string output = ReadOutput(demo.output, "\n");
  kill(demo.pid, SIGTERM);  // it waits for a telnet caller that never comes
  Wait(demo.pid);
  close(demo.output);
  fs::remove(Demo() / "installed.txt");

  const std::string said = "brenvix: demo node in ";
  ASSERT_EQ(output.rfind(said, 0), 0u) << output;
  const fs::path node = output.substr(said.size(), output.find('\n') - said.size());
  EXPECT_TRUE(fs::is_regular_file(node / "installed.txt")) << node;
  EXPECT_EQ(ReadBytes(node / "brenvix.cfg"), ReadBytes(kSourceDemo / "brenvix.cfg"));
  for (const char* door : kDoors) EXPECT_TRUE(IsExecutable(node / door)) << door;
  fs::remove_all(node);
}

}  // namespace

TEST_F(InstallExternal,
       InstalledBinaryNamesNoBuildPathLeavesPicturesToItsHelperAndTellsItsVersion) {
  const std::string binary = ReadBytes(Binary());
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's metadata names the source files of the globals it guards; a shipped build
  // has none of it.
  EXPECT_EQ(binary.find(BRENVIX_SOURCE_DIR), std::string::npos) << "the source tree is named";
  EXPECT_EQ(binary.find(fs::path(BRENVIX_BINARY).parent_path().string()), std::string::npos)
      << "the build tree is named";
#endif
  EXPECT_EQ(binary.find("libansilove"), std::string::npos) << "the door links the picture library";
  EXPECT_TRUE(IsExecutable(prefix_ / "libexec" / "brenvix" / "brenvix-preview"));
  EXPECT_TRUE(IsExecutable(prefix_ / "libexec" / "brenvix" / "brenvix-spy"));
  // Every launch runs under it, found the way the preview helper is.
  EXPECT_TRUE(IsExecutable(prefix_ / "libexec" / "brenvix" / "brenvix-reaper"));

  Finished version = RunToEnd({Binary().string(), "--version"}, "/");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "brenvix 2.24\n");

  const fs::path picture = scratch_ / "scr1.png";
  Finished preview = RunToEnd(
      {Binary().string(), "preview", (Demo() / "scr1.ans").string(), "-o", picture.string()}, "/");
  EXPECT_EQ(preview.status, 0) << preview.output;
  EXPECT_EQ(ReadBytes(picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The units and the sshd snippet run the binary of the prefix they were installed to, whatever
// prefix the tree was configured with: this suite's prefix, and a second one staged under DESTDIR
// as a packager installs.
TEST_F(InstallExternal, UnitsAndTheSshdSnippetNameTheBinaryOfTheirOwnPrefix) {
  const brenvix::testing::TempDir stage("install-stage");
  const fs::path other = "/opt/brenvix-elsewhere";
  const fs::path buildTree = fs::path(BRENVIX_BINARY).parent_path();
  const std::string staged = "DESTDIR=" + stage.path().string() + " " + BRENVIX_CMAKE +
                             " --install " + buildTree.string() + " --prefix " + other.string() +
                             " >/dev/null";
  ASSERT_EQ(std::system(staged.c_str()), 0);
  struct Installed {
    fs::path root, prefix;
  };
  for (const Installed& at : {Installed{"/", prefix_}, Installed{stage.path(), other}}) {
    const fs::path share = at.root / at.prefix.relative_path() / "share" / "brenvix";
    const std::string binary = (at.prefix / "bin" / "brenvix").string();
    SCOPED_TRACE(binary);
    const std::string service = ReadBytes(share / "systemd" / "brenvix@.service");
    EXPECT_NE(service.find("\nExecStart=" + binary + " --node-pool "), std::string::npos)
        << service;
    const std::string sshd = ReadBytes(share / "sshd" / "brenvix.conf");
    EXPECT_NE(sshd.find("ForceCommand " + binary + " --node-pool "), std::string::npos) << sshd;
  }
}
