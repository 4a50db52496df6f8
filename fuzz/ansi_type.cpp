// Any screen file typed onto the PC screen, in pieces as the command interpreter may hand them
// over: nothing may crash, and the cursor and colours stay inside the screen's ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/video.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brenvix::VideoMemory video;
  brenvix::AnsiInterpreter ansi(video);
  brenvix::LocalConsole console(video);
  // The first byte chooses where the text is cut, so split sequences get exercised too.
  const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ansi.Type(bytes.substr(0, cut));
  console.PrintNoNewline(bytes.substr(0, cut % 97));
  ansi.Type(bytes.substr(cut));
  console.WriteDosText(bytes.substr(cut));
  const brenvix::ScreenImage image = video.Snapshot();
  if (image.cursorRow < 1 || image.cursorRow > brenvix::kScreenRows || image.cursorColumn < 1 ||
      image.cursorColumn > brenvix::kScreenColumns) {
    std::abort();
  }
  for (const auto& row : image.cells) {
    for (const brenvix::Cell& cell : row) {
      if (cell.foreground > 15 || cell.background > 7) std::abort();
    }
  }
  return 0;
}
