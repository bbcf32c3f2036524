#include "viewer/ErrorBox.h"

#include "platform/CodePage.h"

#include <cstdio>
#include <glib.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

namespace viewer {

std::string ErrorBoxText(const std::string& message) {
    std::string text = g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr)
                           ? message
                           : platform::AnsiToUtf8(message);
    // A message that ends in a letter or digit gets its full stop; one that
    // already ends in punctuation is left alone.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

void TErrorBox::Show(const std::string& message) const {
    const std::string text = ErrorBoxText(message);
    // The box is gone once closed; a report of the fault can quote this.
    g_debug("error box: %s", text.c_str());
    if (!gdk_display_get_default()) {
        std::fprintf(stderr, "folioquay: %s\n", text.c_str());
        return;
    }
    std::unique_ptr<Gtk::MessageDialog> box;
    if (owner_)
        box = std::make_unique<Gtk::MessageDialog>(*owner_, text, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK,
                                                   true);
    else
        box = std::make_unique<Gtk::MessageDialog>(text, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    const char* title = g_get_application_name();
    box->set_title(title ? title : "");
    box->run();
}

void TErrorBox::ShowCurrentException() const {
    try {
        throw;
    } catch (const std::exception& e) {
        Show(e.what());
    } catch (...) {
        Show("Unknown error");
    }
}

void TErrorBox::Guarded(const std::function<void()>& call) const {
    try {
        call();
    } catch (...) {
        ShowCurrentException();
    }
}

} // namespace viewer
