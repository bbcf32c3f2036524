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

// The text the box shows for an error message: UTF-8 (book texts are turned
// from the code page), ending in a full stop.
std::string ErrorBoxText(const std::string& message);

class TErrorBox {
public:
    // The window the box is shown over (the main window), or none.
    void SetOwner(Gtk::Window* owner) { owner_ = owner; }

    // Shows the message modally and returns when the reader has closed the box.
    void Show(const std::string& message) const;
    // Shows the exception being handled; for use inside a catch block.
    void ShowCurrentException() const;
    // Runs the call and shows what it throws.
    void Guarded(const std::function<void()>& call) const;

private:
    Gtk::Window* owner_ = nullptr;
};

} // namespace viewer
