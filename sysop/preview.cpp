#include "sysop/preview.h"

#include <ansilove.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

namespace brenvix {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kEndOfFile = '\x1a';
// The PC numbers blue 1 and red 4; ANSI numbers red 1 and blue 4.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The picture reader takes these bytes as controls, not as the glyphs the PC shows for them:
// draw the nearest glyph it does show instead.
uint8_t DrawableGlyph(uint8_t ch) {
  switch (ch) {
    case 0x09:
      return 'o';  // white circle
    case 0x0A:
      return 0x08;  // inverse circle -> inverse bullet
    case 0x0D:
      return 0x0E;  // note -> double note
    case 0x1A:
      return 0x10;  // right arrow -> right pointer
    case 0x1B:
      return 0x11;  // left arrow -> left pointer
    default:
      return ch;
  }
}

std::string Rendition(const Cell& cell) {
  std::string s = std::string(1, kEsc) + "[0;";
  if (cell.foreground >= 8) s += "1;";
  if (cell.blink) s += "5;";
  s += std::to_string(30 + kAnsiOfPc[cell.foreground % 8]) + ";" +
       std::to_string(40 + kAnsiOfPc[cell.background % 8]) + "m";
  return s;
}

// Renders the ANSI bytes through a scratch file, since the library reads only from files.
int DrawAnsi(const std::string& bytes, const std::filesystem::path& png) {
  std::error_code noTemp;
  std::filesystem::path folder = std::filesystem::temp_directory_path(noTemp);  // TMPDIR first
  if (noTemp) folder = "/tmp";
  std::string pattern = (folder / "brenvix-preview-XXXXXX").string();
  char* scratch = pattern.data();
  int fd = mkstemp(scratch);
  if (fd < 0) {
    std::cerr << "preview: cannot make a scratch file\n";
    return 1;
  }
  bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  int status = 1;
  ansilove_ctx ctx;
  ansilove_options options;
  if (written && ansilove_init(&ctx, &options) == 0) {
    options.font = ANSILOVE_FONT_CP437;
    options.bits = 9;  // the VGA's 9-dot cells, line graphics carried into the ninth dot
    options.columns = kScreenColumns;
    if (ansilove_loadfile(&ctx, scratch) == 0 && ansilove_ansi(&ctx, &options) == 0 &&
        ansilove_savefile(&ctx, png.c_str()) == 0) {
      status = 0;
    } else {
      std::cerr << "preview: " << ansilove_error(&ctx) << "\n";
    }
    ansilove_clean(&ctx);
  } else {
    std::cerr << "preview: cannot write a scratch file\n";
  }
  unlink(scratch);
  return status;
}

}  // namespace

std::string ScreenImageToAnsi(const ScreenImage& screen) {
  std::string out;
  for (int row = 1; row <= kScreenRows; ++row) {
    out += std::string(1, kEsc) + "[" + std::to_string(row) + ";1f";
    std::string last;
    for (const Cell& cell : screen.cells[row - 1]) {
      std::string rendition = Rendition(cell);
      if (rendition != last) out += rendition;
      last = rendition;
      out += static_cast<char>(DrawableGlyph(cell.ch));
    }
  }
  return out;
}

int PreviewAnsi(const std::filesystem::path& ansFile, const std::filesystem::path& png) {
  std::ifstream in(ansFile, std::ios::binary);
  if (!in) {
    std::cerr << "preview: cannot read " << ansFile.string() << "\n";
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 1A ends a text file for the PC; what follows (a SAUCE record, say) is not shown.
  bytes = bytes.substr(0, bytes.find(kEndOfFile));
  // One blank cell on row 25 makes the picture a whole screen tall.
  bytes += std::string(1, kEsc) + "[0m" + std::string(1, kEsc) + "[25;1f ";
  return DrawAnsi(bytes, png);
}

int PreviewScreen(const ScreenImage& screen, const std::filesystem::path& png) {
  return DrawAnsi(ScreenImageToAnsi(screen), png);
}

}  // namespace brenvix
