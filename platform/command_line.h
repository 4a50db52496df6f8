#pragma once
// Taking apart one command line: the redirections the writer of the line put there, the words,
// and the batch parameters %0-%9. Redirections are found before any parameter is put in, so a
// parameter's text is never read as an operator and never splits into more words.
#include <optional>
#include <string>
#include <vector>

namespace brenvix {

struct Redirection {
  std::string target;   // the file name as written (parameters not yet put in)
  bool append = false;  // ">>"
};

struct CommandLineParts {
  std::string command;                // the line without its redirections
  std::optional<Redirection> output;  // the last ">" or ">>"
  std::optional<std::string> input;   // the last "<"
};

// Finds "<", ">" and ">>" outside double quotes and takes them and their file names out.
CommandLineParts SplitRedirections(const std::string& line);

// Words separated by blanks and tabs; double quotes group blanks into a word and are dropped.
std::vector<std::string> SplitWords(const std::string& text);

// Puts the batch parameters in: %0-%9 (missing ones are empty), %% is one %. Any other % stays.
std::string SubstituteParameters(const std::string& text,
                                 const std::vector<std::string>& parameters);

}  // namespace brenvix
