#pragma once
// What `brenvix dosdoor` hands DOSBox: the private configuration (the drive, COM1 a nullmodem
// client of dosdoor's loopback port, no sound, no mouse, no joystick, the autoexec that runs the
// door) and the two tiny DOS programs it puts on a drive of its own. Plain values in, text out.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brenvix {

// How COM1 looks to the door. DOSBox 0.74 gives carrier (DCD) only to a nullmodem that waits for
// DTR, and its int 14h refuses to send there; so a door chooses.
enum class DosSerial {
  kUart,  // DCD, CTS and DSR set: doors that drive the 8250 or a FOSSIL driver loaded in DOSBox
  kBios,  // CTS and DSR set, no DCD: programs that send through int 14h
};

struct DosDoorOptions {
  std::filesystem::path drive;  // mounted as C:; empty: the current directory (the node)
  int cycles = 3000;            // DOSBox's fixed cycles: 3000 cost 6% of a core, waiting
  DosSerial serial = DosSerial::kUart;
  std::filesystem::path extraConfig;  // the sysop's own lines, empty: none
  std::filesystem::path log;          // DOSBox's messages; empty: dosbox.log here
  std::vector<std::string> command;   // the DOS command and its arguments
};

// The drive letter of dosdoor's own helpers, out of the way of a door's C: and D:.
inline constexpr char kHelperDrive = 'Y';
// The helper that raises DTR so that the nullmodem connects, and waits for dosdoor's first byte.
inline constexpr const char* kLineUpName = "LINEUP.COM";
// The helper that waits until the UART has sent its last byte and DOSBox has passed it on.
inline constexpr const char* kDrainName = "DRAIN.COM";
// The first byte dosdoor sends once DOSBox has connected: LINEUP.COM reads it and lets the door
// start, so nothing the door writes is lost before the connection stands.
inline constexpr uint8_t kLineUpByte = 0x00;

struct DosBoxSetup {
  std::filesystem::path drive;      // C:
  std::filesystem::path helperDir;  // Y:, holding the helpers
  int cycles = 3000;
  DosSerial serial = DosSerial::kUart;
  uint16_t port = 0;        // dosdoor's loopback port
  std::string extraConfig;  // the sysop's lines, as read
  std::vector<std::string> command;
};

// The configuration file's text.
std::string DosBoxConfig(const DosBoxSetup& setup);

// The machine code of LINEUP.COM and DRAIN.COM.
std::string LineUpProgram();
std::string DrainProgram();

// Why a command word or a drive path cannot go into DOSBox's autoexec ("" when it can): a
// control byte would start a line of its own, a quote would end the mount's path, a % would be
// expanded by DOSBox's shell.
std::string UnsafeForAutoexec(const std::string& text);

}  // namespace brenvix
