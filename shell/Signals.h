#pragma once

// The signals that ask a program to end (SIGTERM at logout or from kill,
// SIGINT from the terminal, SIGHUP when the terminal goes) close the book
// the way its close button would, so that its closing steps run: the last
// page is stored, the book's fonts are removed, the screen saver and the
// display mode come back. A second such signal before the program has
// ended ends it at once, by that signal.

#include <functional>

namespace shell {

// Installs the handlers; close runs from the main loop on the first signal.
// A signal that the program was started with ignored (nohup) stays ignored.
void CloseOnSignals(std::function<void()> close);

} // namespace shell
