/*
 * Breaks a command line apart in stages: SplitRedirections lifts out the file names, SplitWords
 * cuts up the remaining command, and SubstituteParameters fills in each piece afterwards. The
 * functions share no state, but the order matters, because operators and blanks inside a parameter
 * must not be parsed.
 */
#include "platform/command_line.h"

namespace brenvix {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EndsRedirectTarget(char c) { return IsBlank(c) || c == '<' || c == '>'; }

// Reads the file name behind a redirection operator from `at`; quotes may hold blanks.
std::string ReadTarget(const std::string& line, std::size_t& at) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  std::string target;
  bool quoted = false;
  // Stops on the delimiter without consuming it, so in ">a>b" the caller meets the second operator
  // itself. An unclosed quote takes the rest of the line.
  while (at < line.size() && (quoted || !EndsRedirectTarget(line[at]))) {
    if (line[at] == '"') {
      quoted = !quoted;
    } else {
      target += line[at];
    }
    ++at;
  }
  return target;
}

}  // namespace

CommandLineParts SplitRedirections(const std::string& line) {
  CommandLineParts parts;
  bool quoted = false;
  std::size_t at = 0;
  while (at < line.size()) {
    char c = line[at];
    if (c == '"') quoted = !quoted;
    if (quoted || (c != '>' && c != '<')) {
      // Quotes stay in the command because SplitWords still needs them for grouping.
      parts.command += c;
      ++at;
      continue;
    }
    ++at;
    if (c == '<') {
      parts.input = ReadTarget(line, at);
      continue;
    }
    Redirection output;
    if (at < line.size() && line[at] == '>') {
      output.append = true;
      ++at;
    }
    output.target = ReadTarget(line, at);
    // A later operator replaces an earlier one, whose target is dropped.
    parts.output = output;
  }
  return parts;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      // Marks a word even when nothing is between the quotes, so "" yields an empty word.
      inWord = true;
    } else if (!quoted && IsBlank(c)) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string SubstituteParameters(const std::string& text,
                                 const std::vector<std::string>& parameters) {
  std::string result;
  // One pass that never rescans inserted text: if parameter 1 is "%2", "%1" becomes "%2" and stays
  // so.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 >= text.size()) {
      result += text[i];
      continue;
    }
    char next = text[i + 1];
    if (next == '%') {
      result += '%';
      ++i;
    } else if (next >= '0' && next <= '9') {
      std::size_t index = static_cast<std::size_t>(next - '0');
      if (index < parameters.size()) result += parameters[index];
      ++i;
    } else {
      // Only the sign is copied; the next character gets its own turn.
      result += '%';
    }
  }
  return result;
}

}  // namespace brenvix
