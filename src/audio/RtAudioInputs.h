// The module that lists the desktop's default input and the ALSA capture
// devices through RtAudio, and watches the desktop's sound server for inputs
// that come and go, as the program sees it: a few functions, looked up by
// name once the module is loaded.
#pragma once

#include <functional>
#include <memory>

#include "audio/AudioInput.h"

#define VOCARINE_MODULE_ENTRY __attribute__((visibility("default")))

namespace vocarine {

// What the program lends the module, handed over once right after loading.
struct RtAudioModuleHost {
    // Runs work on a thread that nobody joins (see core/AsideWork.h): the
    // module closes its streams there, since closing one whose server does
    // not answer can take as long as the server stays stopped.
    bool (*runAside)(std::function<void()> work) = nullptr;
};
using SetRtAudioHostFunction = void (*)(const RtAudioModuleHost& host);
constexpr const char* SetRtAudioHostName = "vocarine_rtaudio_set_host";

// Adds the desktop's default input (when a PulseAudio or PipeWire server has
// one) and the ALSA capture devices to `devices`. Never throws.
using AddRtAudioInputsFunction = void (*)(AudioDeviceList& devices);
constexpr const char* AddRtAudioInputsName = "vocarine_add_rtaudio_inputs";

// Watches the desktop's sound server (PulseAudio's protocol: PulseAudio or
// PipeWire) and calls `changed`, from the watch's own thread, when an input
// appears or leaves, the default input changes, or the server itself comes
// or goes. Destroying the handle stops the calls: none runs after the
// destructor returns, and the destructor never waits on the server.
using WatchDesktopInputsFunction = std::unique_ptr<InputWatchHandle> (*)(std::function<void()> changed);
constexpr const char* WatchDesktopInputsName = "vocarine_watch_desktop_inputs";

}  // namespace vocarine
