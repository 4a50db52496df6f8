#pragma once
// A Platform over a scratch node directory, a clock the test sets, and a launcher that only
// records what it was asked to start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/node_directory.h"
#include "text/run_error.h"

namespace brenvix::testing_node {

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() {
    PlatformSetup setup;
    setup.nodeDirectory = node.path();
    setup.clock = [this] { return now; };
    setup.launcher = [this](const LaunchRequest& request) {
      launched.push_back(request);
      return launchStatus;
    };
    pc = std::make_unique<Platform>(setup);
  }

  // The screen's rows, trailing blanks cut off.
  std::vector<std::string> ScreenRows() const {
    ScreenImage image = pc->Video().Snapshot();
    std::vector<std::string> rows;
    for (const auto& row : image.cells) {
      std::string text;
      for (const Cell& cell : row) text += static_cast<char>(cell.ch);
      text.erase(text.find_last_not_of(' ') + 1);
      rows.push_back(text);
    }
    return rows;
  }
  bool ScreenShows(const std::string& row) const {
    for (const std::string& shown : ScreenRows()) {
      if (shown == row) return true;
    }
    return false;
  }
  bool ScreenBlank() const {
    for (const std::string& shown : ScreenRows()) {
      if (!shown.empty()) return false;
    }
    return true;
  }

  NodeDirectory node;
  LocalTime now{2024, 2, 28, 12, 34, 56, 0};
  std::vector<LaunchRequest> launched;
  int launchStatus = 0;
  std::unique_ptr<Platform> pc;
};

// The text of the RunError that `action` raises, or "(none)".
template <typename Action>
std::string ErrorOf(Action action) {
  try {
    action();
  } catch (const RunError& error) {
    return error.what();
  }
  return "(none)";
}

}  // namespace brenvix::testing_node
