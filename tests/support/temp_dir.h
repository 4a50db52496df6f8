#pragma once
// A fresh directory of its own under the system's temporary folder, removed with everything in it
// when the test is done.
#include <filesystem>
#include <string>

namespace brenvix::testing {

class TempDir {
 public:
  // `label` goes into the directory's name, to tell whose a left-over directory was.
  explicit TempDir(const std::string& label = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Files by their name relative to the directory; Write makes the folders on the way.
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Has(const std::string& name) const;
  // Empties the directory, for one that serves run after run (a fuzz target's node).
  void Clear() const;

 private:
  std::filesystem::path path_;
};

}  // namespace brenvix::testing
