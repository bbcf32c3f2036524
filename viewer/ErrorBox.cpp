#include "viewer/ErrorBox.h"

#include "platform/CodePage.h"

#include <cstdio>
#include <glib.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

namespace viewer {

namespace {
Gtk::Window* g_owner = nullptr;
}

void SetErrorBoxOwner(Gtk::Window* owner) {
    g_owner = owner;
}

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

void ShowErrorBox(const std::string& message) {
    const std::string text = ErrorBoxText(message);
    if (!gdk_display_get_default()) {
        std::fprintf(stderr, "folioquay: %s\n", text.c_str());
        return;
    }
    std::unique_ptr<Gtk::MessageDialog> box;
    if (g_owner)
        box = std::make_unique<Gtk::MessageDialog>(*g_owner, text, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK,
                                                   true);
    else
        box = std::make_unique<Gtk::MessageDialog>(text, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    const char* title = g_get_application_name();
    box->set_title(title ? title : "");
    box->run();
}

void ShowCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
    } catch (...) {
        ShowErrorBox("Unknown error");
    }
}

void Guarded(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        ShowCurrentException();
    }
}

} // namespace viewer
