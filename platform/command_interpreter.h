#pragma once
// The PC's command interpreter, built in: type, dir, copy, del, call, cls, batch files with
// ECHO, REM, GOTO and %0-%9, and host programs started through the launcher with an argument
// vector. There is no shell underneath: nothing a line holds is handed to one.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace brenvix {

// What the interpreter works with, injected so that tests can watch it.
struct CommandServices {
  std::filesystem::path directory;                        // the current (node) directory
  ProcessLauncher launcher;                               // starts host programs
  std::function<void(const std::string&)> consoleText;    // DOS messages and ECHO output
  std::function<void(const std::string&)> typeOnConsole;  // a screen file carried out
  std::function<void()> clearConsole;                     // cls
};

class CommandInterpreter {
 public:
  explicit CommandInterpreter(CommandServices services);

  // Runs one line and waits for its end. Missing files and unknown commands are only reported
  // on the console; "Illegal function call" when a program that exists cannot be started.
  void Run(const std::string& line);
  // Runs NAME.bat (without regard to case) or the executable NAME, both only in the directory,
  // with the arguments as they are. A name that is not one plain file name matches nothing.
  // False when nothing matched (the console has said so), true when something was started.
  bool Call(const std::string& name, const std::vector<std::string>& arguments);

 private:
  struct Session;
  struct Output;
  enum class Found { kNothing, kBatch, kProgram };
  struct Program {
    Found kind = Found::kNothing;
    std::filesystem::path path;
  };

  // How one line was reached: typed by the program itself, or read from a batch file that the
  // operator wrote (only those may start programs found along the host's PATH).
  void RunLine(Session& session, const std::string& line, const std::vector<std::string>& params,
               bool fromBatch);
  void RunBatch(Session& session, const std::filesystem::path& path,
                const std::vector<std::string>& params);
  void RunWords(Session& session, std::vector<std::string> words, Output& output, bool fromBatch);
  void StartFound(Session& session, const Program& program, const std::string& invokedAs,
                  const std::vector<std::string>& arguments, Output& output);
  Program FindProgram(const std::string& word, bool fromBatch) const;
  static Program FindIn(const std::filesystem::path& directory, const std::string& name);
  void Type(const std::vector<std::string>& words, Output& output);
  void Say(const std::string& text);
  std::string Prompt() const;

  CommandServices services_;
};

}  // namespace brenvix
