// Blocking host work (disk, network, keyring) runs here, off the main
// thread. A task answers through its Respond, which the shell hands back to
// the main thread, so a task may call it from the worker.
#pragma once

#include <functional>

namespace tarnel {

// Queues `task` on the shared pool of worker threads. Tasks start in the
// order they were queued; several may run at once.
void run_on_worker(std::function<void()> task);

// Queues `task` on the one file thread: file operations run strictly in the
// order the page asked for them, so an append or a rename never overtakes
// the write before it.
void run_on_file_thread(std::function<void()> task);

}  // namespace tarnel
