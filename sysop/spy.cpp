/*
 * Prints a table of node directories and, separately, hands the process over to the spy program.
 * For each pass of the table, the patterns are expanded to directories, each node's lock is
 * queried, and its door is asked over the console socket for one status message. Lock and status
 * together decide what the line says. Names and log-in details are turned into printable text
 * before they are padded into columns, so padding counts characters rather than bytes.
 */
#include "sysop/spy.h"

#include <glob.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "node/console_protocol.h"
#include "node/demo_node.h"
#include "node/node_lock.h"
#include "node/node_status.h"
#include "pc/cp437.h"

namespace brenvix {

namespace {

// The limit for one door's whole answer, not for each read. Nodes are asked in turn, so each
// silent door can hold up the page this long.
constexpr int kStatusWaitMs = 2000;
constexpr size_t kLeftWidth = 6;  // "99999+"

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// A caller's name from a drop file, safe on the sysop's terminal: every byte as its CP437 glyph.
std::string Shown(const std::string& text) { return Cp437TextToUtf8(text); }

// Length of the well-formed UTF-8 character at text[at] that is no control (C1 included), or 0.
size_t PrintableUtf8Length(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // Leads below C2 (stray continuation bytes and two-byte overlong forms) and above F4 (beyond
  // U+10FFFF) never start a character.
  if (length == 0 || lead > 0xF4) return 0;
  char32_t code = lead & (0x7F >> length);
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // The smallest code that needs each length, indexed by length, refuses overlong forms: E0 80 80
  // decodes to 0, below 0x800. The last test drops C1: C2 9B is well formed but decodes to 9B, a
  // control, so it gives 0.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return code < 0xA0 ? 0 : length;
}

// The sysop's own names (paths, the system's reasons): UTF-8 as it is, every other byte that is
// no printable ASCII as its CP437 glyph, so no control reaches the terminal either way.
std::string ShownName(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[i++];
    } else if (const size_t length = PrintableUtf8Length(text, i)) {
      out += text.substr(i, length);
      i += length;
    } else {
      out += Cp437ToUtf8(byte);
      ++i;
    }
  }
  return out;
}

std::string SinceText(int64_t since) {
  if (since == 0) return "";
  const std::time_t t = static_cast<std::time_t>(since);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

// Pads to width by characters shown (UTF-8), cutting what is longer.
std::string Column(const std::string& text, size_t width) {
  std::string out;
  size_t shown = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    if (shown + 1 > width) break;
    out += text.substr(i, length);
    ++shown;
    i += length;
  }
  // One blank more than the width keeps columns apart even when the text fills or overruns its
  // own: at width 5, "busy" gets two blanks, and a longer text is cut to five characters and gets
  // one.
  out.append(width - shown + 1, ' ');
  return out;
}

// The status a running door publishes, asked once.
std::optional<NodeStatus> AskStatus(const std::filesystem::path& node, std::string* why) {
  const int fd = ConnectConsole(node, why);
  if (fd < 0) return std::nullopt;
  std::optional<NodeStatus> status;
  std::string buffer;
  if (SendToConsole(fd, EncodeMessage(kQueryMessage, ""))) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatusWaitMs);
    while (!status) {
      // Worked out anew on each round, so a door that sends other messages steadily cannot stretch
      // the wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      char type = 0;
      std::string payload;
      try {
        // One read may bring part of a message or several. The rest stays in buffer for the next
        // read, and messages of other types are passed over.
        while (!status && TakeMessage(buffer, type, payload, kDoorMessageLimit)) {
          if (type == kStatusMessage) status = DecodeNodeStatus(payload);
        }
      } catch (const std::exception&) {
        break;
      }
    }
  }
  close(fd);
  if (!status && why) *why = "no status from the door";
  return status;
}

// A status outranks the lock, since only a running door can send one. Without it, the line gives
// the reason the lock could not be read, then "no node", then busy or idle by the lock. With it,
// the line is the waiting screen's name or the caller's full row.
std::string NodeLine(const std::filesystem::path& node, size_t nameWidth) {
  // Only asked about, never taken: a caller arriving now must find the node free.
  const NodeLockState lock = QueryNodeLock(node);
  const bool busy = lock.kind == NodeLockState::Kind::kBusy;
  const bool unreadable = lock.kind == NodeLockState::Kind::kUnknown;
  std::string why;
  const std::optional<NodeStatus> status = AskStatus(node, &why);
  std::ostringstream line;
  line << Column(ShownName(node.string()), nameWidth);
  if (unreadable && !status) {
    line << ShownName(lock.why);
    return line.str();
  }
  std::error_code ignored;
  // Asked only when the lock is not busy: a held node is reported as busy even without its
  // configuration file.
  if (!status && !busy && !std::filesystem::exists(node / "brenvix.cfg", ignored)) {
    line << "no node (no brenvix.cfg)";
    return line.str();
  }
  if (!status) {
    std::string held = "busy  (the door offers no console";
    if (lock.holder > 0) held += "; pid " + std::to_string(lock.holder);
    line << (busy ? held + ")" : std::string("idle"));
    return line.str();
  }
  if (status->screen == kWaitingScreen && status->connectedSince == 0) {
    line << kWaitingScreen;
    return line.str();
  }
  line << Column("busy", 5) << Column(Shown(status->caller), 20)
       << Column(Shown(status->location), 18) << Column(Shown(status->screen), 16)
       << Column(Shown(MinutesColumnText(MinutesLeftAt(*status, Now()), kLeftWidth)), kLeftWidth)
       << Column(SinceText(status->connectedSince), 5) << Shown(status->peer);
  return line.str();
}

std::vector<std::filesystem::path> Expand(const std::vector<std::string>& patterns,
                                          std::vector<std::string>& missing) {
  std::vector<std::filesystem::path> nodes;
  for (const auto& pattern : patterns) {
    glob_t found{};
    if (glob(pattern.c_str(), GLOB_ONLYDIR, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) {
        // GLOB_ONLYDIR is only a hint to glob, which may return other files too.
        if (std::filesystem::is_directory(found.gl_pathv[i])) nodes.emplace_back(found.gl_pathv[i]);
      }
    } else {
      missing.push_back(pattern);
    }
    globfree(&found);
  }
  return nodes;
}

}  // namespace

int ListNodes(const std::vector<std::string>& patterns, bool watch, std::ostream& out) {
  for (;;) {
    std::vector<std::string> missing;
    // Expanded again on each pass, so that a watch picks up node directories made or removed
    // meanwhile.
    const auto nodes = Expand(patterns, missing);
    size_t width = 4;
    // Widths are in bytes, which are never fewer than the characters shown, so Column does not cut
    // a name.
    for (const auto& node : nodes) width = std::max(width, node.string().size());
    for (const auto& pattern : missing) width = std::max(width, pattern.size());
    std::ostringstream page;
    // These widths must match those in NodeLine, or the headings shift off their columns.
    page << Column("NODE", width) << Column("STATE", 5) << Column("CALLER", 20)
         << Column("LOCATION", 18) << Column("SCREEN", 16) << Column("LEFT", kLeftWidth)
         << Column("SINCE", 5) << "FROM\n";
    for (const auto& node : nodes) page << NodeLine(node, width) << "\n";
    for (const auto& pattern : missing)
      page << Column(ShownName(pattern), width) << "no such node directory\n";
    if (watch) {
      // The page is complete before the old one is erased, so waiting for slow doors does not
      // leave the screen blank.
      out << "\x1b[H\x1b[J" << page.str() << std::flush;  // in place, from the top
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    out << page.str();
    return missing.empty() ? 0 : 2;
  }
}

// On success execv replaces this process and does not return, so the lines after it run only on
// failure. The two strings must stay alive until then, as argv points into them.
int RunSpy(const std::filesystem::path& nodeDirectory) {
  const std::string program = HelperProgram("brenvix-spy").string();
  const std::string node = nodeDirectory.string();
  const char* argv[] = {program.c_str(), node.c_str(), nullptr};
  execv(program.c_str(), const_cast<char* const*>(argv));
  std::cerr << "brenvix: cannot run " << program << ": " << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace brenvix
