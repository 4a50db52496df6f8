#pragma once
// Drop files and other line files for tests: filler lines named by their number, with the given
// lines (1-based) set; a short file leaves out the lines past its end.
#include <string>
#include <utility>
#include <vector>

namespace brenvix::testing {

inline std::string NumberedLines(int count, const std::vector<std::pair<int, std::string>>& set,
                                 const std::string& end = "\r\n") {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) lines.push_back("x" + std::to_string(n));
  for (const auto& [n, text] : set) {
    if (n <= count) lines[static_cast<std::size_t>(n - 1)] = text;
  }
  std::string bytes;
  for (const std::string& line : lines) bytes += line + end;
  return bytes;
}

}  // namespace brenvix::testing
