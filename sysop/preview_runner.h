#pragma once
// Screen pictures without the picture libraries in the door: brenvix-preview, a program of its
// own beside brenvix, draws them.
#include <filesystem>

namespace brenvix {

// preview FILE [-o OUT]
struct PreviewOptions {
  std::filesystem::path file;
  std::filesystem::path out;  // FILE with .png unless -o says otherwise
};

// Draws FILE.ans into a PNG at out through brenvix-preview; its exit status (1 when it cannot be
// started or did not end normally).
int RunPreview(const std::filesystem::path& file, const std::filesystem::path& out);

}  // namespace brenvix
