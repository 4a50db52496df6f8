// Any key texts at the menus, as the sysop's keyboard or a caller's burst delivers them: the
// visit echoes, launches or refuses them and still ends by itself once Q is typed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_visit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One node for the whole run, emptied before each input.
  static const brenvix::testing::TempDir node("fuzz");
  node.Clear();
  brenvix::fuzz::WriteStandardNode(node, "door.sys");
  std::string doorSys;
  for (int line = 1; line <= 19; ++line) {
    doorSys += line == 1 ? "COM1:" : line == 19 ? "60" : "x" + std::to_string(line);
    doorSys += "\r\n";
  }
  node.Write("bbs/door.sys", doorSys);
  // Each key: a length byte (1 to 4 bytes follow), then the key's bytes.
  std::vector<std::string> keys = {" ", " "};
  for (size_t at = 0; at < size;) {
    const size_t length = data[at] % 4 + 1;
    ++at;
    const size_t n = size - at < length ? size - at : length;
    if (n == 0) break;
    keys.emplace_back(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  brenvix::fuzz::AddQuittingKeys(keys);
  brenvix::fuzz::RunVisitWithKeys(node, keys);
  return 0;
}
