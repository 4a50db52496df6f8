#pragma once
// Pictures of screens: an ANSI file, or the PC's own screen, drawn in the 80x25 PC font to a PNG.
#include <filesystem>
#include <string>

#include "pc/video.h"

namespace brenvix {

// Draws the file as the PC's `type` would show it, 25 rows tall (taller when the file draws
// below row 25). 0 when the PNG is written, else 1 with the reason on the standard error.
int PreviewAnsi(const std::filesystem::path& ansFile, const std::filesystem::path& png);
// Draws every cell of the screen image, colours and blink included; results as PreviewAnsi.
int PreviewScreen(const ScreenImage& screen, const std::filesystem::path& png);
// The ANSI text that draws the screen image cell by cell from row 1, column 1.
std::string ScreenImageToAnsi(const ScreenImage& screen);

}  // namespace brenvix
