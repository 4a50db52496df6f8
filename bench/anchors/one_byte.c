/* The start-up anchor: writes one byte to the socket it is given as fd 3, and ends. */
#include <unistd.h>

int main(void) { return write(3, "x", 1) == 1 ? 0 : 1; }
