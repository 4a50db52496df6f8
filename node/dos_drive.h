#pragma once
// What a DOS door needs of the host and of its drive, asked by the door that runs it and by the
// check of a node: DOSBox on the PATH, and the program a DOS command names on the drive.
#include <filesystem>
#include <optional>
#include <string>

namespace brenvix {

// The dosbox program on the PATH, or nothing.
std::optional<std::filesystem::path> FindDosBox();

// The host file a DOS program name stands for on the drive: backslashes separate, names match
// without regard to case, an optional "C:" in front; without an extension .COM, .EXE and .BAT
// are tried in that order, as DOS does. Nothing when there is none.
std::optional<std::filesystem::path> FindDosProgram(const std::filesystem::path& drive,
                                                    const std::string& name);

}  // namespace brenvix
