/*
 * Turns the events of a visit into single lines of text and appends them to the sysop's log. Each
 * event method builds its line, passing outside text through Printable or Quoted, and hands it to
 * Write. Write is the one place that adds the time, takes the mutex and touches the file, so lines
 * from several threads do not mix.
 */
#include "node/event_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "text/run_error.h"
#include "visit/log_events.h"

namespace brenvix {
namespace {

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// One event is one line: control bytes and non-ASCII bytes are shown as \xNN.
std::string Printable(std::string_view text) {
  // The backslash is escaped as well, as \x5c, so a \x in the log always comes from this function.
  // An escape byte shows as \x1b: the high four bits give 1, the low four give b. The loop
  // variable must be unsigned, or bytes from 0x80 up would be negative and index outside kHex.
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Quoted(std::string_view text) { return "\"" + Printable(text) + "\""; }

}  // namespace

EventLog::EventLog(const std::filesystem::path& file) {
  file_.open(file, std::ios::out | std::ios::app | std::ios::binary);
  if (!file_) {
    throw RunError("cannot open the log " + file.string() + ": " + std::strerror(errno));
  }
  // Reached only when the file did open; a default-constructed log keeps false here and Write
  // drops its events.
  open_ = true;
}

void EventLog::VisitStart(const std::filesystem::path& nodeDirectory,
                          const std::vector<std::string>& lines) {
  std::string text = log_event::Line(log_event::kVisitStart, std::to_string(log_event::kFormat)) +
                     std::string(log_event::kVisitStartNode) + Quoted(nodeDirectory.string());
  // Each line already says which port it is on.
  for (const std::string& line : lines) text += ", " + Printable(line);
  Write(text);
}

void EventLog::CallerAddress(std::string_view line, std::string_view peer) {
  Write(log_event::Line(log_event::kCallerAddress, Printable(peer)) + " on " + Printable(line));
}

void EventLog::Launch(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) {
  // Each argument gets its own quotes, so spaces inside one can be told from the gaps between
  // them.
  std::string text = "launch " + Quoted(program.string());
  for (const std::string& argument : arguments) text += " " + Quoted(argument);
  Write(text);
}

void EventLog::LaunchEnded(const std::filesystem::path& program, int exitStatus) {
  // A negative exitStatus stands for a program that never started; zero and above are reported as
  // the exit status.
  Write("launch ended " + Quoted(program.string()) +
        (exitStatus < 0 ? std::string(", could not be started")
                        : ", exit status " + std::to_string(exitStatus)));
}

void EventLog::CarrierLost(std::string_view line) { Write("carrier lost on " + Printable(line)); }

void EventLog::VisitEnd(std::string_view how) { Write("visit end: " + Printable(how)); }

void EventLog::Error(std::string_view text) { Write("error: " + Printable(text)); }

void EventLog::Note(std::string_view text) { Write(Printable(text)); }

void EventLog::Write(std::string_view text) {
  // The time is read while the lock is held, so it is taken in the same order as the lines are
  // written.
  std::lock_guard lock(mutex_);
  if (!open_) return;
  file_ << Timestamp() << ' ' << text << '\n';
  // Flushed per event, so a line has left the process's buffer even if the process dies right
  // after.
  file_.flush();
}

}  // namespace brenvix
