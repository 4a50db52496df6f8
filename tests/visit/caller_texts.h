#pragma once
// What the caller receives of the fixed screens, byte for byte, and small helpers the visit
// tests share.
#include <string>
#include <vector>

namespace brenvix::testing {

inline const std::string kSplash = "\x1b[2J\x1b[34;40m\x1b[12;31fSupport Shareware!\x1b[2J";
inline const std::string kMainPrompt = "\x1b[23;31f Press Q to Quit  ";
inline const std::string kCategoryPrompt =
    "\x1b[23;18fPress R To Return To Menu   Press Q to Quit ";
inline const std::string kDedication =
    "\x1b[33;40m\x1b[2J\x1b[10;5f This is dedicated to the families of all the programmers "
    "everywhere "
    "\x1b[12;8f to say thanks for your love and support while we ignore you! "
    "\x1b[14;35f\x1b[31;40m\x1b[5m Thanks! \x1b[0m\x1b[1m\x1b[35;40m"
    "\x1b[22;24fPlease Press Any Key To Continue\x1b[33;40m";
// The keys that end the marquee and the title screen.
inline const std::vector<std::string> kPastTitle = {" ", " "};

inline std::vector<std::string> With(std::vector<std::string> keys,
                                     const std::vector<std::string>& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

}  // namespace brenvix::testing
