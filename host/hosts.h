// The two request loops: JSON lines (`kr460 script`) and native messaging
// frames (`kr460 native-host`).
#pragma once
#include <string>
#include <vector>

#include "host/control.h"
#include "host/framing.h"

namespace kr460::host {

// Reads one request per line from in_fd and writes one response per line to
// out_fd until the input ends. A line of more than max_line bytes before its
// newline (by default 64 MiB, the largest frame the native host takes) is
// never held whole: it is read to its newline and answered -32600. Returns
// the exit status.
int RunScriptHost(int in_fd, int out_fd, ClassResolver *resolver,
                  size_t max_line = kMaxFrameFromBrowser);

// Reads native messaging frames from in_fd and writes framed responses to
// out_fd. Every request must carry "origin", the origin of the page that sent
// it (as the browser reported it to the extension), and that origin must be
// one of `allowed`; otherwise the answer is "origin not allowed" and no
// control is created or called. A call that shows a message goes on only
// once the browser has acknowledged it with {"jsonrpc":"2.0","method":
// "message_ack"}; requests that arrive meanwhile are answered after that
// call, in order, and the end of the input or a broken frame counts as the
// acknowledgement. Returns the exit status: 0 when the input ends between
// frames, 1 when it is cut short or cannot be read.
int RunNativeHost(int in_fd, int out_fd, ClassResolver *resolver,
                  const std::vector<std::string> &allowed);

// Points standard output at standard error and returns a descriptor for the
// real standard output, so that nothing a library prints can get between
// the host's messages. Returns -1 on failure.
int ReserveStdout();

}  // namespace kr460::host
