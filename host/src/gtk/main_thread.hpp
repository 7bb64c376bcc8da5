// The main thread, where GTK and WebKit are used: work from a worker or the
// file thread is handed to it here.
#pragma once

#include <functional>

namespace tarnel {

// Runs `fn` on the main thread: at once when already there, else queued.
void on_main_thread(std::function<void()> fn);

}  // namespace tarnel
