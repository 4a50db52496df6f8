// brenvix-spy: `brenvix spy NODE-DIR` runs this, with the node directory as its one argument.
#include <iostream>

#include "sysop/spy_view.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: brenvix-spy NODE-DIR\n";
    return 2;
  }
  return brenvix::WatchNode(argv[1]);
}
