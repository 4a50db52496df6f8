#pragma once
// The screen of a program launched for a remote caller, as an 80x25 terminal draws what the
// program sends (libvterm), in the PC's cells so that the spy's console can show it.
#include <memory>
#include <string>

#include "pc/video.h"

namespace brenvix {

class ProgramScreen {
 public:
  ProgramScreen();
  ~ProgramScreen();
  ProgramScreen(const ProgramScreen&) = delete;
  ProgramScreen& operator=(const ProgramScreen&) = delete;

  // A blank screen, as a new program finds it.
  void Reset();
  // The program's bytes as it sent them: CP437 text with ANSI sequences.
  void Feed(const std::string& bytes);
  ScreenImage Image() const;

  struct Terminal;

 private:
  std::unique_ptr<Terminal> terminal_;
};

}  // namespace brenvix
