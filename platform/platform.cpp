/*
 * Joins console, keyboard, files, clock, event delivery and command interpreter behind one object,
 * whose methods mostly forward to a single part. Console and ANSI interpreter draw on one video
 * memory, and the command interpreter reaches both through callbacks, so command output lands on
 * the same screen as printed text. Keyboard, events and the waiting methods share one wake-up
 * object. A wait takes its mark first, then checks for work, then sleeps.
 */
#include "platform/platform.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/command_interpreter.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/events.h"
#include "text/run_error.h"

namespace brenvix {

// The callbacks given to the interpreter capture this, so an Impl must not move; Platform holds it
// by unique_ptr, which keeps its address fixed.
struct Platform::Impl {
  explicit Impl(PlatformSetup setupGiven)
      : setup(std::move(setupGiven)),
        keyboard(&wake),
        console(video),
        ansi(video),
        files(setup.nodeDirectory),
        clock(setup.clock),
        events(wake),
        interpreter(CommandServices{setup.nodeDirectory, setup.launcher,
                                    [this](const std::string& text) { console.WriteDosText(text); },
                                    [this](const std::string& bytes) { ansi.Type(bytes); },
                                    [this] { console.Clear(); }}) {}

  // Members are built in this order and destroyed in reverse. Setup, wake and video must stay
  // ahead of the parts that are constructed from them.
  PlatformSetup setup;
  WakeUp wake;
  VideoMemory video;
  Keyboard keyboard;
  LocalConsole console;
  AnsiInterpreter ansi;
  FileTable files;
  PcClock clock;
  EventDelivery events;
  CommandInterpreter interpreter;
};

Platform::Platform(PlatformSetup setup) : impl_(std::make_unique<Impl>(std::move(setup))) {}
Platform::~Platform() = default;

VideoMemory& Platform::Video() { return impl_->video; }
Keyboard& Platform::Keys() { return impl_->keyboard; }
WakeUp& Platform::Wake() { return impl_->wake; }
const std::filesystem::path& Platform::NodeDirectory() const { return impl_->setup.nodeDirectory; }

void Platform::ConsoleClear() { impl_->console.Clear(); }
void Platform::ConsoleColor(int color, int background) { impl_->console.Color(color, background); }
void Platform::ConsoleLocate(int row, int column) { impl_->console.Locate(row, column); }
void Platform::ConsolePrint(const Text& text) { impl_->console.Print(text); }
void Platform::ConsolePrintNoNewline(const Text& text) { impl_->console.PrintNoNewline(text); }
bool Platform::ConsoleRedirected() const { return impl_->setup.consoleRedirected; }
bool Platform::KeyboardAttached() const { return impl_->setup.keyboardAttached; }

Text Platform::ConsoleKeyPoll() { return impl_->keyboard.Poll(); }

// Take the mark before looking for work and hand it to IdleWait afterwards, so that a signal
// arriving between the two is not slept through.
uint64_t Platform::IdleMark() { return impl_->wake.Generation(); }

void Platform::IdleWait(uint64_t mark) {
  if (impl_->setup.idleWaiter) {
    impl_->setup.idleWaiter(impl_->wake, mark);
  } else {
    impl_->wake.WaitPast(mark);
  }
}

void Platform::RunCommand(const Text& line) { impl_->interpreter.Run(line); }

bool Platform::CallProgram(const Text& name, const std::vector<Text>& arguments) {
  return impl_->interpreter.Call(name, arguments);
}

Text Platform::ClockTimeText() { return impl_->clock.TimeText(); }
Text Platform::ClockDateText() { return impl_->clock.DateText(); }
void Platform::SetClockDate(const Text& date) { impl_->clock.SetDate(date); }

FileNumber Platform::FileOpenRead(const Text& name) { return impl_->files.OpenRead(name); }
FileNumber Platform::FileOpenWrite(const Text& name) { return impl_->files.OpenWrite(name); }
Text Platform::FileReadItem(FileNumber file) { return ReadItem(impl_->files.Reader(file)); }
float Platform::FileReadNumber(FileNumber file) { return ReadNumber(impl_->files.Reader(file)); }
Text Platform::FileReadLine(FileNumber file) { return ReadLine(impl_->files.Reader(file)); }
bool Platform::FileAtEnd(FileNumber file) { return AtEnd(impl_->files.Reader(file)); }
void Platform::FileWriteLine(FileNumber file, const Text& text) {
  impl_->files.WriteLine(file, text);
}
void Platform::FileClose(FileNumber file) { impl_->files.Close(file); }
void Platform::FileDelete(const Text& name) { DeleteDosFile(impl_->setup.nodeDirectory, name); }

// Only open files are reset here; console colours, cursor and the armed event handler stay. A
// failed write is raised after the other files have been closed too.
void Platform::ResetVisitState() { impl_->files.CloseAll(); }

void Platform::PauseSeconds(int seconds) {
  if (impl_->setup.pauser) {
    impl_->setup.pauser(seconds);
    return;
  }
  using Clock = std::chrono::steady_clock;
  // The end is fixed once, so wake-ups for other reasons do not lengthen the pause. A negative
  // count is taken as 0.
  Clock::time_point end = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
  for (;;) {
    const uint64_t mark = impl_->wake.Generation();
    // A waiting key or a pending event ends the pause early. The event's handler does not run here
    // but at the next EventCheckpoint.
    if (impl_->keyboard.Waiting() || impl_->events.Pending()) return;
    if (!impl_->wake.WaitPastUntil(mark, end)) return;
  }
}

// An empty function turns delivery off. Arming does not clear an event that is already pending, so
// a new handler can run for it at the next checkpoint.
void Platform::EventArm(std::function<void()> handler) { impl_->events.Arm(std::move(handler)); }
void Platform::EventRaise() { impl_->events.Raise(); }
void Platform::EventCheckpoint() { impl_->events.Checkpoint(); }

}  // namespace brenvix
