#pragma once
// What `brenvix check` says of a batch line that runs a DOS door: a `brenvix dosdoor` line whose
// DOSBox or program is missing, and a line that starts dosbox itself, whose messages would
// reach the caller.
#include <filesystem>
#include <string>
#include <vector>

namespace brenvix {

// The problems of one batch line, split into words, in the node `node`; none for a line that
// is neither kind.
std::vector<std::string> CheckDosDoorLine(const std::filesystem::path& node,
                                          const std::vector<std::string>& words);

}  // namespace brenvix
