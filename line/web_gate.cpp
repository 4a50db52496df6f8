#include "line/web_gate.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "line/line_endpoint.h"
#include "line/web_request.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

using Clock = std::chrono::steady_clock;

// Browsers asking at once on a listening line (a page loads its script and stylesheet beside it,
// and a browser opens spare connections); one more pushes the oldest out.
constexpr size_t kMostAsking = 16;
// A browser that does not take a response in this long is not waited for.
constexpr auto kWritePatience = std::chrono::seconds(10);
constexpr auto kDrainPatience = std::chrono::milliseconds(500);

int MillisUntil(Clock::time_point at) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

bool WriteAll(int fd, const std::string& bytes) {
  const auto deadline = Clock::now() + kWritePatience;
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd out{fd, POLLOUT, 0};
    if (poll(&out, 1, MillisUntil(deadline)) <= 0) return false;
    const ssize_t n =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// After the last response: our side is closed and what the browser still sends is read away
// for a moment, so that closing does not reset the connection before the response is read.
void EndConnection(int fd, bool closeIt) {
  shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + kDrainPatience;
  char buffer[1024];
  while (Clock::now() < deadline) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, MillisUntil(deadline)) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  if (closeIt) close(fd);
}

// One browser's connection while its request comes in.
struct Asker {
  int fd = -1;
  std::string bytes;
  Clock::time_point deadline;
  std::string who;
  std::string charset;  // what the page said its terminal reads, once upgraded
};

enum class Answer { kWaiting, kAnswered, kUpgraded };

// Reads what has come; once the request is whole (or too long, or bad) it is answered. A page or
// a refusal leaves the connection to be ended; an upgrade leaves it open with the 101 sent.
Answer ReadAndAnswer(Asker& asker, const std::filesystem::path& webDir, bool timedOut) {
  if (!timedOut) {
    char buffer[kWebRequestLimit + 1];
    const ssize_t n =
        recv(asker.fd, buffer, kWebRequestLimit - asker.bytes.size() + 1, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Answer::kAnswered;
    if (n > 0) asker.bytes.append(buffer, static_cast<size_t>(n));
  }
  WebRequest request = ReadWebRequest(asker.bytes);
  if (request.kind == WebRequest::Kind::kIncomplete) {
    if (!timedOut) return Answer::kWaiting;
    request.kind = WebRequest::Kind::kBad;
    request.why = "the request was not complete within " +
                  std::to_string(kWebRequestPatience.count()) + " seconds";
  }
  switch (request.kind) {
    case WebRequest::Kind::kPage:
      WriteAll(asker.fd, PageResponse(request, webDir));
      return Answer::kAnswered;
    case WebRequest::Kind::kUpgrade:
      if (!WriteAll(asker.fd, UpgradeResponse(request))) return Answer::kAnswered;
      asker.bytes.erase(0, request.headSize);
      asker.charset = request.charset;
      return Answer::kUpgraded;
    default:
      std::cerr << "brenvix: " << asker.who << " refused: " << request.why << "\n";
      WriteAll(asker.fd, BadRequestResponse(request));
      return Answer::kAnswered;
  }
}

void BecomeCaller(LineSpec& spec, const Asker& asker) {
  spec.kind = LineKind::kFd;
  spec.fd = asker.fd;
  spec.upgraded = true;
  spec.earlyBytes = asker.bytes;
  spec.caller = asker.who;
  // The page's word on its character set stands where the line leaves it to the caller.
  if (!spec.charsetGiven && spec.charset == LineCharset::kAuto && !asker.charset.empty()) {
    spec.charset = asker.charset == "utf8" ? LineCharset::kUtf8 : LineCharset::kCp437;
    spec.charsetDeclared = true;
  }
}

WebGateResult AnswerDescriptor(LineSpec& spec, const std::filesystem::path& webDir) {
  Asker asker{spec.fd, "", Clock::now() + kWebRequestPatience,
              "browser on descriptor " + std::to_string(spec.fd), ""};
  while (true) {
    pollfd in{asker.fd, POLLIN, 0};
    const int ready = poll(&in, 1, MillisUntil(asker.deadline));
    if (ready < 0 && errno == EINTR) continue;
    const Answer answer = ReadAndAnswer(asker, webDir, ready == 0);
    if (answer == Answer::kWaiting) continue;
    if (answer == Answer::kUpgraded) {
      BecomeCaller(spec, asker);
      return WebGateResult::kCaller;
    }
    // The descriptor is the BBS's (systemd's): ended here, closed when the process ends.
    EndConnection(asker.fd, false);
    return WebGateResult::kNoCaller;
  }
}

void TakeNewAsker(int listener, const LineSpec& spec, std::vector<Asker>& askers) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const int fd =
      accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  if (askers.size() >= kMostAsking) {
    close(askers.front().fd);
    askers.erase(askers.begin());
  }
  askers.push_back({fd, "", Clock::now() + kWebRequestPatience,
                    "browser " + PeerName(peer) + " on " + ListenWhere(spec), ""});
}

WebGateResult AnswerListener(LineSpec& spec, const std::filesystem::path& webDir,
                             const std::function<void(uint16_t)>& onListening) {
  uint16_t port = 0;
  const int listener = BindListener(spec, port, static_cast<int>(kMostAsking));
  if (onListening) onListening(port);
  std::vector<Asker> askers;
  while (true) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    Clock::time_point wakeAt = Clock::time_point::max();
    for (const Asker& asker : askers) {
      fds.push_back({asker.fd, POLLIN, 0});
      wakeAt = std::min(wakeAt, asker.deadline);
    }
    const int timeout = wakeAt == Clock::time_point::max() ? -1 : MillisUntil(wakeAt);
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      close(listener);
      throw RunError("cannot wait for a caller on " + ListenWhere(spec) + ": " +
                     std::strerror(errno));
    }
    for (size_t i = askers.size(); i-- > 0;) {
      const bool timedOut = fds[i + 1].revents == 0 && Clock::now() >= askers[i].deadline;
      if (fds[i + 1].revents == 0 && !timedOut) continue;
      const Answer answer = ReadAndAnswer(askers[i], webDir, timedOut);
      if (answer == Answer::kWaiting) continue;
      if (answer == Answer::kUpgraded) {
        // One caller per visit: nobody else may connect.
        BecomeCaller(spec, askers[i]);
        close(listener);
        for (size_t j = 0; j < askers.size(); ++j) {
          if (j != i) close(askers[j].fd);
        }
        return WebGateResult::kCaller;
      }
      EndConnection(askers[i].fd, true);
      askers.erase(askers.begin() + static_cast<long>(i));
    }
    if (fds[0].revents & POLLIN) TakeNewAsker(listener, spec, askers);
  }
}

}  // namespace

WebGateResult PassWebGate(LineSpec& spec, const std::filesystem::path& webDir,
                          const std::function<void(uint16_t)>& onListening) {
  if (!spec.websocket || spec.upgraded) return WebGateResult::kCaller;
  if (spec.kind == LineKind::kFd) return AnswerDescriptor(spec, webDir);
  if (spec.kind == LineKind::kListen) return AnswerListener(spec, webDir, onListening);
  return WebGateResult::kCaller;
}

bool PassWebGates(std::array<LineSpec, 4>& lines, const std::filesystem::path& webDir) {
  for (size_t n = 0; n < lines.size(); ++n) {
    const auto onListening = [n](uint16_t port) {
      std::cerr << "brenvix: COM" << (n + 1) << " waiting for a caller on port " << port
                << " (a browser: http://HOST:" << port << "/)\n";
    };
    if (PassWebGate(lines[n], webDir, onListening) == WebGateResult::kNoCaller) return false;
  }
  return true;
}

}  // namespace brenvix
