#include "door/dos_door.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "door/dos_bridge.h"
#include "node/dos_drive.h"
#include "text/run_error.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

constexpr int kStopGraceMs = 2000;  // SIGTERM, then SIGKILL this long after

// A directory of the door's own for DOSBox's configuration and the helpers; gone afterwards.
constexpr const char* kPrivatePrefix = "brenvix-dosdoor-";

// The directories a dosdoor killed with SIGKILL had to leave (its name holds its pid): this
// user's, whose dosdoor is gone, are removed before a new one is made.
void RemoveLeftDirectories() {
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::temp_directory_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrivatePrefix, 0) != 0) continue;
    const std::string digits = name.substr(std::strlen(kPrivatePrefix));
    const pid_t pid = static_cast<pid_t>(std::atol(digits.c_str()));
    struct stat info {};
    if (pid <= 0 || lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid() || kill(pid, 0) == 0 || errno != ESRCH) {
      continue;
    }
    fs::remove_all(entry.path(), error);
  }
}

class PrivateDir {
 public:
  PrivateDir() {
    RemoveLeftDirectories();
    std::string pattern = (fs::temp_directory_path() /
                           (std::string(kPrivatePrefix) + std::to_string(getpid()) + "-XXXXXX"))
                              .string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw RunError("cannot make a directory for DOSBox in " + fs::temp_directory_path().string());
    }
    path_ = pattern;
  }
  ~PrivateDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const fs::path& Path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw RunError("cannot write " + (path_ / name).string());
  }

 private:
  fs::path path_;
};

// The caller's line as the door found it: raw for the bridge, its flags and settings given back.
class LineState {
 public:
  LineState() {
    inFlags_ = fcntl(0, F_GETFL);
    outFlags_ = fcntl(1, F_GETFL);
    if (tcgetattr(0, &saved_) == 0) {
      terminal_ = true;
      termios raw = saved_;
      cfmakeraw(&raw);
      tcsetattr(0, TCSANOW, &raw);
    }
    // Neither side may block the bridge: a full line must not keep it from hearing a hang-up.
    if (inFlags_ >= 0) fcntl(0, F_SETFL, inFlags_ | O_NONBLOCK);
    if (outFlags_ >= 0) fcntl(1, F_SETFL, outFlags_ | O_NONBLOCK);
  }
  ~LineState() {
    if (terminal_) tcsetattr(0, TCSANOW, &saved_);
    if (inFlags_ >= 0) fcntl(0, F_SETFL, inFlags_);
    if (outFlags_ >= 0) fcntl(1, F_SETFL, outFlags_);
  }
  LineState(const LineState&) = delete;
  LineState& operator=(const LineState&) = delete;

 private:
  termios saved_{};
  bool terminal_ = false;
  int inFlags_ = -1;
  int outFlags_ = -1;
};

// SIGHUP, SIGTERM and SIGINT, held back and read as a descriptor. They stay held to the end:
// a hang-up brings SIGHUP twice (the pty's and the launcher's), and the one still pending must
// not end dosdoor by its default action before its directory is gone and its status given.
class HeldSignals {
 public:
  HeldSignals() {
    sigemptyset(&set_);
    for (int signal : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&set_, signal);
    sigprocmask(SIG_BLOCK, &set_, nullptr);
    fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) throw RunError(std::string("no signalfd: ") + strerror(errno));
  }
  ~HeldSignals() { close(fd_); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  int Fd() const { return fd_; }

 private:
  sigset_t set_{};
  int fd_ = -1;
};

struct DosBoxProcess {
  pid_t pid = -1;
  int pidFd = -1;
};

// Starts DOSBox headless in a process group of its own, its messages into the log, nothing of
// the caller's line in its hands; it dies with dosdoor, however dosdoor dies.
DosBoxProcess StartDosBox(const fs::path& dosbox, const fs::path& config, int logFd,
                          const fs::path& home) {
  std::vector<std::string> words = {dosbox.string(), "-conf", config.string()};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // SDL's dummy drivers: no window, no text-mode fallback writing escapes, no sound device.
  std::vector<std::string> settings = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                       "HOME=" + home.string()};
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name(*entry, std::strcspn(*entry, "="));
    if (name == "SDL_VIDEODRIVER" || name == "SDL_AUDIODRIVER" || name == "HOME" ||
        name == "DISPLAY") {
      continue;
    }
    envp.push_back(*entry);
  }
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) throw RunError(std::string("cannot start DOSBox: ") + strerror(errno));
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(null, 0);
    dup2(logFd, 1);
    dup2(logFd, 2);
    syscall(SYS_close_range, 3, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(null);
  setpgid(pid, pid);  // either side may come first
  DosBoxProcess process;
  process.pid = pid;
  process.pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process.pidFd < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw RunError(std::string("cannot watch DOSBox: ") + strerror(errno));
  }
  return process;
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Also ends whatever DOSBox left in its group: until it is reaped, its pid names that group.
int Reap(const DosBoxProcess& process) {
  kill(-process.pid, SIGKILL);
  int status = 0;
  while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(process.pidFd);
  return ExitStatus(status);
}

// Asks DOSBox to end, and makes it end kStopGraceMs later; nothing of it is left afterwards.
void StopDosBox(const DosBoxProcess& process) {
  kill(-process.pid, SIGTERM);
  pollfd ended{process.pidFd, POLLIN, 0};
  while (poll(&ended, 1, kStopGraceMs) < 0 && errno == EINTR) {
  }
  Reap(process);
}

std::string ReadConfigFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RunError("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What makes the door unable to start, checked before anything is started.
std::string CheckRequest(const DosDoorOptions& options, const fs::path& drive) {
  std::error_code error;
  if (!fs::is_directory(drive, error)) return drive.string() + " is no directory";
  if (std::string why = UnsafeForAutoexec(drive.string()); !why.empty()) {
    return "the drive's path holds " + why;
  }
  for (std::size_t i = 0; i < options.command.size(); ++i) {
    if (std::string why = UnsafeForAutoexec(options.command[i]); !why.empty()) {
      return "word " + std::to_string(i + 1) + " of the command holds " + why;
    }
  }
  if (!FindDosProgram(drive, options.command[0])) {
    return "no " + options.command[0] + " in C: (" + drive.string() + ")";
  }
  return "";
}

int Finish(BridgeEnd end, const DosBoxProcess& dosbox) {
  switch (end) {
    case BridgeEnd::kDosBoxEnded:
      return Reap(dosbox);
    case BridgeEnd::kHungUp:
      StopDosBox(dosbox);
      return 128 + SIGHUP;
    case BridgeEnd::kStopped:
      break;
  }
  StopDosBox(dosbox);
  return 128 + SIGTERM;
}

int RunWithDosBox(const DosDoorOptions& options, const fs::path& dosbox, const fs::path& drive) {
  DosBoxSetup setup;
  setup.drive = drive;
  setup.cycles = options.cycles;
  setup.serial = options.serial;
  setup.command = options.command;
  if (!options.extraConfig.empty()) setup.extraConfig = ReadConfigFile(options.extraConfig);
  const fs::path logPath = options.log.empty() ? fs::current_path() / "dosbox.log" : options.log;
  const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (logFd < 0) throw RunError("cannot write " + logPath.string() + ": " + strerror(errno));

  PrivateDir privateDir;
  setup.helperDir = privateDir.Path();
  privateDir.Write(kLineUpName, LineUpProgram());
  privateDir.Write(kDrainName, DrainProgram());
  LoopbackListener listener = OpenLoopbackListener();
  setup.port = listener.port;
  privateDir.Write("dosbox.conf", DosBoxConfig(setup));

  HeldSignals signals;
  LineState line;
  const DosBoxProcess process =
      StartDosBox(dosbox, privateDir.Path() / "dosbox.conf", logFd, privateDir.Path());
  close(logFd);
  DoorWatch watch;
  watch.pidFd = process.pidFd;
  watch.signalFd = signals.Fd();
  BridgeEnd end = BridgeEnd::kDosBoxEnded;
  std::optional<int> connection = AcceptFrom(listener, process.pid, watch, end);
  if (listener.fd >= 0) close(listener.fd);
  if (connection) {
    const std::string first =
        options.serial == DosSerial::kUart ? std::string(1, static_cast<char>(kLineUpByte)) : "";
    end = Bridge(*connection, watch, first);
  }
  const int status = Finish(end, process);
  if (connection) close(*connection);
  return status;
}

}  // namespace

int RunDosDoor(const DosDoorOptions& options, std::ostream& err) {
  const std::optional<fs::path> dosbox = FindDosBox();
  if (!dosbox) {
    err << "brenvix dosdoor: DOSBox is not installed\n";
    return 2;
  }
  std::error_code error;
  const fs::path drive =
      options.drive.empty() ? fs::current_path() : fs::absolute(options.drive, error);
  if (std::string problem = CheckRequest(options, drive); !problem.empty()) {
    err << "brenvix dosdoor: " << problem << "\n";
    return 2;
  }
  try {
    return RunWithDosBox(options, *dosbox, drive);
  } catch (const RunError& e) {
    err << "brenvix dosdoor: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace brenvix
