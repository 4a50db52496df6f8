#pragma once
// The AT's two 8259A interrupt controllers: the primary at 20h/21h (lines 0-7) and the secondary
// at A0h/A1h (lines 8-15), cascaded on line 2 of the primary. Edge-triggered as on a PC: a rising
// request latches, and is delivered once the line is unmasked and nothing of equal or higher
// priority is in service on its controller.
#include <cstdint>
#include <mutex>
#include <optional>

namespace brenvix {

class Pic8259Pair {
 public:
  Pic8259Pair();

  // Bus side: command and mask ports of both controllers.
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);
  static bool Decodes(uint16_t port);

  // A device's request line 0-15 (line 2 is the cascade and takes no device).
  void SetRequest(int line, bool level);
  // The processor's INTR input: some request would be acknowledged now.
  bool Deliverable() const;
  // The interrupt acknowledge: the vector of the best request, now in service; none when the
  // request went away in the meantime.
  std::optional<uint8_t> Acknowledge();

 private:
  struct Controller {
    uint8_t irr = 0;         // latched requests
    uint8_t isr = 0;         // in service
    uint8_t imr = 0;         // masked lines
    uint8_t level = 0;       // request inputs as they are now, to see rising edges
    uint8_t vectorBase = 0;  // ICW2
    bool readIsr = false;    // OCW3: the command port reads ISR instead of IRR
    int initStep = 0;        // ICW2-ICW4 still expected on the data port
    bool expectIcw4 = false;
    bool single = false;  // ICW1 said no cascade: no ICW3 follows
  };
  static int BestRequest(const Controller& c, uint8_t requests);
  bool SecondaryRequesting() const;
  int PrimaryBest() const;
  static void WriteCommand(Controller& c, uint8_t value);
  static void WriteData(Controller& c, uint8_t value);

  mutable std::mutex mutex_;
  Controller primary_;
  Controller secondary_;
};

}  // namespace brenvix
