/*
 * Derives a local socket path from the environment, then attempts a non-blocking connect and
 * judges the server by the result. The connection is closed at once, with nothing sent.
 */
#include "core/SoundServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vocarine {

std::string PulseSocketPath()
{
    if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') {
        std::string first(server);
        first = first.substr(0, first.find(' '));  // a list: the first is tried first
        if (first.rfind("unix:", 0) == 0)
            return first.substr(5);
        if (!first.empty() && first.front() == '/')
            return first;
        // A server is named but not by a local path, so the runtime folders below are not tried.
        return {};
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime != nullptr && *runtime != '\0')
        return std::string(runtime) + "/native";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        return std::string(runtime) + "/pulse/native";
    return {};
}

ServerPresence PulseServerPresence()
{
    const std::string path = PulseSocketPath();
    sockaddr_un address{};
    // The path needs room for its terminating zero, which the memcpy below copies too, so a length
    // equal to the array's size is already too long.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return ServerPresence::Unknown;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return ServerPresence::Unknown;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // EAGAIN means the listener's queue is full, so something still owns the socket.
    if (result == 0 || error == EAGAIN || error == EINPROGRESS)
        return ServerPresence::Listening;
    // Either a socket file remains with no listener, or there is no file.
    if (error == ECONNREFUSED || error == ENOENT)
        return ServerPresence::Gone;
    return ServerPresence::Unknown;
}

}  // namespace vocarine
