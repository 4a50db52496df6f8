/*
 * Finds host files for DOS-style names by walking the path one part at a time, and reads, writes
 * and deletes them. Failed C file calls are carried as errno values and leave as RunError with a
 * DOS text. FileTable numbers its files upwards from 1 without reusing a number. An entry open for
 * reading works on a copy taken at opening, while one open for writing collects lines in memory
 * until Close, CloseAll or the destructor flushes it.
 */
#include "platform/dos_files.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "text/run_error.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Bytes no DOS name may hold. The colon is here too: there are no drive letters on this PC's
// single disk, so "C:\X" names nothing rather than something unexpected.
bool IsForbiddenNameByte(unsigned char c) {
  if (c < 32) return true;
  return std::string_view("\"*?<>|:").find(static_cast<char>(c)) != std::string_view::npos;
}

std::vector<std::string> SplitName(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (IsSeparator(c)) {
      // Dropping empty parts folds leading and doubled separators: "\SRV\\A" gives SRV and A.
      // ResolveDosName looks at the first byte itself to tell whether the name starts at the root.
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);  // the last part, empty when the name ends in a separator
  return parts;
}

[[noreturn]] void Fail(const char* text) { throw RunError(text); }

[[noreturn]] void FailErrno(int errnoValue) { throw RunError(DosErrorText(errnoValue)); }

bool IsDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Looks at the entry itself and not at a link's target, so a link that points nowhere still counts
// as existing.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::optional<fs::path> FindEntryIgnoringCase(const fs::path& directory, const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A directory scan leaves out these two entries, so they are answered before it.
  if (name == "." || name == "..") return directory / name;
  if (Exists(directory / name)) return directory / name;
  std::error_code error;
  std::optional<fs::path> found;
  for (fs::directory_iterator entries(directory, error), end; !error && entries != end;
       entries.increment(error)) {
    std::string entryName = entries->path().filename().string();
    // Of several spellings, take the first in byte order so the choice never depends on the
    // order the directory happens to list them in.
    if (SameNameIgnoringCase(entryName, name) &&
        (!found || entryName < found->filename().string())) {
      found = entries->path();
    }
  }
  return found;
}

fs::path ResolveDosName(const fs::path& directory, const std::string& name) {
  if (name.empty()) Fail(error_text::kBadFileName);
  for (char c : name) {
    if (IsForbiddenNameByte(static_cast<unsigned char>(c))) Fail(error_text::kBadFileName);
  }
  std::vector<std::string> parts = SplitName(name);
  // SplitName returns at least one part, so back() is valid here. A name made only of separators
  // also ends in an empty part and is refused.
  if (parts.back().empty()) Fail(error_text::kBadFileName);
  for (const std::string& part : parts) {
    if (part.size() > 255) Fail(error_text::kBadFileName);
  }
  fs::path at = IsSeparator(name.front()) ? fs::path("/") : directory;
  // Only the parts before the last are walked, and each must be a directory. For "SUB\LOG.TXT" the
  // loop runs once, for SUB.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::optional<fs::path> next = FindEntryIgnoringCase(at, parts[i]);
    if (!next || !IsDirectory(*next)) Fail(error_text::kPathNotFound);
    at = *next;
  }
  std::optional<fs::path> last = FindEntryIgnoringCase(at, parts.back());
  // A missing last part is no error, so OpenWrite can create the file. Callers that need an
  // existing file must test for it themselves.
  return last ? *last : at / parts.back();
}

const char* DosErrorText(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
      return error_text::kFileNotFound;
    case ENOTDIR:
      return error_text::kPathNotFound;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return error_text::kBadFileName;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return error_text::kDiskFull;
    default:
      return error_text::kAccessError;
  }
}

std::string ReadWholeFile(const fs::path& directory, const std::string& name) {
  fs::path path = ResolveDosName(directory, name);
  if (!Exists(path)) Fail(error_text::kFileNotFound);
  // Some hosts let fopen open a directory for reading and fail only at the first read, so
  // directories are refused beforehand.
  if (IsDirectory(path)) Fail(error_text::kAccessError);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) FailErrno(errno);
  std::string bytes;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  // errno is taken before fclose, which may overwrite it.
  int readError = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (readError) FailErrno(readError);
  return bytes;
}

void DeleteDosFile(const fs::path& directory, const std::string& name) {
  fs::path path = ResolveDosName(directory, name);
  if (!Exists(path)) Fail(error_text::kFileNotFound);
  // On POSIX hosts std::remove also deletes an empty directory, so this test must come first.
  if (IsDirectory(path)) Fail(error_text::kAccessError);
  if (std::remove(path.c_str()) != 0) FailErrno(errno);
}

FileTable::FileTable(fs::path directory) : directory_(std::move(directory)) {}

FileTable::~FileTable() {
  // An exception leaving a destructor would end the program, so a failed flush stops here.
  try {
    CloseAll();
  } catch (const RunError&) {
    // Nobody is left to tell; the data that could be written has been.
  }
}

int FileTable::OpenRead(const std::string& name) {
  OpenFile file;
  // The file is read before a number is taken, so a failed open uses up no number and leaves no
  // entry.
  file.input.bytes = ReadWholeFile(directory_, name);
  int number = nextNumber_++;
  files_.emplace(number, std::move(file));
  return number;
}

int FileTable::OpenWrite(const std::string& name) {
  fs::path path = ResolveDosName(directory_, name);
  if (IsDirectory(path)) Fail(error_text::kAccessError);
  OpenFile file;
  file.writing = true;
  file.output = std::fopen(path.c_str(), "wb");
  // Opening for writing creates a missing file, so ENOENT points to the path and not to the file.
  // Passing ENOTDIR on gives "Path not found" in place of "File not found".
  if (!file.output) FailErrno(errno == ENOENT ? ENOTDIR : errno);
  int number = nextNumber_++;
  files_.emplace(number, std::move(file));
  return number;
}

// Map entries stay in place when others are added or erased, so the reference holds until this
// number is closed.
FileTable::OpenFile& FileTable::Find(int number) {
  auto it = files_.find(number);
  if (it == files_.end()) Fail("Bad file number");
  return it->second;
}

TextFileBuffer& FileTable::Reader(int number) {
  OpenFile& file = Find(number);
  if (file.writing) Fail("Bad file mode");
  return file.input;
}

void FileTable::WriteLine(int number, const Text& text) {
  OpenFile& file = Find(number);
  if (!file.writing) Fail("Bad file mode");
  file.pending += FormatLine(text);
}

void FileTable::Flush(OpenFile& file) {
  if (!file.output) return;
  std::FILE* output = file.output;
  // The handle is taken out of the entry first, so a repeated Flush returns at once and cannot
  // close it twice. After an error the remaining steps still run, so the handle is closed, and the
  // first error is the one raised.
  file.output = nullptr;
  int error = 0;
  if (!file.pending.empty() &&
      std::fwrite(file.pending.data(), 1, file.pending.size(), output) != file.pending.size()) {
    error = errno;
  }
  if (std::fflush(output) != 0 && !error) error = errno;
  if (std::fclose(output) != 0 && !error) error = errno;
  file.pending.clear();
  if (error) FailErrno(error);
}

void FileTable::Close(int number) {
  auto it = files_.find(number);
  if (it == files_.end()) Fail("Bad file number");
  // The entry leaves the table before the flush, so the number is gone even when the flush raises.
  OpenFile file = std::move(it->second);
  files_.erase(it);
  Flush(file);
}

void FileTable::CloseAll() {
  std::map<int, OpenFile> closing;
  // The table is emptied first, and each file has its own try, so one failure neither keeps the
  // others open nor leaves old numbers behind.
  closing.swap(files_);
  std::string firstError;
  for (auto& [number, file] : closing) {
    try {
      Flush(file);
    } catch (const RunError& error) {
      if (firstError.empty()) firstError = error.what();
    }
  }
  if (!firstError.empty()) throw RunError(firstError);
}

}  // namespace brenvix
