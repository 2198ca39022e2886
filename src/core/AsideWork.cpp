#include "core/AsideWork.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace vocarine {

namespace {

struct AsideState {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

// Never destroyed: work put aside may still run while the program's static
// objects are destroyed at exit.
AsideState& State()
{
    static AsideState* state = new AsideState;
    return *state;
}

}  // namespace

bool RunAside(std::function<void()> work)
{
    AsideState& state = State();
    {
        std::lock_guard lock(state.mutex);
        ++state.running;
    }
    try {
        std::thread([work = std::move(work), &state]() mutable {
            try {
                work();
            } catch (...) {
                // the work's owner has let go of it: nobody is left to tell
            }
            work = nullptr;  // what the work holds is released before it counts as ended
            std::lock_guard lock(state.mutex);
            --state.running;
            state.ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(state.mutex);
        --state.running;
        state.ended.notify_all();
        return false;
    }
    return true;
}

int AsideWorkRunning()
{
    AsideState& state = State();
    std::lock_guard lock(state.mutex);
    return state.running;
}

bool WaitForAsideWork(std::chrono::milliseconds timeout)
{
    AsideState& state = State();
    std::unique_lock lock(state.mutex);
    return state.ended.wait_for(lock, timeout, [&state] { return state.running == 0; });
}

}  // namespace vocarine
