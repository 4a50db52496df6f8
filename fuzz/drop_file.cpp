// Any bytes as the BBS's drop file, door.sys or sfdoors.dat by the first byte: the visit runs its
// cycle on them and ends by itself, with exit status 0 and the port given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_visit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const brenvix::fuzz::ScratchNode node;
  if (size == 0) return 0;
  const std::string dropName = data[0] & 1 ? "sfdoors.dat" : "door.sys";
  node.Clear();
  brenvix::fuzz::WriteStandardNode(node, dropName);
  node.Write("bbs/" + dropName, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  // Past the marquee and the title (or the low-time warning), then out.
  std::vector<std::string> keys = {" ", " "};
  brenvix::fuzz::AddQuittingKeys(keys);
  if (brenvix::fuzz::RunVisitWithKeys(node, keys) != 0) std::abort();
  return 0;
}
