#include "door/dosbox_setup.h"

#include <sstream>

namespace brenvix {
namespace fs = std::filesystem;

namespace {

// Everything a door needs and nothing that would wake the host: no sound device, no MIDI, no
// mouse, no joystick, a plain VGA text machine.
constexpr const char* kQuietMachine =
    "[sdl]\n"
    "fullscreen=false\n"
    "autolock=false\n"
    "waitonerror=false\n"
    "[dosbox]\n"
    "machine=svga_s3\n"
    "memsize=16\n"
    "[render]\n"
    "frameskip=10\n"
    "[mixer]\n"
    "nosound=true\n"
    "[midi]\n"
    "mpu401=none\n"
    "mididevice=none\n"
    "[sblaster]\n"
    "sbtype=none\n"
    "[gus]\n"
    "gus=false\n"
    "[speaker]\n"
    "pcspeaker=false\n"
    "tandy=off\n"
    "disney=false\n"
    "[joystick]\n"
    "joysticktype=none\n"
    "[dos]\n"
    "xms=true\n"
    "ems=true\n"
    "umb=true\n"
    "keyboardlayout=none\n"
    "[ipx]\n"
    "ipx=false\n";

// COM1 as a nullmodem client of dosdoor's port. transparent: no handshake bytes on the caller's
// line; txdelay:1 passes a door's bytes on after 1 ms instead of 12 (echo 1.6 ms instead of 13).
std::string SerialLine(DosSerial serial, uint16_t port) {
  std::string line =
      "serial1=nullmodem server:127.0.0.1 port:" + std::to_string(port) + " transparent:1";
  if (serial == DosSerial::kUart) line += " usedtr:1";  // DCD set, connects when DTR rises
  return line + " txdelay:1\n";
}

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

}  // namespace

std::string DosBoxConfig(const DosBoxSetup& setup) {
  std::ostringstream text;
  text << kQuietMachine;
  text << "[cpu]\ncore=normal\ncputype=auto\ncycles=fixed " << setup.cycles << "\n";
  // The drives come first, so that the sysop's own autoexec lines (a FOSSIL driver) find C:.
  text << "[autoexec]\n"
       << "@echo off\n"
       << "mount c \"" << setup.drive.string() << "\"\n"
       << "mount " << static_cast<char>(kHelperDrive + 'a' - 'A') << " \""
       << setup.helperDir.string() << "\"\n"
       << "c:\n";
  if (!setup.extraConfig.empty()) {
    text << setup.extraConfig;
    if (setup.extraConfig.back() != '\n') text << "\n";
  }
  // COM1 and the door's own lines come last, so that nothing in the sysop's lines replaces them.
  text << "[serial]\n" << SerialLine(setup.serial, setup.port);
  text << "serial2=disabled\nserial3=disabled\nserial4=disabled\n";
  text << "[autoexec]\n";
  const std::string helpers = std::string(1, kHelperDrive) + ":\\";
  if (setup.serial == DosSerial::kUart) text << helpers << kLineUpName << "\n";
  text << "call " << Joined(setup.command) << "\n";
  text << helpers << kDrainName << "\n";
  text << "exit\n";
  return text.str();
}

// mov dx,3FCh; mov al,3; out dx,al       MCR: DTR and RTS up
// mov dx,3FDh; w: in al,dx; test al,1; jz w   until LSR says a byte is there
// mov dx,3F8h; in al,dx; int 20h         take it, and end
std::string LineUpProgram() {
  static const unsigned char kCode[] = {0xBA, 0xFC, 0x03, 0xB0, 0x03, 0xEE, 0xBA, 0xFD, 0x03, 0xEC,
                                        0xA8, 0x01, 0x74, 0xFB, 0xBA, 0xF8, 0x03, 0xEC, 0xCD, 0x20};
  return std::string(reinterpret_cast<const char*>(kCode), sizeof kCode);
}

// mov dx,3FDh; w: in al,dx; test al,40h; jz w     until the transmitter is empty
// xor ax,ax; mov es,ax; mov bx,[es:46Ch]          the BIOS tick count
// t: mov ax,[es:46Ch]; sub ax,bx; cmp ax,2; jb t  two ticks more (55-110 ms), for DOSBox's
// int 20h                                         gather buffer to reach the line
std::string DrainProgram() {
  static const unsigned char kCode[] = {0xBA, 0xFD, 0x03, 0xEC, 0xA8, 0x40, 0x74, 0xFB, 0x31, 0xC0,
                                        0x8E, 0xC0, 0x26, 0x8B, 0x1E, 0x6C, 0x04, 0x26, 0xA1, 0x6C,
                                        0x04, 0x29, 0xD8, 0x83, 0xF8, 0x02, 0x72, 0xF5, 0xCD, 0x20};
  return std::string(reinterpret_cast<const char*>(kCode), sizeof kCode);
}

std::string UnsafeForAutoexec(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return "a control character";
    if (c == '"') return "a double quote";
    if (c == '%') return "a %";
  }
  return "";
}

}  // namespace brenvix
