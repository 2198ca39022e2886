// Where the desktop's sound server listens, and whether anything does: asked
// without the server's client library and without ever waiting on a server.
// The audio inputs and the synthesizer's output use it to tell a server that
// went away from one that is there.
#pragma once

#include <string>

namespace vocarine {

// The socket of the PulseAudio (or PipeWire) server that the client library
// would reach: PULSE_SERVER when it names a local socket, else the runtime
// folder's. Empty when it cannot be told (a server over the network).
std::string PulseSocketPath();

enum class ServerPresence { Listening, Gone, Unknown };

// Whether something listens on that socket. A server stopped with SIGSTOP
// still counts as listening: its socket takes the connection into its queue.
ServerPresence PulseServerPresence();

}  // namespace vocarine
