#include "door/node_pool.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "door/door32_line.h"
#include "door/door_session.h"
#include "line/line_endpoint.h"
#include "line/web_gate.h"
#include "line/websocket_codec.h"
#include "node/demo_node.h"
#include "node/event_log.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

// node2 before node10: runs of digits compare as numbers, the rest byte by byte.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string da = a.substr(i, ei - i), db = b.substr(j, ej - j);
      da.erase(0, std::min(da.find_first_not_of('0'), da.size()));
      db.erase(0, std::min(db.find_first_not_of('0'), db.size()));
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

bool IsSocket(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// Writes all of bytes, waiting for room up to a generous limit; false when the caller is gone.
bool WriteAllWithin(int fd, const std::string& bytes, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  size_t done = 0;
  while (done < bytes.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd out{fd, POLLOUT, 0};
    if (poll(&out, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = IsSocket(fd)
                          ? send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                          : write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// After our last byte: the socket's sending side is closed and what the caller still sends is
// read away, so that closing it does not reset the connection before the caller has read the line.
void CloseGently(int fd) {
  if (!IsSocket(fd)) return;
  shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[512];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 200) < 0) return;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

LineEndpoint OpenCallersLine(const LineSpec& spec) {
  switch (spec.kind) {
    case LineKind::kStdio:
      return OpenFdEndpoint(0, 1, "stdio");
    case LineKind::kFd:
      return OpenFdEndpoint(spec.fd, spec.fd, "fd " + std::to_string(spec.fd));
    case LineKind::kListen:
      return OpenListenEndpoint(spec, [](uint16_t port) {
        std::cerr << "brenvix: waiting for a caller on port " << port << "\n";
      });
    case LineKind::kConnect:
      return OpenConnectEndpoint(spec);
    case LineKind::kTty:
      return OpenTtyEndpoint(spec);
    case LineKind::kDoor32:  // resolved before: see TellCallersBusy
    case LineKind::kNone:
      break;
  }
  return {};
}

// Tells every plugged-in line's caller the busy text, then lets the line go. A door32: caller is
// on the socket its DOOR32.SYS names, or on no line at all.
void TellCallersBusy(const DoorOptions& options, const std::string& text) {
  const DoorOptions resolved = ResolveDoor32Lines(options);
  for (const LineSpec& spec : resolved.com) {
    if (spec.kind == LineKind::kNone) continue;
    LineEndpoint line = OpenCallersLine(spec);
    std::string bytes;
    if (spec.websocket) {
      // A browser hears it in a frame, then the close.
      std::unique_ptr<LineCodec> codec = MakeWebSocketCodec();
      codec->Encode(text.data(), text.size(), bytes);
      codec->Goodbye(bytes);
    } else {
      for (char c : text) {
        bytes += c;
        if (spec.telnet && static_cast<unsigned char>(c) == 0xff) bytes += c;  // IAC is doubled
      }
    }
    WriteAllWithin(line.writeFd, bytes, std::chrono::seconds(30));
    const bool socket = IsSocket(line.writeFd);
    if (socket) CloseGently(line.writeFd);
    ReleaseEndpoint(line, socket);
  }
}

}  // namespace

std::vector<fs::path> PoolNodes(const std::string& pattern) {
  std::vector<fs::path> nodes;
  glob_t found{};
  if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      std::error_code error;
      fs::path path = found.gl_pathv[i];
      if (fs::is_directory(path, error)) nodes.push_back(fs::absolute(path, error));
    }
  }
  globfree(&found);
  std::sort(nodes.begin(), nodes.end(), [](const fs::path& a, const fs::path& b) {
    return NaturalLess(a.string(), b.string());
  });
  return nodes;
}

std::optional<NodeLock> ChooseNode(const std::vector<fs::path>& nodes,
                                   std::vector<std::string>* unusable) {
  for (const fs::path& node : nodes) {
    NodeLockState refusal;
    if (std::optional<NodeLock> lock = TryLockNode(node, &refusal)) return lock;
    if (refusal.kind != NodeLockState::Kind::kBusy && unusable) {
      unusable->push_back("node " + node.string() + " cannot be used: " + refusal.why);
    }
  }
  return std::nullopt;
}

namespace {

// busy.txt is the sysop's, but a FIFO or a link planted there must neither hang the door nor
// hand a caller some other file: a regular file, never followed, never waited on.
std::optional<std::string> ReadBusyFile(const fs::path& file, std::string* problem) {
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && problem) *problem = file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    if (problem) *problem = file.string() + ": not a regular file";
    return std::nullopt;
  }
  // The sysop's words, however long the file: a caller's screen holds 2 KB.
  std::string text(2048, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  return text;
}

}  // namespace

std::string BusyText(const std::string& pattern, std::string* problem) {
  const fs::path file = fs::path(pattern).parent_path() / kBusyFileName;
  std::string text = kAllNodesBusy;
  if (std::optional<std::string> read = ReadBusyFile(file, problem)) {
    while (!read->empty() && (read->back() == '\n' || read->back() == '\r')) read->pop_back();
    if (!read->empty()) text = *read;
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out + "\r\n";
}

namespace {

// No node free: the caller hears the busy text whatever the reason, and the log says the
// reason: busy nodes, or nodes this process cannot use (and which, and why).
int TurnCallerAway(const DoorOptions& options, size_t nodeCount,
                   const std::vector<std::string>& unusable) {
  for (const std::string& line : unusable) std::cerr << "brenvix: " << line << "\n";
  const bool noneBusy = unusable.size() == nodeCount;
  std::unique_ptr<EventLog> log;
  try {
    // The caller is told even when the log cannot be written.
    std::string problem;
    const std::string text = BusyText(options.nodePool, &problem);
    std::string logFailure;
    try {
      log = options.logFile.empty() ? std::make_unique<EventLog>()
                                    : std::make_unique<EventLog>(options.logFile);
    } catch (const std::exception& e) {
      logFailure = e.what();
    }
    TellCallersBusy(options, text);
    if (!log) throw std::runtime_error(logFailure);
    if (!problem.empty()) log->Note("busy text not used: " + problem);
    for (const std::string& line : unusable) log->Note(line);
    log->Note(noneBusy ? "no node in " + options.nodePool +
                             " can be used: the caller was told all nodes are busy"
                       : "all nodes busy in " + options.nodePool + ": the caller was told so");
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
    return 2;
  }
  std::cerr << "brenvix: " << (noneBusy ? "no node in " : "all nodes busy in ") << options.nodePool
            << (noneBusy ? " can be used\n" : "\n");
  return noneBusy ? 2 : 0;
}

}  // namespace

int RunPooledVisit(const DoorOptions& given) {
  const std::vector<fs::path> nodes = PoolNodes(given.nodePool);
  if (nodes.empty()) {
    std::cerr << "brenvix: --node-pool " << given.nodePool << ": no node directory matches\n";
    return 2;
  }
  // A browser's request is answered before any node is taken: one that only wants the page, or
  // is slow to ask, never holds one.
  DoorOptions options = given;
  try {
    if (!PassWebGates(options.com, WebPageDir())) return 0;
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
    return 2;
  }
  std::vector<std::string> unusable;
  std::optional<NodeLock> lock = ChooseNode(nodes, &unusable);
  if (!lock) return TurnCallerAway(options, nodes.size(), unusable);
  for (const std::string& line : unusable) std::cerr << "brenvix: " << line << "\n";
  // The visit runs in its node, as a door started there by hand would: a relative --log lands
  // in the node too, one log per node.
  const fs::path node = lock->Directory();
  std::error_code error;
  fs::current_path(node, error);
  if (error) {
    std::cerr << "brenvix: cannot enter " << node.string() << ": " << error.message() << "\n";
    return 2;
  }
  return RunDoorSession(options, node, std::move(lock));
}

}  // namespace brenvix
