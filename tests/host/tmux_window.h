/*
 * Builds tmux command lines and hands them to the shell, so that a test can start a program in a
 * window of known size, type into it and read its screen. Open has to come before Keys or Rows for
 * that window, and the destructor ends the server with all its windows. Errors from tmux are not
 * reported: a failed capture reads as blank rows.
 */
#pragma once
// A terminal as a person has one: a tmux window on a tmux server of its own, read back with
// capture-pane, typed into with send-keys.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

namespace brenvix::testing {

inline bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A single quote cannot be escaped inside single quotes, so it closes them, adds \' and opens them
// again: it's becomes 'it'\''s'.
inline std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string CommandOutput(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

class Tmux {
 public:
  // The process id keeps test processes running side by side on separate servers.
  explicit Tmux(const std::string& name)
      : server_("brenvix-" + name + "-" + std::to_string(getpid())) {}
  ~Tmux() { Run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  void Open(const std::string& window, int columns, int rows, const std::string& command) {
    Run("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s " +
        window + " " + ShellQuote(command));
  }
  std::vector<std::string> Rows(const std::string& window, int rows) {
    std::vector<std::string> lines;
    const std::string text = CommandOutput(Command("capture-pane -p -t " + window));
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    // Pads or cuts to exactly the rows asked for, so callers may index them even when the capture
    // failed.
    lines.resize(static_cast<size_t>(rows));
    return lines;
  }
  // Looks within one row at a time, so text that wraps onto the next row is not found.
  bool ShowsAnywhere(const std::string& window, const std::string& text, int rows = 26) {
    for (const std::string& row : Rows(window, rows)) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The keys reach the shell unquoted: "Up Enter" is two keys, and text with spaces needs
  // ShellQuote first.
  void Keys(const std::string& window, const std::string& keys) {
    Run("send-keys -t " + window + " " + keys);
  }

 private:
  // With /dev/null as its configuration, the server ignores the user's own tmux settings.
  std::string Command(const std::string& arguments) {
    return "tmux -L " + server_ + " -f /dev/null " + arguments + " 2>/dev/null";
  }
  void Run(const std::string& arguments) {
    [[maybe_unused]] int r = std::system(Command(arguments).c_str());
  }
  std::string server_;
};

}  // namespace brenvix::testing
