/*
 * Turns signals into a callback on the main loop by way of a pipe. The handler writes one byte; a
 * GLib watch on the other end drains the pipe and runs the callback, where ordinary code is
 * allowed again. The pipe and the callback must be in place before the first handler is installed.
 */
#include "shell/Signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>
#include <utility>

namespace shell {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_received{0};
int g_wake[2] = {-1, -1};
std::function<void()>* g_close = nullptr;

// Runs on whatever thread the signal meets: only async-signal-safe calls.
void OnSignal(int sig) {
    // fetch_add gives the count before this signal, so just the first one, of whichever kind, sees
    // 0.
    if (g_received.fetch_add(1) == 0) {
        const char byte = static_cast<char>(sig);
        [[maybe_unused]] ssize_t n = write(g_wake[1], &byte, 1);
        return;
    }
    // The second: the closing steps are not waited for.
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so this one stays pending and ends the process
    // on return.
    raise(sig);
}

gboolean OnWake(gint fd, GIOCondition, gpointer) {
    char bytes[16];
    // The pipe is non-blocking: once it is empty, read fails and the loop ends.
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
    g_message("asked to end by a signal; closing the book");
    if (g_close && *g_close)
        (*g_close)();
    return G_SOURCE_CONTINUE;
}

} // namespace

void CloseOnSignals(std::function<void()> close) {
    if (g_close) {
        *g_close = std::move(close);
        return;
    }
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_warning("cannot watch for signals: %s", g_strerror(errno));
        return;
    }
    g_close = new std::function<void()>(std::move(close)); // lives as long as the handlers
    g_unix_fd_add(g_wake[0], G_IO_IN, OnWake, nullptr);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        if (sigaction(sig, &action, nullptr) != 0)
            g_warning("cannot watch for signal %d: %s", sig, g_strerror(errno));
    }
}

} // namespace shell
