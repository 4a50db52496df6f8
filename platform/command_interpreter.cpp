#include "platform/command_interpreter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/command_line.h"
#include "platform/dos_commands.h"
#include "platform/dos_files.h"
#include "text/run_error.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kBadCommand = "Bad command or file name\r\n";
// A batch file that calls itself would otherwise recurse until the stack ran out.
constexpr int kMaxBatchDepth = 16;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimLeft(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  return text.substr(at);
}

std::string Trim(const std::string& text) {
  std::string left = TrimLeft(text);
  while (!left.empty() && IsBlank(left.back())) left.pop_back();
  return left;
}

// The command word as DOS reads it: up to a blank, or a dot or colon right behind "echo".
std::string CommandWord(const std::string& text) {
  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end]) && text[end] != '>' && text[end] != '<') ++end;
  std::string word = text.substr(0, end);
  std::string lower = Lower(word);
  if (lower.rfind("echo", 0) == 0 && lower.size() > 4 && (lower[4] == '.' || lower[4] == ':')) {
    return word.substr(0, 4);
  }
  return word;
}

// "/Y", "/-Y": a switch of a built-in command, which they all ignore. A host path such as
// /srv/bbs is a name.
bool IsSwitch(const std::string& word) {
  return word.size() >= 2 && word.size() <= 3 && word[0] == '/' &&
         word.find_first_of("/\\", 1) == std::string::npos;
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool IsExecutableFile(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  using fs::perms;
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
         perms::none;
}

bool EndsWithBat(const std::string& name) {
  return name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".bat";
}

// A name the caller's typing may have built: one plain file name of printable bytes, no path.
bool IsPlainFileName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126 || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

std::vector<std::string> BatchLines(const std::string& bytes) {
  std::string text = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string LabelOf(const std::string& line) {
  std::string text = TrimLeft(line);
  if (text.empty() || text[0] != ':') return {};
  std::vector<std::string> words = SplitWords(text.substr(1));
  return words.empty() ? std::string() : Lower(words[0]);
}

// The line after its leading blanks and "@" signs; `quiet` tells whether an "@" was there.
std::string AfterAtSigns(const std::string& line, bool& quiet) {
  std::string text = TrimLeft(line);
  quiet = false;
  while (!text.empty() && text[0] == '@') {
    quiet = true;
    text = TrimLeft(text.substr(1));
  }
  return text;
}

// ECHO and REM are told by the line's first word before the line is taken apart, so that
// "echo.", "echo:" and "rem>x" are theirs.
enum class LineCommand { kOther, kEcho, kRem };

LineCommand ReadLineCommand(const std::string& text) {
  const std::string word = Lower(CommandWord(text));
  if (word == "echo") return LineCommand::kEcho;
  if (word == "rem") return LineCommand::kRem;
  return LineCommand::kOther;
}

// The other built-in commands are told by the first word once redirections and parameters are
// out; any other word names a batch file or a program.
enum class WordCommand { kProgram, kType, kDir, kCopy, kDel, kCls, kGoto, kExit, kCall };

WordCommand ReadWordCommand(const std::string& word) {
  static constexpr std::pair<std::string_view, WordCommand> kWordCommands[] = {
      {"type", WordCommand::kType}, {"dir", WordCommand::kDir},   {"copy", WordCommand::kCopy},
      {"del", WordCommand::kDel},   {"erase", WordCommand::kDel}, {"cls", WordCommand::kCls},
      {"goto", WordCommand::kGoto}, {"exit", WordCommand::kExit}, {"call", WordCommand::kCall}};
  const std::string lower = Lower(word);
  for (const auto& [name, command] : kWordCommands) {
    if (lower == name) return command;
  }
  return WordCommand::kProgram;
}

using Kind = CommandTarget::Kind;

CommandTarget FindInDirectory(const fs::path& directory, const std::string& name) {
  if (EndsWithBat(name)) {
    std::optional<fs::path> batch = FindEntryIgnoringCase(directory, name);
    if (batch && IsRegularFile(*batch)) return {Kind::kBatch, name, *batch};
  }
  std::optional<fs::path> batch = FindEntryIgnoringCase(directory, name + ".bat");
  if (batch && IsRegularFile(*batch)) return {Kind::kBatch, name, *batch};
  std::optional<fs::path> program = FindEntryIgnoringCase(directory, name);
  if (program && IsExecutableFile(*program)) return {Kind::kProgram, name, *program};
  return {Kind::kMissing, name, {}};
}

std::optional<fs::path> FindOnHostPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "";
  std::size_t start = 0;
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(start, end - start);
    if (!directory.empty() && IsExecutableFile(fs::path(directory) / name)) {
      return fs::path(directory) / name;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// A command word's batch file or program: a plain name in the directory, then (only for a name
// the operator wrote into a batch file) along the host's PATH; a name with a path where it
// leads.
CommandTarget FindCommand(const fs::path& directory, const std::string& word, bool fromBatch) {
  if (word.empty()) return {Kind::kMissing, word, {}};
  if (word.find_first_of("\\/") == std::string::npos) {
    CommandTarget found = FindInDirectory(directory, word);
    if (found.kind != Kind::kMissing || !fromBatch) return found;
    std::optional<fs::path> program = FindOnHostPath(word);
    if (program) return {Kind::kProgram, word, *program};
    return found;
  }
  fs::path resolved;
  try {
    resolved = ResolveDosName(directory, word);
  } catch (const RunError&) {
    return {Kind::kMissing, word, {}};
  }
  CommandTarget found = FindInDirectory(resolved.parent_path(), resolved.filename().string());
  found.word = word;
  return found;
}

// One line of a batch file, read as RunLine reads it, up to what it would start.
CommandTarget LookUpBatchLine(const fs::path& directory, const std::string& line) {
  bool quiet = false;
  const std::string text = AfterAtSigns(line, quiet);
  if (text.empty() || text[0] == ':') return {};
  if (ReadLineCommand(text) != LineCommand::kOther) return {Kind::kBuiltIn, CommandWord(text), {}};
  const std::vector<std::string> words = SplitWords(SplitRedirections(text).command);
  if (words.empty()) return {};
  const std::string& word = words[0];
  // Put in without any parameters, a word that changes holds one.
  if (SubstituteParameters(word, {}) != word) return {Kind::kParameter, word, {}};
  if (ReadWordCommand(word) != WordCommand::kProgram) return {Kind::kBuiltIn, word, {}};
  return FindCommand(directory, word, true);
}

}  // namespace

std::vector<CommandTarget> LookUpBatchFile(const fs::path& directory, const std::string& bytes) {
  std::vector<CommandTarget> targets;
  for (const std::string& line : BatchLines(bytes)) {
    targets.push_back(LookUpBatchLine(directory, line));
  }
  return targets;
}

CommandTarget LookUpCall(const fs::path& directory, const std::string& name) {
  if (!IsPlainFileName(name)) return {Kind::kMissing, name, {}};
  return FindInDirectory(directory, name);
}

struct CommandInterpreter::Session {
  bool echo = true;
  int depth = 0;
  bool endBatch = false;  // a batch file started without "call" replaces the running one
  std::string gotoLabel;  // set by GOTO, taken by the running batch file
};

// Where a command's output goes: the console, a file named after ">" or ">>", or nowhere.
struct CommandInterpreter::Output {
  enum class Kind { kConsole, kFile, kNothing } kind = Kind::kConsole;
  fs::path file;
  fs::path input;
  std::string collected;

  void Write(CommandInterpreter& interpreter, const std::string& text) {
    if (kind == Kind::kConsole) interpreter.Say(text);
    if (kind == Kind::kFile) collected += text;
  }
  // Answers 0, or the errno of a file that could not take all of it.
  int Finish() {
    if (kind != Kind::kFile || collected.empty()) return 0;
    int error = 0;
    if (std::FILE* out = std::fopen(file.c_str(), "ab")) {
      if (std::fwrite(collected.data(), 1, collected.size(), out) != collected.size())
        error = errno;
      if (std::fclose(out) != 0 && error == 0) error = errno;
    } else {
      error = errno;
    }
    collected.clear();
    return error;
  }
};

CommandInterpreter::CommandInterpreter(CommandServices services) : services_(std::move(services)) {}

void CommandInterpreter::Say(const std::string& text) {
  if (services_.consoleText) services_.consoleText(text);
}

std::string CommandInterpreter::Prompt() const {
  return DosDirectoryName(services_.directory) + ">";
}

void CommandInterpreter::Run(const std::string& line) {
  Session session;
  RunLine(session, line, {}, false);
}

bool CommandInterpreter::Call(const std::string& name, const std::vector<std::string>& arguments) {
  Session session;
  Output output;
  const CommandTarget program = LookUpCall(services_.directory, name);
  StartFound(session, program, name, arguments, output);
  return program.kind != Kind::kMissing;
}

void CommandInterpreter::RunLine(Session& session, const std::string& line,
                                 const std::vector<std::string>& params, bool fromBatch) {
  bool quiet = false;
  const std::string text = AfterAtSigns(line, quiet);
  if (text.empty() || text[0] == ':') return;
  auto put_in = [&](const std::string& raw) {
    return fromBatch ? SubstituteParameters(raw, params) : raw;
  };
  if (fromBatch && session.echo && !quiet) Say(kCrLf + Prompt() + put_in(text) + kCrLf);
  const LineCommand lineCommand = ReadLineCommand(text);
  if (lineCommand == LineCommand::kRem) return;

  CommandLineParts parts = SplitRedirections(text);
  Output output;
  if (!OpenRedirections(parts, put_in, output)) return;
  if (lineCommand == LineCommand::kEcho) {
    Echo(session, put_in(TrimLeft(parts.command).substr(4)), output);
  } else {
    std::vector<std::string> words;
    for (const std::string& word : SplitWords(parts.command)) words.push_back(put_in(word));
    if (!words.empty()) RunWords(session, words, output, fromBatch);
  }
  // The program's own command lines rely on what their redirection writes (the start-time
  // listing above all): a disk too full to hold it fails the command instead of leaving a
  // short file that reads as a different answer.
  const int error = output.Finish();
  if (error != 0 && !fromBatch) throw RunError(DosErrorText(error));
}

bool CommandInterpreter::OpenRedirections(
    const CommandLineParts& parts, const std::function<std::string(const std::string&)>& put_in,
    Output& output) {
  if (parts.input) {
    try {
      output.input = ResolveDosName(services_.directory, put_in(*parts.input));
    } catch (const RunError&) {
    }
    if (!IsRegularFile(output.input)) {
      Say(std::string("File not found") + kCrLf);
      return false;
    }
  }
  if (!parts.output) return true;
  std::string target = put_in(parts.output->target);
  if (Lower(target) == "nul") {
    output.kind = Output::Kind::kNothing;
  } else if (Lower(target) != "con") {
    std::FILE* created = nullptr;
    try {
      output.file = ResolveDosName(services_.directory, target);
      created = std::fopen(output.file.c_str(), parts.output->append ? "ab" : "wb");
    } catch (const RunError&) {
    }
    if (!created) {
      Say(std::string("File creation error") + kCrLf);
      return false;
    }
    std::fclose(created);
    output.kind = Output::Kind::kFile;
  }
  return true;
}

// What follows the four letters of ECHO: a dot or colon prints the rest, even nothing.
void CommandInterpreter::Echo(Session& session, const std::string& rest, Output& output) {
  if (!rest.empty() && (rest[0] == '.' || rest[0] == ':')) {
    output.Write(*this, rest.substr(1) + kCrLf);
  } else if (Trim(rest).empty()) {
    output.Write(*this, std::string(session.echo ? "ECHO is on" : "ECHO is off") + kCrLf);
  } else if (Lower(Trim(rest)) == "off" || Lower(Trim(rest)) == "on") {
    session.echo = Lower(Trim(rest)) == "on";
  } else {
    output.Write(*this, rest.substr(1) + kCrLf);
  }
}

void CommandInterpreter::RunWords(Session& session, std::vector<std::string> words, Output& output,
                                  bool fromBatch) {
  std::vector<std::string> arguments(words.begin() + 1, words.end());
  std::vector<std::string> names;  // the arguments without switches such as /Y
  for (const std::string& argument : arguments) {
    if (!IsSwitch(argument)) names.push_back(argument);
  }
  const fs::path& directory = services_.directory;
  auto missing = [&] { output.Write(*this, std::string("Required parameter missing") + kCrLf); };
  switch (ReadWordCommand(words[0])) {
    case WordCommand::kType:
      return Type(names, output);
    case WordCommand::kDir:
      return output.Write(*this, DirListing(directory, names.empty() ? "" : names[0]));
    case WordCommand::kCopy:
      if (names.empty()) return missing();
      return output.Write(*this,
                          CopyCommand(directory, names[0], names.size() > 1 ? names[1] : ""));
    case WordCommand::kDel:
      if (names.empty()) return missing();
      return output.Write(*this, DeleteCommand(directory, names[0]));
    case WordCommand::kCls:
      if (services_.clearConsole) services_.clearConsole();
      return;
    case WordCommand::kGoto:
      if (fromBatch && !names.empty()) session.gotoLabel = Lower(names[0]);
      return;
    case WordCommand::kExit:
      return;  // under a primary command interpreter EXIT does nothing
    case WordCommand::kCall: {
      if (arguments.empty()) return;
      std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
      return StartFound(session, FindCommand(directory, arguments[0], fromBatch), arguments[0],
                        rest, output);
    }
    case WordCommand::kProgram:
      break;
  }
  const CommandTarget program = FindCommand(directory, words[0], fromBatch);
  StartFound(session, program, words[0], arguments, output);
  // A batch file started without "call" does not come back to the one that started it.
  if (program.kind == Kind::kBatch) session.endBatch = true;
}

void CommandInterpreter::StartFound(Session& session, const CommandTarget& program,
                                    const std::string& invokedAs,
                                    const std::vector<std::string>& arguments, Output& output) {
  if (program.kind != Kind::kBatch && program.kind != Kind::kProgram) {
    Say(kBadCommand);
    return;
  }
  if (program.kind == Kind::kBatch) {
    std::vector<std::string> params{invokedAs};
    params.insert(params.end(), arguments.begin(), arguments.end());
    RunBatch(session, program.path, params);
    return;
  }
  LaunchRequest request;
  request.program = program.path;
  request.arguments = arguments;
  request.directory = services_.directory;
  request.inputFile = output.input;
  if (output.kind == Output::Kind::kFile) request.outputFile = output.file;
  if (output.kind == Output::Kind::kNothing) request.outputFile = "/dev/null";
  request.appendOutput = true;  // the redirection already created or emptied it
  if (!services_.launcher || services_.launcher(request) == -1) {
    throw RunError(error_text::kIllegalFunctionCall);
  }
}

void CommandInterpreter::RunBatch(Session& session, const fs::path& path,
                                  const std::vector<std::string>& params) {
  if (session.depth >= kMaxBatchDepth) {
    Say(std::string("Batch nesting too deep") + kCrLf);
    return;
  }
  std::string bytes;
  try {
    bytes = ReadWholeFile(path.parent_path(), path.filename().string());
  } catch (const RunError&) {
    Say(std::string("Batch file missing") + kCrLf);
    return;
  }
  std::vector<std::string> lines = BatchLines(bytes);
  struct Depth {
    int& depth;
    ~Depth() { --depth; }
  } depth{++session.depth};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    RunLine(session, lines[i], params, true);
    if (session.endBatch) {
      session.endBatch = false;
      return;
    }
    if (session.gotoLabel.empty()) continue;
    std::string label = session.gotoLabel;
    if (label[0] == ':') label = label.substr(1);
    session.gotoLabel.clear();
    std::size_t target = 0;
    while (target < lines.size() && LabelOf(lines[target]) != label) ++target;
    if (target == lines.size()) {
      Say(std::string("Label not found") + kCrLf);
      return;
    }
    i = target;  // the loop goes on with the line after the label
  }
}

void CommandInterpreter::Type(const std::vector<std::string>& names, Output& output) {
  if (names.empty()) {
    output.Write(*this, std::string("Required parameter missing") + kCrLf);
    return;
  }
  std::string bytes;
  try {
    bytes = ReadWholeFile(services_.directory, names[0]);
  } catch (const RunError& error) {
    Say(std::string(error.what()) + kCrLf);
    return;
  }
  if (output.kind == Output::Kind::kConsole) {
    if (services_.typeOnConsole) services_.typeOnConsole(bytes);
  } else {
    output.Write(*this, bytes.substr(0, bytes.find('\x1a')));
  }
}

}  // namespace brenvix
