#include "viewer/WindowMessages.h"

#include <glib.h>
#include <map>
#include <mutex>

namespace viewer {

namespace {

std::mutex g_lock;
std::map<uintptr_t, TMessageTarget*> g_windows;

struct Posted {
    uintptr_t Handle;
    uint32_t Message;
};

TMessageTarget* Lookup(uintptr_t handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_windows.find(handle);
    return it == g_windows.end() ? nullptr : it->second;
}

} // namespace

void RegisterWindowHandle(uintptr_t handle, TMessageTarget& target) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_windows[handle] = &target;
}

void UnregisterWindowHandle(uintptr_t handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_windows.erase(handle);
}

bool PostWindowMessage(uintptr_t handle, uint32_t message) {
    if (!Lookup(handle))
        return false;
    // Default priority, as the toolkit's own input: a posted message is taken
    // before the idle work of drawing, as posted messages come before paint.
    // A source of its own, never g_main_context_invoke, which would run the
    // handler at once when called on the main thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            const auto* posted = static_cast<const Posted*>(data);
            // Looked up again: the window may have gone in the meantime. The
            // handler runs on the main thread; the lock is not held across it.
            if (TMessageTarget* target = Lookup(posted->Handle))
                target->WindowProc(posted->Message);
            return G_SOURCE_REMOVE;
        },
        new Posted{handle, message}, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
}

} // namespace viewer
