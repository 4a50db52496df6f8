#pragma once
// A terminal as a person has one: a tmux window on a tmux server of its own, read back with
// capture-pane, typed into with send-keys. Header only: tests and benchmarks share it.
#include <unistd.h>

#include <atomic>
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

// A tmux server of its own with any number of windows (each a session of one window). Every
// server has a name of its own: one just told to end may still answer on its socket, and a
// window opened there would be gone with it.
class Tmux {
 public:
  explicit Tmux(const std::string& name)
      : server_("brenvix-" + name + "-" + std::to_string(getpid()) + "-" +
                std::to_string(++servers_)) {}
  ~Tmux() { Run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  void Open(const std::string& window, int columns, int rows, const std::string& command) {
    Run("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s " +
        window + " " + ShellQuote(command));
  }
  // The window's rows as text, rows long (tmux drops blanks at the end of a row).
  std::vector<std::string> Rows(const std::string& window, int rows) {
    std::vector<std::string> lines;
    const std::string text = CommandOutput(Command("capture-pane -p -t " + window));
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    lines.resize(static_cast<size_t>(rows));
    return lines;
  }
  bool ShowsAnywhere(const std::string& window, const std::string& text, int rows = 26) {
    for (const std::string& row : Rows(window, rows)) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Keys(const std::string& window, const std::string& keys) {
    Run("send-keys -t " + window + " " + keys);
  }

 private:
  std::string Command(const std::string& arguments) {
    return "tmux -L " + server_ + " -f /dev/null " + arguments + " 2>/dev/null";
  }
  void Run(const std::string& arguments) {
    [[maybe_unused]] int r = std::system(Command(arguments).c_str());
  }
  static inline std::atomic<int> servers_ = 0;
  std::string server_;
};

// One window running command, on a server of its own, and waits for what it shows.
class TmuxWindow {
 public:
  explicit TmuxWindow(const std::string& command, int columns = 80, int rows = 25)
      : tmux_("window"), rows_(rows) {
    tmux_.Open(kName, columns, rows, command);
  }

  std::vector<std::string> Rows() { return tmux_.Rows(kName, rows_); }
  // True when row (from 1) holds text at column (from 1).
  bool Shows(int row, int column, const std::string& text) {
    const std::string line = Rows()[static_cast<size_t>(row - 1)];
    const size_t at = static_cast<size_t>(column - 1);
    return line.size() >= at + text.size() && line.compare(at, text.size(), text) == 0;
  }
  bool ShowsAnywhere(const std::string& text) { return tmux_.ShowsAnywhere(kName, text, rows_); }
  std::string Screen() {
    std::string text;
    for (const std::string& row : Rows()) text += row + "\n";
    return text;
  }
  void Keys(const std::string& keys) { tmux_.Keys(kName, keys); }

  // Every capture is a tmux client of its own: look every 50 ms, not every millisecond.
  bool Until(const std::function<bool()>& shown,
             std::chrono::steady_clock::duration patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!shown()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // Waits until two looks 50 ms apart see the same screen, or `most` has passed (a marquee never
  // stands still).
  void UntilStill(std::chrono::milliseconds most = std::chrono::milliseconds(300)) {
    const auto end = std::chrono::steady_clock::now() + most;
    for (std::string last = Screen(); std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::string now = Screen();
      if (now == last) return;
      last = std::move(now);
    }
  }
  // A key pressed while the program still finishes its screen is flushed: it is pressed once
  // the screen stands still, and again should it still have been lost. Empty keys only wait.
  bool PressUntil(const std::string& keys, const std::function<bool()>& shown) {
    if (!keys.empty()) UntilStill();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!keys.empty()) Keys(keys);
      if (Until(shown, std::chrono::milliseconds(2500))) return true;
    }
    return false;
  }
  bool PressUntil(const std::string& keys, const std::string& text) {
    return PressUntil(keys, [&] { return ShowsAnywhere(text); });
  }
  // ESC ends a wait for any key and a menu ignores it, so it is said again soon: for a step
  // through several screens that each wait for a key.
  bool EscapeUntil(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      Keys("Escape");
      if (Until([&] { return ShowsAnywhere(text); }, std::chrono::milliseconds(300))) return true;
    }
    return false;
  }

 private:
  static constexpr const char* kName = "visit";
  Tmux tmux_;
  int rows_;
};

}  // namespace brenvix::testing
