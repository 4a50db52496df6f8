#pragma once
// A PC as the serial driver's register-sequence tests see it: scripted reads (port, value) taken
// strictly in order, registers that remember what was written once the script is used up, a
// vector table, a scripted FOSSIL, and one log of every call so that tests compare sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "serial/comdriver.h"
#include "serial/hardware.h"

namespace brenvix::testing {

// The routine that held every vector before the driver came.
inline void FirmwareRoutine(void*) {}

inline std::string Hex(unsigned value, int width = 2) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

class FakeHardware : public Hardware {
 public:
  // Register values read once the script is used up; Out stores into them.
  std::map<uint16_t, uint8_t> registers;
  // AX answers of int 14h in order; once used up, by function from fossilResting (else AX stays).
  std::deque<uint16_t> fossilAnswers;
  std::map<uint8_t, uint16_t> fossilResting;
  std::map<uint8_t, InterruptVector> vectors;
  std::vector<std::string> log;
  std::vector<std::string> faults;  // reads that did not follow the script
  bool logging = true;
  // Called after every In, as if the rest of the PC went on meanwhile (say, an interrupt came).
  std::function<void(uint16_t port)> afterRead;

  void Script(std::vector<std::pair<uint16_t, uint8_t>> reads) {
    for (auto& read : reads) script_.push_back(read);
  }
  bool ScriptUsedUp() const { return script_.empty(); }
  void ClearLog() { log.clear(); }
  // Only the writes, in order, as "out PORT VALUE".
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (const auto& entry : log) {
      if (entry.rfind("out ", 0) == 0) writes.push_back(entry);
    }
    return writes;
  }
  bool DriverInstalledAt(uint8_t number) const {
    auto found = vectors.find(number);
    return found != vectors.end() && found->second.routine == &ComInterruptHandler;
  }
  // The processor takes an interrupt through vector `number`.
  void Interrupt(uint8_t number) {
    InterruptVector vector = GetVectorQuietly(number);
    ASSERT_EQ(vector.routine, &ComInterruptHandler) << "no driver handler at " << Hex(number);
    vector.routine(vector.context);
  }
  // One byte arrives at the UART at `base` and raises its interrupt through `number`.
  void Receive(uint16_t base, uint8_t number, uint8_t byte) {
    ASSERT_TRUE(ScriptUsedUp());
    Script({{base, byte}});
    Interrupt(number);
  }

  uint8_t In(uint16_t port) override {
    uint8_t value = 0;
    if (!script_.empty()) {
      if (script_.front().first != port) {
        faults.push_back("read " + Hex(port, 3) + " while the script expects " +
                         Hex(script_.front().first, 3));
      }
      value = script_.front().second;
      script_.pop_front();
    } else {
      value = registers[port];
    }
    Note("in " + Hex(port, 3) + "=" + Hex(value));
    if (afterRead) afterRead(port);
    return value;
  }
  void Out(uint16_t port, uint8_t value) override {
    registers[port] = value;
    Note("out " + Hex(port, 3) + " " + Hex(value));
  }
  void DisableInterrupts() override { Note("cli"); }
  void EnableInterrupts() override { Note("sti"); }
  InterruptVector GetVector(uint8_t number) override {
    Note("getvec " + Hex(number));
    return GetVectorQuietly(number);
  }
  void SetVector(uint8_t number, InterruptVector vector) override {
    vectors[number] = vector;
    Note("setvec " + Hex(number) + " " + NameOf(vector));
  }
  void Int14(FossilRegisters& r) override {
    Note("int14 ax=" + Hex(r.ax, 4) + " bx=" + Hex(r.bx, 4) + " dx=" + Hex(r.dx, 4));
    if (!fossilAnswers.empty()) {
      r.ax = fossilAnswers.front();
      fossilAnswers.pop_front();
    } else if (auto found = fossilResting.find(static_cast<uint8_t>(r.ax >> 8));
               found != fossilResting.end()) {
      r.ax = found->second;
    }
  }
  // A scripted PC moves only when the script does: a rest returns at once (counted as a change),
  // the driver looks again, and its reads follow the script as they always did. A test bumps
  // `changes` where something happens (say, in afterRead) and sees in restsFoundChange whether
  // each rest was given a count from before it, so that a real PC would not have slept through.
  uint64_t ChangeCount() override { return changes; }
  void WaitForChange(uint64_t seen) override {
    restsFoundChange.push_back(seen != changes);
    ++changes;
    if (onRest) onRest();
  }
  uint64_t changes = 0;
  std::vector<bool> restsFoundChange;
  std::function<void()> onRest;

 private:
  InterruptVector GetVectorQuietly(uint8_t number) {
    auto found = vectors.find(number);
    if (found != vectors.end()) return found->second;
    return InterruptVector{&FirmwareRoutine, nullptr};
  }
  static std::string NameOf(const InterruptVector& vector) {
    if (vector.routine == &ComInterruptHandler) return "driver";
    if (vector.routine == &FirmwareRoutine) return "firmware";
    return "other";
  }
  void Note(std::string entry) {
    if (logging) log.push_back(std::move(entry));
  }

  std::deque<std::pair<uint16_t, uint8_t>> script_;
};

// A driver wired to a fake PC, counting its carrier-loss raises.
struct DriverOnFake {
  FakeHardware hw;
  ComDriver com;
  int raises = 0;
  DriverOnFake() {
    com.hardware = &hw;
    com.eventRaise = [this] { ++raises; };
  }
};

}  // namespace brenvix::testing
