#include "sysop/preview.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp_dir.h"

namespace brenvix {
namespace {
namespace fs = std::filesystem;

class Preview : public ::testing::Test {
 protected:
  struct Size {
    uint32_t width = 0, height = 0;
  };
  // The picture's size from the PNG's header chunk, which follows its 8-byte signature.
  static Size PngSize(const fs::path& png) {
    std::ifstream in(png, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
      return {};
    }
    auto word = [&](std::size_t at) {
      uint32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
      return value;
    };
    return {word(16), word(20)};
  }
  static void ExpectWholeScreen(const fs::path& png) {
    Size size = PngSize(png);
    EXPECT_TRUE(size.width == 80 * 8 || size.width == 80 * 9) << size.width;
    EXPECT_EQ(size.height, 25u * 16);
  }

  const brenvix::testing::TempDir temp_{"preview-test"};
  const fs::path& dir_ = temp_.path();
};

TEST_F(Preview, EveryDemoScreenMakesAWholeScreenPicture) {
  for (const char* name : {"screen1.ans", "scr1.ans", "scr2.ans", "scr3.ans"}) {
    fs::path png = dir_ / (std::string(name) + ".png");
    ASSERT_EQ(PreviewAnsi(fs::path(BRENVIX_SOURCE_DIR) / "demo" / "node" / name, png), 0) << name;
    ExpectWholeScreen(png);
  }
}

TEST_F(Preview, AShortFileStillFillsTheScreenAndA1AEndsIt) {
  // Below the 1A there are rows the PC never shows; they must not stretch the picture.
  std::string bytes = "\x1b[1;33mHello\r\n\x1a";
  for (int row = 0; row < 60; ++row) bytes += "row\r\n";
  std::ofstream(dir_ / "short.ans", std::ios::binary) << bytes;
  ASSERT_EQ(PreviewAnsi(dir_ / "short.ans", dir_ / "short.png"), 0);
  ExpectWholeScreen(dir_ / "short.png");
}

TEST_F(Preview, AMissingFileWritesNoPicture) {
  EXPECT_EQ(PreviewAnsi(dir_ / "none.ans", dir_ / "none.png"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "none.png"));
}

TEST_F(Preview, AScreenImageMakesAWholeScreenPicture) {
  ScreenImage screen;
  // Every byte once, the control bytes included, in every colour pair and both blink states.
  for (int i = 0; i < 256; ++i) {
    Cell& cell = screen.cells[i / kScreenColumns][i % kScreenColumns];
    cell.ch = static_cast<uint8_t>(i);
    cell.foreground = static_cast<uint8_t>(i % 16);
    cell.background = static_cast<uint8_t>(i / 16 % 8);
    cell.blink = i % 2 == 1;
  }
  screen.cells[24][79].ch = '#';
  ASSERT_EQ(PreviewScreen(screen, dir_ / "screen.png"), 0);
  ExpectWholeScreen(dir_ / "screen.png");
}

TEST_F(Preview, ScreenTextKeepsEachCellInItsPlace) {
  // The PC's colour numbers become ANSI's: PC red 4 is ANSI 31, PC blue 1 is ANSI 34.
  ScreenImage screen;
  screen.cells[0][0] = Cell{'R', 12, 1, true};
  screen.cells[0][1] = Cell{'\x1b', 7, 0, false};
  screen.cells[3][5] = Cell{'\n', 7, 0, false};
  screen.cells[24][79] = Cell{'Z', 14, 0, false};
  std::string ansi = ScreenImageToAnsi(screen);
  EXPECT_EQ(ansi.rfind("\x1b[1;1f\x1b[0;1;5;31;44mR", 0), 0u);
  EXPECT_EQ(ansi.substr(ansi.size() - 13), "\x1b[0;1;33;40mZ");
  // Without its escape sequences the text is the 2000 cells, and no cell's byte is one the
  // picture reader would take as a control.
  std::string drawn;
  int rowsPlaced = 0;
  for (std::size_t at = 0; at < ansi.size();) {
    if (ansi[at] == '\x1b' && at + 1 < ansi.size() && ansi[at + 1] == '[') {
      std::size_t end = ansi.find_first_not_of("0123456789;", at + 2);
      ASSERT_NE(end, std::string::npos);
      if (ansi[end] == 'f') {
        ++rowsPlaced;
        EXPECT_EQ(ansi.substr(at + 2, end - at - 2), std::to_string(rowsPlaced) + ";1");
        EXPECT_EQ(drawn.size(), static_cast<std::size_t>((rowsPlaced - 1) * kScreenColumns));
      }
      at = end + 1;
    } else {
      drawn += ansi[at++];
    }
  }
  EXPECT_EQ(rowsPlaced, kScreenRows);
  ASSERT_EQ(drawn.size(), static_cast<std::size_t>(kScreenRows * kScreenColumns));
  EXPECT_EQ(drawn.find_first_of(std::string("\t\n\r\x1a\x1b", 5)), std::string::npos);
  EXPECT_EQ(drawn[0], 'R');
  EXPECT_EQ(drawn[1], '\x11');  // the left arrow's nearest glyph, the left pointer
  EXPECT_EQ(drawn[3 * kScreenColumns + 5], '\x08');
  EXPECT_EQ(drawn.back(), 'Z');
}

}  // namespace
}  // namespace brenvix
