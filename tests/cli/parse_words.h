#pragma once
// The host's command line from words, as main() gets it, and the options it gave the command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace brenvix::testing {

inline CommandLine ParseWords(const std::vector<std::string>& words,
                              bool stdoutIsTerminal = false) {
  std::vector<const char*> argv{"brenvix"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), stdoutIsTerminal);
}

// The options of the command to run: DoorOptions for the door itself, else the subcommand's.
// A command of another kind fails the test (and gives default options).
template <class Options>
const Options& OptionsOf(const CommandLine& parsed) {
  static const Options kNoOptions{};
  const Options* options = parsed.OptionsOf<Options>();
  if (options == nullptr) {
    ADD_FAILURE() << "not the command expected: " << (parsed.run ? "another" : parsed.message);
    return kNoOptions;
  }
  return *options;
}

}  // namespace brenvix::testing
