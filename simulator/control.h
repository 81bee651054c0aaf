// The control socket of a running `kr460-sim serve`: <sim_dir>/kr460-sim.ctl
// (SOCK_SEQPACKET, not a ".sock" name, so discovery never lists it). One
// request message "plug NAME" or "unplug NAME"; one answer "ok" or
// "error: TEXT". Only the serving user (or root) may connect.
#pragma once

#include <filesystem>
#include <string>

namespace kr460sim {

std::filesystem::path ControlPath(const std::filesystem::path& sim_dir);

// Client side: sends one request and returns the answer.
std::string ControlRequest(const std::filesystem::path& sim_dir, const std::string& request);

// Server side, on an accepted connection.
bool ControlPeerAllowed(int fd);
bool ControlReceive(int fd, std::string& request);
void ControlAnswer(int fd, const std::string& answer);

}  // namespace kr460sim
