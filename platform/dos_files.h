#pragma once
// DOS-like files in the node directory: names matched without regard to case, backslash and
// slash both separate, host errors turned into the DOS error texts. Reading takes the whole file
// at once; writing is buffered and reaches the disk when the file is closed.
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "text/fileitems.h"

namespace brenvix {

// ASCII-only case folding, the way DOS compares names.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

// The entry of `directory` whose name equals `name` without regard to case (the exact spelling
// wins when several do), or nothing.
std::optional<std::filesystem::path> FindEntryIgnoringCase(const std::filesystem::path& directory,
                                                           const std::string& name);

// Where a DOS name lands on the host. Relative names start in `directory`. Every directory on
// the way must exist ("Path not found"); the last part is the existing entry of that name
// without regard to case, or the name as written. Raises "Bad file name" for a name no DOS file
// system would hold (empty, control bytes, wildcards, a drive letter, a trailing separator).
std::filesystem::path ResolveDosName(const std::filesystem::path& directory,
                                     const std::string& name);

// The DOS error text for a host errno value of a failed file operation.
const char* DosErrorText(int errnoValue);

// The whole file; "File not found" when it is missing.
std::string ReadWholeFile(const std::filesystem::path& directory, const std::string& name);
// Removes one file; "File not found" when missing, "Path/File access error" when refused.
void DeleteDosFile(const std::filesystem::path& directory, const std::string& name);

// The files the program has open, by number.
class FileTable {
 public:
  explicit FileTable(std::filesystem::path directory);
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  int OpenRead(const std::string& name);
  int OpenWrite(const std::string& name);  // created, or emptied when it exists
  TextFileBuffer& Reader(int number);      // "Bad file mode" for a file open for writing
  void WriteLine(int number, const Text& text);
  void Close(int number);  // written data reaches the disk here ("Disk full")
  void CloseAll();         // every file closed; the first failure is raised afterwards

 private:
  struct OpenFile {
    bool writing = false;
    TextFileBuffer input;
    std::FILE* output = nullptr;
    std::string pending;
  };
  OpenFile& Find(int number);
  static void Flush(OpenFile& file);

  std::filesystem::path directory_;
  std::map<int, OpenFile> files_;
  int nextNumber_ = 1;
};

}  // namespace brenvix
