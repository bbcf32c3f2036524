#pragma once

// The application's active form. Among the program's own forms one is the
// active form: it changes when another of them takes the focus, and stays
// when the focus goes to another program, whose windows are no forms of
// ours. Each change deactivates the old form and then activates the new.

#include <functional>
#include <sigc++/connection.h>
#include <vector>

namespace Gtk {
class Window;
}

namespace viewer {

class TErrorBox;

class TScreen {
public:
    // A handler's failure is shown in the error box.
    explicit TScreen(const TErrorBox& errors) : errors_(errors) {}
    TScreen(const TScreen&) = delete;
    TScreen& operator=(const TScreen&) = delete;

    // Makes the window one of the application's forms. The handlers run on
    // each change of the active form to or from it.
    void AddForm(Gtk::Window& form, std::function<void()> onActivate = {},
                 std::function<void()> onDeactivate = {});
    void RemoveForm(Gtk::Window& form);
    Gtk::Window* ActiveForm() const { return active_; }

private:
    struct Form {
        Gtk::Window* Window;
        std::function<void()> Activate;
        std::function<void()> Deactivate;
        sigc::connection Watch; // of the window's focus
    };
    void FocusChanged(Gtk::Window& form);
    Form* Find(Gtk::Window* form);

    const TErrorBox& errors_;
    std::vector<Form> forms_;
    Gtk::Window* active_ = nullptr;
};

} // namespace viewer
