#pragma once
// The platform services the program calls: local console, command interpreter, clock, files,
// pause and the delivery of the one asynchronous event. Implemented over the emulated PC; the
// host plugs in what is real (keyboard and screen, time of day, starting programs).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/keyboard.h"
#include "pc/video.h"
#include "pc/wakeup.h"
#include "text/fileitems.h"
#include "text/text.h"

namespace brenvix {

// The time of day and date as the host's clock gives them.
struct LocalTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
using TimeSource = std::function<LocalTime()>;

// A program the command interpreter starts: an executable file with its argument vector, run in
// the node directory. Answers the exit status, or -1 when the program could not be started.
struct LaunchRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // without argv[0]
  std::filesystem::path directory;
  // Redirections written in the command line; empty: the caller's line (or the sysop's terminal).
  std::filesystem::path inputFile;
  std::filesystem::path outputFile;
  bool appendOutput = false;  // ">>", or a file the redirection has already emptied
};
using ProcessLauncher = std::function<int(const LaunchRequest&)>;

// How a loop with nothing to do rests: it returns once the wake-up has moved past `seen`. The
// default blocks on the wake-up; a test puts its own in to see that the loop waits.
using IdleWaiter = std::function<void(WakeUp& wake, uint64_t seen)>;

// How a pause of some seconds passes. The default waits on the host's clock (a key or an event
// ends it sooner); a test of whole visits puts its own in, so a screen's pause costs it nothing.
using Pauser = std::function<void(int seconds)>;

struct PlatformSetup {
  std::filesystem::path nodeDirectory;  // the program's current directory
  TimeSource clock;                     // time of day; the date is the PC's own (see SetClockDate)
  ProcessLauncher launcher;             // starts host programs for the command interpreter
  bool consoleRedirected = false;       // no sysop console: EndOnError waits for no key
  bool keyboardAttached = true;         // false: no local key can ever arrive
  IdleWaiter idleWaiter;                // empty: block on the wake-up
  Pauser pauser;                        // empty: the host's clock
};

using FileNumber = int;

class Platform {
 public:
  explicit Platform(PlatformSetup setup);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // The emulated PC's own devices, for the host (renderer, keyboard) and for tests.
  VideoMemory& Video();
  Keyboard& Keys();
  WakeUp& Wake();
  const std::filesystem::path& NodeDirectory() const;

  // Local console, 25 rows by 80 columns counted from 1.
  void ConsoleClear();
  void ConsoleColor(int color, int background = 0);
  void ConsoleLocate(int row, int column);  // "Illegal function call" outside the screen
  void ConsolePrint(const Text& text);
  void ConsolePrintNoNewline(const Text& text);
  Text ConsoleKeyPoll();  // never waits
  bool ConsoleRedirected() const;
  bool KeyboardAttached() const;

  // Command interpreter: runs the line and waits; the command's own outcome is not reported.
  void RunCommand(const Text& line);
  // The shell-free form of "call NAME args": NAME is one file name looked up only in the node
  // directory (NAME.bat without regard to case, else an executable NAME); never split or parsed.
  // False when no such file was there to start.
  bool CallProgram(const Text& name, const std::vector<Text>& arguments);

  // System clock.
  Text ClockTimeText();  // "hh:mm:ss", rounded to the nearest second
  Text ClockDateText();  // "mm-dd-yyyy", the emulated PC's date
  void SetClockDate(const Text& date);

  // Sequential text files in the node directory.
  FileNumber FileOpenRead(const Text& name);
  FileNumber FileOpenWrite(const Text& name);
  Text FileReadItem(FileNumber file);
  float FileReadNumber(FileNumber file);
  Text FileReadLine(FileNumber file);
  bool FileAtEnd(FileNumber file);
  void FileWriteLine(FileNumber file, const Text& text);
  void FileClose(FileNumber file);
  void FileDelete(const Text& name);

  // Closes every open file (the per-cycle state itself lives with the visit).
  void ResetVisitState();

  // A loop that only waits (for a key, a line byte, an event) takes the mark before it looks
  // and, finding nothing, rests until something has happened since: a key, a delivered
  // interrupt, a carrier change or sysop input. No time limit.
  uint64_t IdleMark();
  void IdleWait(uint64_t mark);

  // Returns after n seconds, or as soon as a local key is pressed or an armed event is raised.
  void PauseSeconds(int seconds);

  // The one asynchronous event (carrier lost).
  void EventArm(std::function<void()> handler);
  void EventRaise();
  void EventCheckpoint();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brenvix
