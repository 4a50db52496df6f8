// Any file's bytes read as items, numbers and lines in an order the input chooses: every read
// either takes at least one byte or meets the end, the position never passes the end, and the
// only failures are the ones the readers name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/fileitems.h"
#include "text/run_error.h"

namespace {

bool IsReaderError(const brenvix::RunError& error) {
  const std::string what = error.what();
  return what == brenvix::error_text::kInputPastEnd || what == brenvix::error_text::kOverflow ||
         what == brenvix::error_text::kTypeMismatch ||
         what == brenvix::error_text::kIllegalFunctionCall;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the readers, two bits a read; the rest is the file.
  const uint8_t order = data[0];
  brenvix::TextFileBuffer file;
  file.bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  for (int read = 0; !brenvix::AtEnd(file); ++read) {
    const std::size_t before = file.position;
    try {
      switch ((order >> (2 * (read % 4))) & 3) {
        case 0: {
          const brenvix::Text item = brenvix::ReadItem(file);
          if (item.size() > brenvix::kMaxTextLength) std::abort();
          break;
        }
        case 1:
          brenvix::ReadNumber(file);
          break;
        default: {
          const brenvix::Text line = brenvix::ReadLine(file);
          if (line.find('\0') != brenvix::Text::npos) std::abort();
          if (line.size() > brenvix::kMaxTextLength) std::abort();
          break;
        }
      }
    } catch (const brenvix::RunError& error) {
      if (!IsReaderError(error)) std::abort();
      return 0;
    }
    if (file.position > file.bytes.size()) std::abort();
    if (file.position == before) std::abort();  // a read that takes nothing would loop forever
  }
  return 0;
}
