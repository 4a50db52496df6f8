// Any bytes as the BBS's drop file, its format chosen by the first byte (0 door.sys, 1 sfdoors.dat,
// 2 door32.sys, 3 dorinfo1.def, 4 chain.txt, and so on round): the visit runs its cycle on them
// and ends by itself, with exit status 0 and the port given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_visit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One node for the whole run, emptied before each input.
  static const brenvix::testing::TempDir node("fuzz");
  if (size == 0) return 0;
  static const char* const kNames[] = {"door.sys", "sfdoors.dat", "door32.sys", "dorinfo1.def",
                                       "chain.txt"};
  const std::string dropName = kNames[data[0] % 5];
  node.Clear();
  brenvix::fuzz::WriteStandardNode(node, dropName);
  node.Write("bbs/" + dropName, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  // Past the marquee and the title (or the low-time warning), then out.
  std::vector<std::string> keys = {" ", " "};
  brenvix::fuzz::AddQuittingKeys(keys);
  brenvix::fuzz::RunVisitWithKeys(node, keys);
  return 0;
}
