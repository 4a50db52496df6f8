// SSH callers through OpenSSH itself: a real sshd on a loopback port with a throw-away host key,
// configured with the shipped snippet (its ForceCommand running the pool), and a caller through
// `ssh -tt` in a UTF-8 terminal, drawn by libvterm.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>

#include "tests/process/door_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;
using namespace std::chrono_literals;

const char* const kSshd = "/usr/sbin/sshd";

// A program other than brenvix, its output to a file; killed and reaped at the end.
class Program {
 public:
  Program(std::vector<std::string> words, const fs::path& output, int in = -1, int out = -1) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int log = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(in >= 0 ? in : null, 0);
      dup2(out >= 0 ? out : log, 1);
      dup2(log, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(log);
  }
  ~Program() { Stop(SIGKILL); }
  bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string CurrentUser() {
  const passwd* me = getpwuid(getuid());
  return me == nullptr ? "" : me->pw_name;
}

// The shipped snippet, pointed at this build, this pool and this user; everything else as
// shipped.
std::string ShippedSnippet(const fs::path& pool, const std::string& user) {
  const fs::path built =
      fs::path(BRENVIX_BINARY).parent_path() / "packaging" / "sshd" / "brenvix.conf";
  std::string text = ReadWholeFile(built);
  text = std::regex_replace(text, std::regex("\nMatch User bbs\n"), "\nMatch User " + user + "\n");
  text = std::regex_replace(text, std::regex("ForceCommand \\S+/bin/brenvix "),
                            std::string("ForceCommand ") + BRENVIX_BINARY + " ");
  return std::regex_replace(text, std::regex("/srv/brenvix"), pool.string());
}

// sshd on a loopback port, for the current user only, with keys made for this test.
struct SshServer {
  TempDir dir{"sshd"};
  uint16_t port = FreeLoopbackPort();
  std::unique_ptr<Program> sshd;
  std::string why;  // empty once it answers

  explicit SshServer(const std::string& snippet) {
    const fs::path d = dir.path();
    if (!Run("ssh-keygen -q -t ed25519 -N '' -f " + (d / "host_key").string() + " && ssh-keygen " +
             "-q -t ed25519 -N '' -f " + (d / "caller_key").string())) {
      why = "ssh-keygen failed";
      return;
    }
    fs::copy_file(d / "caller_key.pub", d / "authorized_keys");
    // Run as root, sshd wants its privilege-separation directory, as the package makes it.
    if (getuid() == 0) mkdir("/run/sshd", 0755);
    std::ofstream(d / "sshd_config")
        << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (d / "host_key").string()
        << "\nPidFile " << (d / "sshd.pid").string() << "\nAuthorizedKeysFile "
        << (d / "authorized_keys").string()
        << "\nStrictModes no\nUsePAM no\nPubkeyAuthentication yes\n"
           "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
           "LogLevel VERBOSE\n"
        << snippet;
    if (!Run(std::string(kSshd) + " -t -f " + (d / "sshd_config").string() + " > " +
             (d / "check.txt").string() + " 2>&1")) {
      why = "sshd refuses the configuration: " + ReadWholeFile(d / "check.txt");
      return;
    }
    sshd = std::make_unique<Program>(
        std::vector<std::string>{kSshd, "-D", "-e", "-f", (d / "sshd_config").string()},
        d / "sshd.log");
    const bool answers = WaitUntil([&] {
      const int fd = ConnectLoopback(port);
      if (fd >= 0) close(fd);
      return fd >= 0 || !sshd->Running();
    });
    if (!answers || !sshd->Running()) why = "sshd did not start: " + ReadWholeFile(d / "sshd.log");
  }
};

// `ssh -tt` as a caller runs it, its terminal the test's CallerScreen.
std::unique_ptr<Program> Dial(const SshServer& server, const std::string& user, int line) {
  const fs::path d = server.dir.path();
  return std::make_unique<Program>(
      std::vector<std::string>{"/usr/bin/ssh", "-tt", "-F", "/dev/null", "-i",
                               (d / "caller_key").string(), "-p", std::to_string(server.port), "-o",
                               "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                               "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
                               "LogLevel=ERROR", user + "@127.0.0.1"},
      d / "ssh.log", line, line);
}

TEST(SshCallerExternal, WholeVisitThroughOpenSshAndTheShippedSnippet) {
  if (access(kSshd, X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0) {
    GTEST_SKIP() << "OpenSSH is not installed (apt-get install openssh-server openssh-client)";
  }
  TempDir tmp{"ssh-pool"};
  const fs::path pool = tmp.path() / "pool";
  const Finished init = RunBrenvix({"init", pool.string(), "--nodes", "1"}, tmp.path());
  ASSERT_EQ(init.status, 0) << init.err;
  const std::string user = CurrentUser();
  ASSERT_FALSE(user.empty());
  SshServer server(ShippedSnippet(pool, user));
  ASSERT_TRUE(server.why.empty()) << server.why;

  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  std::unique_ptr<Program> ssh = Dial(server, user, ends[1]);
  close(ends[1]);
  CallerScreen caller(ends[0], true);

  // A UTF-8 terminal answers the cursor probe: its character moved the cursor one column.
  ASSERT_TRUE(caller.Until([&] { return caller.Received().find("\x1b[6n") != std::string::npos; }))
      << ReadWholeFile(server.dir.path() / "sshd.log")
      << ReadWholeFile(server.dir.path() / "ssh.log");
  caller.Send("\x1b[1;2R");
  ASSERT_TRUE(ReachMainMenu(caller)) << caller.Received().substr(0, 400);
  // Every frame is drawn: no byte of the screens came as a CP437 byte to a UTF-8 terminal.
  int boxCells = 0, broken = 0;
  for (int row = 1; row <= CallerScreen::kRows; ++row) {
    for (int column = 1; column <= CallerScreen::kColumns; ++column) {
      const char32_t c = caller.Cell(row, column);
      boxCells += c >= U'\u2500' && c <= U'\u259F';
      broken += c == U'\uFFFD' || (c >= 0x80 && c <= 0xFF);
    }
  }
  EXPECT_EQ(caller.Cell(1, 1), U'\u2554');
  EXPECT_GT(boxCells, 100);
  EXPECT_EQ(broken, 0);

  // "4", Backspace (DEL, as ssh sends it), "2", Enter: category 2.
  ASSERT_TRUE(caller.PressUntil("4", [&] { return caller.Shows(23, 49, "4"); }));
  caller.Send("\x7f");
  ASSERT_TRUE(caller.Until([&] { return caller.Shows(23, 49, " "); }));
  caller.Send("2");
  ASSERT_TRUE(caller.Until([&] { return caller.Shows(23, 49, "2 "); }));
  caller.Send("\r");
  ASSERT_TRUE(caller.Until(CategoryMenuShown(caller)));
  // A demo door: the System News bulletin.
  ASSERT_TRUE(caller.PressUntil("1", [&] { return caller.Shows(23, 62, "1"); }));
  caller.Send("\r");
  ASSERT_TRUE(caller.Until(
      [&] { return caller.Received().find("The demo node is open.") != std::string::npos; }));

  // The caller closes ssh: the visit ends as a lost carrier.
  ssh->Stop(SIGTERM);
  const fs::path log = pool / "brenvix.log";
  EXPECT_TRUE(WaitUntil([&] {
    return ReadWholeFile(log).find("visit ended") != std::string::npos;
  })) << ReadWholeFile(log);
  const std::string events = ReadWholeFile(log);
  EXPECT_NE(events.find("caller's terminal: utf8"), std::string::npos) << events;
  EXPECT_NE(events.find("visit ended: carrier lost"), std::string::npos) << events;
}

}  // namespace
}  // namespace brenvix
