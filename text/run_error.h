#pragma once
// The one error a failing step raises: it carries the exact text the sysop is shown.
#include <stdexcept>
#include <string>

namespace brenvix {

class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& text) : std::runtime_error(text) {}
};

namespace error_text {
inline constexpr const char* kFileNotFound = "File not found";
inline constexpr const char* kPathNotFound = "Path not found";
inline constexpr const char* kBadFileName = "Bad file name";
inline constexpr const char* kInputPastEnd = "Input past end of file";
inline constexpr const char* kAccessError = "Path/File access error";
inline constexpr const char* kDiskFull = "Disk full";
inline constexpr const char* kOverflow = "Overflow";
inline constexpr const char* kTypeMismatch = "Type mismatch";
inline constexpr const char* kOutOfStringSpace = "Out of string space";
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kIllegalFunctionCall = "Illegal function call";
}  // namespace error_text

}  // namespace brenvix
