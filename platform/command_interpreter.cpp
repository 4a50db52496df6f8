#include "platform/command_interpreter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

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

}  // namespace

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
  Program program;
  if (IsPlainFileName(name)) program = FindIn(services_.directory, name);
  StartFound(session, program, name, arguments, output);
  return program.kind != Found::kNothing;
}

void CommandInterpreter::RunLine(Session& session, const std::string& line,
                                 const std::vector<std::string>& params, bool fromBatch) {
  std::string text = TrimLeft(line);
  bool quiet = false;
  while (!text.empty() && text[0] == '@') {
    quiet = true;
    text = TrimLeft(text.substr(1));
  }
  if (text.empty() || text[0] == ':') return;
  auto put_in = [&](const std::string& raw) {
    return fromBatch ? SubstituteParameters(raw, params) : raw;
  };
  if (fromBatch && session.echo && !quiet) Say(kCrLf + Prompt() + put_in(text) + kCrLf);
  std::string command = Lower(CommandWord(text));
  if (command == "rem") return;

  CommandLineParts parts = SplitRedirections(text);
  Output output;
  // The program's own command lines rely on what their redirection writes (the start-time
  // listing above all): a disk too full to hold it fails the command instead of leaving a
  // short file that reads as a different answer.
  auto finish = [&] {
    const int error = output.Finish();
    if (error != 0 && !fromBatch) throw RunError(DosErrorText(error));
  };
  if (parts.input) {
    try {
      output.input = ResolveDosName(services_.directory, put_in(*parts.input));
    } catch (const RunError&) {
    }
    if (!IsRegularFile(output.input)) {
      Say(std::string("File not found") + kCrLf);
      return;
    }
  }
  if (parts.output) {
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
        return;
      }
      std::fclose(created);
      output.kind = Output::Kind::kFile;
    }
  }

  if (command == "echo") {
    std::string rest = put_in(TrimLeft(parts.command).substr(4));
    if (!rest.empty() && (rest[0] == '.' || rest[0] == ':')) {
      output.Write(*this, rest.substr(1) + kCrLf);
    } else if (Trim(rest).empty()) {
      output.Write(*this, std::string(session.echo ? "ECHO is on" : "ECHO is off") + kCrLf);
    } else if (Lower(Trim(rest)) == "off" || Lower(Trim(rest)) == "on") {
      session.echo = Lower(Trim(rest)) == "on";
    } else {
      output.Write(*this, rest.substr(1) + kCrLf);
    }
    finish();
    return;
  }
  std::vector<std::string> words;
  for (const std::string& word : SplitWords(parts.command)) words.push_back(put_in(word));
  if (!words.empty()) RunWords(session, words, output, fromBatch);
  finish();
}

void CommandInterpreter::RunWords(Session& session, std::vector<std::string> words, Output& output,
                                  bool fromBatch) {
  std::string command = Lower(words[0]);
  std::vector<std::string> arguments(words.begin() + 1, words.end());
  std::vector<std::string> names;  // the arguments without switches such as /Y
  for (const std::string& argument : arguments) {
    if (!IsSwitch(argument)) names.push_back(argument);
  }
  const fs::path& directory = services_.directory;
  if (command == "type") {
    Type(names, output);
  } else if (command == "dir") {
    output.Write(*this, DirListing(directory, names.empty() ? "" : names[0]));
  } else if (command == "copy") {
    if (names.empty()) {
      output.Write(*this, std::string("Required parameter missing") + kCrLf);
    } else {
      output.Write(*this, CopyCommand(directory, names[0], names.size() > 1 ? names[1] : ""));
    }
  } else if (command == "del" || command == "erase") {
    if (names.empty()) {
      output.Write(*this, std::string("Required parameter missing") + kCrLf);
    } else {
      output.Write(*this, DeleteCommand(directory, names[0]));
    }
  } else if (command == "cls") {
    if (services_.clearConsole) services_.clearConsole();
  } else if (command == "goto") {
    if (fromBatch && !names.empty()) session.gotoLabel = Lower(names[0]);
  } else if (command == "exit") {
    // Under a primary command interpreter EXIT does nothing.
  } else if (command == "call") {
    if (arguments.empty()) return;
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    StartFound(session, FindProgram(arguments[0], fromBatch), arguments[0], rest, output);
  } else {
    Program program = FindProgram(words[0], fromBatch);
    StartFound(session, program, words[0], arguments, output);
    // A batch file started without "call" does not come back to the one that started it.
    if (program.kind == Found::kBatch) session.endBatch = true;
  }
}

void CommandInterpreter::StartFound(Session& session, const Program& program,
                                    const std::string& invokedAs,
                                    const std::vector<std::string>& arguments, Output& output) {
  if (program.kind == Found::kNothing) {
    Say(kBadCommand);
    return;
  }
  if (program.kind == Found::kBatch) {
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

CommandInterpreter::Program CommandInterpreter::FindIn(const fs::path& directory,
                                                       const std::string& name) {
  if (EndsWithBat(name)) {
    std::optional<fs::path> batch = FindEntryIgnoringCase(directory, name);
    if (batch && IsRegularFile(*batch)) return {Found::kBatch, *batch};
  }
  std::optional<fs::path> batch = FindEntryIgnoringCase(directory, name + ".bat");
  if (batch && IsRegularFile(*batch)) return {Found::kBatch, *batch};
  std::optional<fs::path> program = FindEntryIgnoringCase(directory, name);
  if (program && IsExecutableFile(*program)) return {Found::kProgram, *program};
  return {};
}

CommandInterpreter::Program CommandInterpreter::FindProgram(const std::string& word,
                                                            bool fromBatch) const {
  if (word.empty()) return {};
  if (word.find_first_of("\\/") == std::string::npos) {
    Program found = FindIn(services_.directory, word);
    if (found.kind != Found::kNothing || !fromBatch) return found;
    // Only a name the operator wrote into a batch file is looked for along the host's PATH.
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "";
    std::size_t start = 0;
    while (start <= directories.size()) {
      std::size_t end = directories.find(':', start);
      if (end == std::string::npos) end = directories.size();
      std::string directory = directories.substr(start, end - start);
      if (!directory.empty() && IsExecutableFile(fs::path(directory) / word)) {
        return {Found::kProgram, fs::path(directory) / word};
      }
      start = end + 1;
    }
    return {};
  }
  fs::path resolved;
  try {
    resolved = ResolveDosName(services_.directory, word);
  } catch (const RunError&) {
    return {};
  }
  return FindIn(resolved.parent_path(), resolved.filename().string());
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
