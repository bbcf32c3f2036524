#pragma once

#include "shell/DialogSupport.h"
#include "shell/LinkedText.h"

#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/grid.h>
#include <gtkmm/window.h>
#include <string>

namespace shell {

// The information picture of the message dialog, drawn by us: a pale speech
// bubble with a blue letter i.
class TInformationPicture : public Gtk::DrawingArea {
public:
    TInformationPicture();

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// The one message dialog of the program: the book's opening and closing
// messages, with live web and e-mail links and an OK button. Created hidden
// at start-up; each Execute replaces its caption and text.
class TMessageForm {
public:
    explicit TMessageForm(Gtk::Window& parent);
    TMessageForm(const TMessageForm&) = delete;
    TMessageForm& operator=(const TMessageForm&) = delete;

    // Shows the message modally and returns when the dialog is closed.
    // Caption and text are book texts in the ANSI code page.
    void Execute(const std::string& caption, const std::string& text);

    Gtk::Window& Window() { return form_; }
    TLinkedText& MessageText() { return messageText_; }
    Gtk::Button& Button1() { return button_; }

private:
    void Button1Click();

    Gtk::Window form_;
    TClientArea client_;
    Gtk::Grid layout_;
    TInformationPicture image_;
    TLinkedText messageText_;
    Gtk::Button button_;
    bool running_ = false;
};

} // namespace shell
