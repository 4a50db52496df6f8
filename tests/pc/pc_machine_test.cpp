/*
 * Exercises the machine mostly through port reads and writes, from a byte arriving at COM1 to the
 * handler in the vector table. On its way a request passes the UART's receive enable, OUT2, the
 * controller's mask and the interrupt gate, and the tests close these in turn to see it held back.
 * The handler runs on the thread that brings the byte when nothing is in the way, so tests with a
 * separate line thread join it before reading the handler's plain fields.
 */
#include "pc/pc_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hw/i8259.h"
#include "hw/ns8250.h"
#include "tests/support/recording_line.h"

namespace brenvix {
namespace {

using namespace std::chrono_literals;

constexpr auto kLongWait = std::chrono::microseconds(10s);
constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kCom1Vector = 0x0C;

// A receive handler as a driver writes one: end of interrupt, then take the byte.
struct Handler {
  PcMachine* machine = nullptr;
  // Atomic because the main thread reads it while a line thread may be running the handler.
  std::atomic<int> calls{0};
  std::atomic<bool> sawInterruptsDisabled{true};
  std::thread::id thread;
  std::string bytes;

  static void Run(void* context) {
    auto& h = *static_cast<Handler*>(context);
    // The end of interrupt goes out before the byte is read, so the controller can already pass a
    // new request while this handler runs; disabled interrupts are what keeps a second call from
    // nesting.
    h.machine->Out(i8259::kPrimaryCommand, i8259::kNonSpecificEoi);
    h.bytes += static_cast<char>(h.machine->In(kCom1 + ns8250::kData));
    h.thread = std::this_thread::get_id();
    if (!h.machine->InterruptsDisabled()) h.sawInterruptsDisabled = false;
    ++h.calls;
  }
};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Com(1).SetPacing(false);
    handler_.machine = &machine_;
  }
  // COM1 as a direct driver opens it: vector, OUT2, unmasked line 4, receive interrupt.
  void OpenCom1(bool unmask = true) {
    machine_.SetVector(kCom1Vector, {&Handler::Run, &handler_});
    machine_.Out(kCom1 + ns8250::kMcr, 0x0B);
    if (unmask) machine_.Out(i8259::kPrimaryMask, machine_.In(i8259::kPrimaryMask) & ~0x10);
    // Enabled last, so the vector and the mask are in place before a byte can raise a request.
    machine_.Out(kCom1 + ns8250::kIer, ns8250::kIerReceivedData);
  }
  // Declared before machine_, which is given its address, so that it is built first and outlives
  // it.
  WakeUp wake_;
  PcMachine machine_{{38400, 38400, 38400, 38400}, &wake_};
  Handler handler_;
};

TEST_F(MachineTest, BusDecodesFourUartsAndTheControllersAndFloatsElsewhere) {
  const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  // All four are written before any is read back, so two UARTs sharing a register would show.
  for (int i = 0; i < 4; ++i) machine_.Out(bases[i] + ns8250::kScratch, uint8_t(0x40 + i));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(machine_.In(bases[i] + ns8250::kScratch), 0x40 + i);
  machine_.Out(i8259::kSecondaryMask, 0x5A);
  EXPECT_EQ(machine_.In(i8259::kSecondaryMask), 0x5A);
  // 0x3F0 lies just below COM1's eight ports and 0x400 just above them. The zero written first
  // must leave no trace in the 0xFF read back.
  for (uint16_t port : {0x000, 0x22, 0x378, 0x3F0, 0x400, 0xFFFF}) {
    machine_.Out(port, 0);
    EXPECT_EQ(machine_.In(port), 0xFF) << port;
  }
}

TEST_F(MachineTest, PowerOnRatesGoIntoEachDivisorLatch) {
  PcMachine machine({2400, 9600, 19200, 300});
  EXPECT_EQ(machine.Com(1).Rate(), 2400u);
  EXPECT_EQ(machine.Com(2).Rate(), 9600u);
  EXPECT_EQ(machine.Com(3).Rate(), 19200u);
  EXPECT_EQ(machine.Com(4).Rate(), 300u);
}

TEST_F(MachineTest, VectorTableKeepsWhatIsSet) {
  EXPECT_EQ(machine_.GetVector(0x0C), InterruptVector{});
  int context = 0;
  machine_.SetVector(0x0C, {&Handler::Run, &context});
  machine_.SetVector(0x72, {&Handler::Run, nullptr});
  EXPECT_EQ(machine_.GetVector(0x0C), (InterruptVector{&Handler::Run, &context}));
  EXPECT_EQ(machine_.GetVector(0x72).context, nullptr);
  EXPECT_EQ(machine_.GetVector(0x0B), InterruptVector{});
}

TEST_F(MachineTest, ReceivedByteRunsTheHandlerOnTheLineThreadWithInterruptsDisabled) {
  OpenCom1();
  // Uses up any wake-up left from the set-up, so that the one found after the join comes from a
  // delivery.
  wake_.WaitFor(0us);
  std::thread::id lineThread;
  std::thread line([&] {
    lineThread = std::this_thread::get_id();
    for (char c : std::string("hello")) ASSERT_TRUE(machine_.Com(1).ReceiveByte(c, kLongWait));
  });
  line.join();
  EXPECT_EQ(handler_.bytes, "hello");
  EXPECT_EQ(handler_.thread, lineThread);
  EXPECT_TRUE(handler_.sawInterruptsDisabled);
  EXPECT_TRUE(wake_.WaitFor(0us)) << "a delivery wakes an idle main loop";
  EXPECT_FALSE(machine_.InterruptsDisabled());
}

TEST_F(MachineTest, DeliveryWaitsWhileInterruptsAreDisabled) {
  OpenCom1();
  machine_.DisableInterrupts();
  machine_.DisableInterrupts();  // already disabled: no second hold
  std::thread line([&] { ASSERT_TRUE(machine_.Com(1).ReceiveByte('k', kLongWait)); });
  // Gives the line thread at least ten seconds to reach the gate; without this wait, zero handler
  // calls would prove nothing.
  for (int i = 0; i < 10000 && machine_.DeliveriesWaiting() == 0; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(machine_.DeliveriesWaiting(), 1);
  EXPECT_EQ(handler_.calls, 0);
  machine_.EnableInterrupts();
  line.join();
  EXPECT_EQ(handler_.calls, 1);
  EXPECT_EQ(handler_.bytes, "k");
  machine_.EnableInterrupts();  // already enabled: nothing happens
  EXPECT_FALSE(machine_.InterruptsDisabled());
}

TEST_F(MachineTest, RequestPendingBehindTheMaskIsDeliveredWhenUnmasked) {
  OpenCom1(/*unmask=*/false);
  ASSERT_TRUE(machine_.Com(1).ReceiveByte('m', kLongWait));
  EXPECT_EQ(handler_.calls, 0);
  machine_.DisableInterrupts();
  machine_.Out(i8259::kPrimaryMask, machine_.In(i8259::kPrimaryMask) & ~0x10);
  EXPECT_EQ(handler_.calls, 0) << "unmasked, but interrupts are still disabled";
  machine_.EnableInterrupts();
  EXPECT_EQ(handler_.calls, 1);
  EXPECT_EQ(handler_.bytes, "m");
}

TEST_F(MachineTest, NoInterruptWithoutOut2OrWithTheReceiveInterruptOff) {
  OpenCom1();
  // 0x03 keeps DTR and RTS but drops OUT2, so the UART takes the byte while its request stops
  // short of the controller.
  machine_.Out(kCom1 + ns8250::kMcr, 0x03);
  ASSERT_TRUE(machine_.Com(1).ReceiveByte('a', kLongWait));
  EXPECT_EQ(handler_.calls, 0);
  machine_.Out(kCom1 + ns8250::kMcr, 0x0B);
  EXPECT_EQ(handler_.calls, 1) << "OUT2 on passes the waiting request through";

  machine_.Out(kCom1 + ns8250::kIer, 0);
  ASSERT_TRUE(machine_.Com(1).ReceiveByte('b', kLongWait));
  EXPECT_EQ(handler_.calls, 1);
  EXPECT_EQ(machine_.In(kCom1 + ns8250::kData), 'b');
}

TEST_F(MachineTest, UnhookedLineGetsTheBiosEndOfInterrupt) {
  OpenCom1();
  machine_.SetVector(kCom1Vector, {});
  ASSERT_TRUE(machine_.Com(1).ReceiveByte('x', kLongWait));
  machine_.Out(i8259::kPrimaryCommand, 0x0B);  // read ISR
  EXPECT_EQ(machine_.In(i8259::kPrimaryCommand), 0x00);
  EXPECT_EQ(machine_.In(kCom1 + ns8250::kData), 'x') << "the byte stays for whoever reads it";

  machine_.SetVector(kCom1Vector, {&Handler::Run, &handler_});
  ASSERT_TRUE(machine_.Com(1).ReceiveByte('y', kLongWait));
  EXPECT_EQ(handler_.bytes, "y") << "the controller is free for the next request";
}

TEST_F(MachineTest, CarrierAndCtsChangesWakeTheMainLoop) {
  wake_.WaitFor(0us);
  machine_.Com(2).SetCarrier(true);
  EXPECT_TRUE(wake_.WaitFor(0us));
  machine_.Com(3).SetCts(true);
  EXPECT_TRUE(wake_.WaitFor(0us));
  // A successful wait uses up the wake-up, so a third one with no new change finds nothing.
  EXPECT_FALSE(wake_.WaitFor(0us));
}

TEST_F(MachineTest, MainAndLineThreadsShareTheGateWithoutLosingAByte) {
  OpenCom1();
  constexpr int kBytes = 20000;
  std::thread line([&] {
    for (int i = 0; i < kBytes; ++i) ASSERT_TRUE(machine_.Com(1).ReceiveByte('a', kLongWait));
  });
  int seen = 0;
  // The gate is closed and opened over and over while bytes arrive, so a delivery may meet it in
  // either state.
  while (seen < kBytes) {
    machine_.DisableInterrupts();
    seen = handler_.calls;  // stable while the handler cannot run
    machine_.EnableInterrupts();
  }
  line.join();
  EXPECT_EQ(handler_.calls, kBytes);
  EXPECT_EQ(handler_.bytes.size(), size_t(kBytes));
}

}  // namespace
}  // namespace brenvix
