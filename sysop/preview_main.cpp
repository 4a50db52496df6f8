// brenvix-preview: draws an ANSI screen file to a PNG picture. A program of its own, so that the
// picture library and its image stack never load into a door process.
#include <iostream>

#include "sysop/preview.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: brenvix-preview FILE PICTURE\n";
    return 2;
  }
  return brenvix::PreviewAnsi(argv[1], argv[2]);
}
