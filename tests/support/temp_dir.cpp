/*
 * Creates a uniquely named directory, resolves file names against it, and deletes the tree on
 * destruction.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brenvix::testing {

TempDir::TempDir(const std::string& label) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("brenvix-" + label + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool TempDir::Has(const std::string& name) const { return std::filesystem::exists(path_ / name); }

// Removes only the entries; the directory itself stays, so path() remains valid.
void TempDir::Clear() const {
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    std::filesystem::remove_all(entry.path());
  }
}

}  // namespace brenvix::testing
