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

struct CommandLineParts;

// Where a command word leads, as the interpreter finds it.
struct CommandTarget {
  enum class Kind {
    kNothing,    // a blank line or a label: nothing runs
    kBuiltIn,    // a command the interpreter carries out itself
    kBatch,      // a batch file, at `path`
    kProgram,    // a host program, at `path`
    kMissing,    // nothing to run: "Bad command or file name"
    kParameter,  // the word holds a batch parameter, known only when the line runs
  };
  Kind kind = Kind::kNothing;
  std::string word;  // the command word as the line gives it
  std::filesystem::path path;
};

// What each line of a batch file in `directory` would start, told without running it: the file's
// bytes read into lines, each line read and its command searched for (the directory, then the
// host's PATH) as a run does. One entry a line, in order.
std::vector<CommandTarget> LookUpBatchFile(const std::filesystem::path& directory,
                                           const std::string& bytes);
// What the program's own call of NAME starts: NAME.bat, else the executable NAME, in the
// directory only.
CommandTarget LookUpCall(const std::filesystem::path& directory, const std::string& name);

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

  // How one line was reached: typed by the program itself, or read from a batch file that the
  // operator wrote (only those may start programs found along the host's PATH).
  void RunLine(Session& session, const std::string& line, const std::vector<std::string>& params,
               bool fromBatch);
  void RunBatch(Session& session, const std::filesystem::path& path,
                const std::vector<std::string>& params);
  bool OpenRedirections(const CommandLineParts& parts,
                        const std::function<std::string(const std::string&)>& put_in,
                        Output& output);
  void Echo(Session& session, const std::string& rest, Output& output);
  void RunWords(Session& session, std::vector<std::string> words, Output& output, bool fromBatch);
  void StartFound(Session& session, const CommandTarget& program, const std::string& invokedAs,
                  const std::vector<std::string>& arguments, Output& output);
  void Type(const std::vector<std::string>& words, Output& output);
  void Say(const std::string& text);
  std::string Prompt() const;

  CommandServices services_;
};

}  // namespace brenvix
