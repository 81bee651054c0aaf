// The demo: the simulator (kr460-sim as a child process), a token with PINs
// of its own, the initialization control issuing it from a copy of its
// module, then a typical session through the application control.
#pragma once

namespace kr460::host {

// Prints the transcript on standard output; returns 0 when every step gave
// what it should, 1 otherwise.
int RunDemo();

}  // namespace kr460::host
