/* The waiting anchor: a door that writes one byte to its caller on fd 3, then blocks in poll()
   until the caller sends something or goes. */
#include <poll.h>
#include <unistd.h>

int main(void) {
  if (write(3, "x", 1) != 1) return 1;
  struct pollfd in = {3, POLLIN, 0};
  return poll(&in, 1, -1) < 0;
}
