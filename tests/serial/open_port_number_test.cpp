// Which COM port the driver has open: what the host asks to know which line a launched program
// is given.
#include <gtest/gtest.h>

#include "serial/comdriver.h"
#include "tests/serial/fake_hardware.h"

namespace brenvix::testing {
namespace {

// The cases vary only port, IRQ and FOSSIL choice; data bits, parity and flow control stay fixed.
// The IRQ goes in as a local variable, so callers can pass literals.
uint16_t Open(ComDriver& com, int16_t port, uint16_t irq, uint16_t useFossil) {
  uint16_t irqWord = irq;
  return ComOpen(com, port, irqWord, 8, kComParityNone, 0, kComFlowBoth, useFossil);
}

TEST(ComOpenPortNumber, NamesTheDirectlyOpenComPortAndNothingElse) {
  struct Case {
    const char* what;
    int16_t port;
    uint16_t irq;
    uint16_t useFossil;
    int expected;
  } cases[] = {
      {"COM1", 1, 0, 0, 1},
      {"COM2", 2, 0, 0, 2},
      {"COM3 on another line", 3, 5, 0, 3},
      {"COM4", 4, 0, 0, 4},
      {"COM3 by its base address", 0x3E8, 4, 0, 3},
      {"a UART at no COM port's address", 0x280, 5, 0, 0},
      {"COM1 through the FOSSIL", 1, 0, 1, 0},
      {"local", 0, 0, 0, 0},
  };
  // Each case gets its own driver, so no port left open by one case can answer for the next.
  for (const Case& c : cases) {
    DriverOnFake d;
    // Set for every case, so the direct opens must name their port even with this answer in place.
    d.hw.fossilResting = {{0x04, 0x1954}};
    Open(d.com, c.port, c.irq, c.useFossil);
    EXPECT_EQ(ComOpenPortNumber(d.com), c.expected) << c.what;
  }
}

TEST(ComOpenPortNumber, IsNoneBeforeTheOpenAndAfterTheClose) {
  DriverOnFake d;
  EXPECT_EQ(ComOpenPortNumber(d.com), 0);
  Open(d.com, 2, 0, 0);
  EXPECT_EQ(ComOpenPortNumber(d.com), 2);
  ComClose(d.com);
  EXPECT_EQ(ComOpenPortNumber(d.com), 0);
  Open(d.com, 4, 0, 0);
  // No ComClose comes between: opening port 0 must by itself drop COM4.
  Open(d.com, 0, 0, 0);
  EXPECT_EQ(ComOpenPortNumber(d.com), 0) << "going local closes the port";
}

}  // namespace
}  // namespace brenvix::testing
