#include <QCoreApplication>
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/AsideWork.h"
#include "ui/Application.h"

namespace {

// How long the close may take before work stuck in a sound server no longer
// holds the program: the window is gone by then, and the user waits for nothing.
// A build with AddressSanitizer closes far slower, and its leak check at the
// end is the point of such a build: it is given much longer.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::milliseconds CloseAllowance{10000};
#else
constexpr std::chrono::milliseconds CloseAllowance{600};
#endif
// How long, after the windows are gone, work put aside may take to end by itself.
constexpr std::chrono::milliseconds AsideAllowance{250};

std::atomic<bool> closed{false};

// Ends the program now, without the static objects' destructors or waiting
// for threads: what still runs is stuck in a server that does not answer.
[[noreturn]] void EndNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// Once the event loop has ended, a watcher gives the close its allowance.
// A close that runs long only because of work put aside (stuck in a sound
// server) is cut short; one that is slow for any other reason is waited for,
// so that every destructor and the leak checks run as usual.
void WatchTheClose()
{
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        static std::atomic<bool> watching{false};
        if (watching.exchange(true))
            return;
        try {
            std::thread([] {
                std::this_thread::sleep_for(CloseAllowance);
                while (!closed.load()) {
                    if (vocarine::AsideWorkRunning() > 0)
                        EndNow(EXIT_SUCCESS);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }).detach();
        } catch (...) {
            // without a watcher the close simply takes as long as it takes
        }
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchTheClose)

int main(int argc, char** argv)
{
    // Desktops match the windows to the installed desktop entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(VOCARINE_APP_ID));
    const int status = RunVocarine(argc, argv);
    closed.store(true);
    // The windows are gone. Work still stuck in a sound server would hold the
    // exit, or run while the program's static objects are destroyed.
    if (!vocarine::WaitForAsideWork(AsideAllowance))
        EndNow(status);
    return status;
}
