#include "viewer/FullScreen.h"

#include "book/Book.h"

#include <gdk/gdk.h>
#include <glib.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>
#include <vector>

namespace viewer {

namespace {

// The toolkit learns of a new screen size from the X server's events, which
// it reads only when the main loop runs; the steps after the switch must not
// wait for that. The toolkit's own connection is brought up to the switch
// (a round trip), its events are read and translated now, which updates its
// screen and monitors, and put back in their order for the loop.
void CatchUpWithScreen() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    gdk_display_sync(display);
    std::vector<GdkEvent*> held;
    while (GdkEvent* event = gdk_display_get_event(display))
        held.push_back(event);
    for (GdkEvent* event : held) {
        gdk_display_put_event(display, event);
        gdk_event_free(event);
    }
}

} // namespace

void EnterFullScreen(const book::TBookSettings& book, TDisplayModeHold& hold,
                     const std::function<void(const std::string&)>& messageBox) {
    GdkDisplay* display = gdk_display_get_default();
    const char* name = display ? gdk_display_get_name(display) : nullptr;
    hold = platform::DisplayModeSwitch::Open(name ? name : "");
    platform::DisplayModeResult result = platform::DisplayModeResult::Unavailable;
    if (hold)
        result = hold->SetMode(book.ScreenWidth, book.ScreenHeight);
    switch (result) {
    case platform::DisplayModeResult::Switched:
        CatchUpWithScreen();
        break;
    case platform::DisplayModeResult::Unavailable:
        // Nothing to hold: the display cannot be switched at all. The box
        // says only "blod"; the log says what it means.
        g_warning(
            "the display mode cannot be switched to %dx%d here (no RandR 1.2, or an output with one mode)",
            book.ScreenWidth, book.ScreenHeight);
        hold.reset();
        if (messageBox)
            messageBox("blod");
        break;
    case platform::DisplayModeResult::NoSuchMode:
        g_warning("the display offers no mode of %dx%d; it keeps its own", book.ScreenWidth,
                  book.ScreenHeight);
        break;
    case platform::DisplayModeResult::Refused:
        g_warning("the display server refused the mode %dx%d; it keeps its own", book.ScreenWidth,
                  book.ScreenHeight);
        break;
    case platform::DisplayModeResult::Unchanged:
        break;
    }
}

void LeaveFullScreen(TDisplayModeHold& hold) {
    if (hold && hold->Switched()) {
        hold->Restore();
        CatchUpWithScreen();
    }
}

void ShowMessageBox(Gtk::Window* owner, const std::string& text) {
    if (!gdk_display_get_default())
        return;
    std::unique_ptr<Gtk::MessageDialog> box;
    if (owner)
        box = std::make_unique<Gtk::MessageDialog>(*owner, text, false, Gtk::MESSAGE_OTHER, Gtk::BUTTONS_OK,
                                                   true);
    else
        box = std::make_unique<Gtk::MessageDialog>(text, false, Gtk::MESSAGE_OTHER, Gtk::BUTTONS_OK, true);
    const char* title = g_get_application_name();
    box->set_title(title ? title : "");
    box->run();
}

} // namespace viewer
