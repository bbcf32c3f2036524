#pragma once

// The application's standard error box: an error raised by a handler while
// the main loop runs is shown here, over the main window, and the program
// goes on.

#include <exception>
#include <functional>
#include <string>

namespace Gtk {
class Window;
}

namespace viewer {

// The window the error box is shown over (the main window), or none.
void SetErrorBoxOwner(Gtk::Window* owner);

// The text the box shows for an error message: UTF-8 (book texts are turned
// from the code page), ending in a full stop.
std::string ErrorBoxText(const std::string& message);

// Shows the message modally and returns when the reader has closed the box.
void ShowErrorBox(const std::string& message);
// Shows the exception being handled; for use inside a catch block.
void ShowCurrentException();
// Runs the call and shows what it throws.
void Guarded(const std::function<void()>& call);

} // namespace viewer
