// Work put aside: threads that nobody joins, for calls into sound servers
// that may never return (a server stopped with SIGSTOP holds its clients for
// as long as it is stopped). Whoever owns such work lets go of it instead of
// waiting, and the program, once its window has closed, ends without waiting
// for what is still running here.
#pragma once

#include <chrono>
#include <functional>

namespace vocarine {

// Runs `work` on a thread of its own that nobody joins. False when no thread
// could be started; `work` then has not run.
bool RunAside(std::function<void()> work);

// How many pieces of work started by RunAside have not ended yet.
int AsideWorkRunning();

// Waits until no work put aside runs, or the time is up; true when none runs.
bool WaitForAsideWork(std::chrono::milliseconds timeout);

}  // namespace vocarine
