// Program images: what a program file on the simulated token holds, and the
// simulated programs they name.
//
// Image layout (256 bytes): "KRSIMPRG", format byte 0x01, the program's name
// as four ASCII hex digits ("0003"), two zero bytes, then filler derived from
// the name. The engine runs the program that the image names, wherever the
// image is stored; anything else in a program file is a fault (0x65 0x81).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/commands.h"

namespace kr460sim {

inline constexpr std::string_view kProgramNames[] = {"0001", "0003", "0004",
                                                     "0005", "0006", "A082"};

std::vector<std::uint8_t> ProgramImage(std::string_view name);
std::optional<std::string> ImageProgram(const std::vector<std::uint8_t>& image);

// Runs the named program on input in the current directory.
Reply RunProgram(Ctx& c, const std::string& name, std::span<const std::uint8_t> input);

}  // namespace kr460sim
