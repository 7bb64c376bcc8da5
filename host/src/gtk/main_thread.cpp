/*
 * Passes work between threads through GLib's default main context, whose owner counts as the main
 * thread.
 */
#include "gtk/main_thread.hpp"

#include <glib.h>

namespace tarnel {

void on_main_thread(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  // The queued call may run after this function returns, so the callable lives on the heap until
  // the destroy notify deletes it.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tarnel
