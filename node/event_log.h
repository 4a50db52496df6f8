#pragma once
// The sysop's record of what happened: one timestamped line per event, appended to a file.
// The caller's keys never go into it. Safe to use from any thread; a log without a file (the
// default) records nothing.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brenvix {

class EventLog {
 public:
  EventLog() = default;
  // Opens FILE for appending; throws RunError when it cannot be opened.
  explicit EventLog(const std::filesystem::path& file);

  void VisitStart(const std::filesystem::path& nodeDirectory,
                  const std::vector<std::string>& lines);
  // Who called, on a socket line: "caller address: ADDRESS:PORT on COMn".
  void CallerAddress(std::string_view line, std::string_view peer);
  void Launch(const std::filesystem::path& program, const std::vector<std::string>& arguments);
  void LaunchEnded(const std::filesystem::path& program, int exitStatus);
  void CarrierLost(std::string_view line);
  void VisitEnd(std::string_view how);
  void Error(std::string_view text);
  // Any other event, in the caller's words.
  void Note(std::string_view text);

 private:
  void Write(std::string_view text);

  std::mutex mutex_;
  std::ofstream file_;
  bool open_ = false;
};

}  // namespace brenvix
