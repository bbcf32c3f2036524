/*
 * Gives the program's dialogs their common behaviour: a window is set up once, run modally as
 * often as needed, and sized by its contents. MakeDialog turns a close request into a hide, and a
 * hide is what ends the loop in RunModal, so the two depend on each other. TClientArea supplies
 * the size that the non-resizable window takes.
 */
#include "shell/DialogSupport.h"

#include <atk/atk.h>
#include <atkmm/object.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace shell {

void RunModal(Gtk::Window& window) {
    Glib::RefPtr<Glib::MainLoop> loop = Glib::MainLoop::create();
    sigc::connection hidden = window.signal_hide().connect([&loop] { loop->quit(); });
    window.set_modal(true);
    window.show();
    window.present();
    // A handler run by show may already have closed it again.
    if (window.get_visible())
        loop->run();
    // The slot refers to the local loop; left connected, the next hide of a reused window would
    // touch a loop that is gone.
    hidden.disconnect();
}

// Call it once for a window: a second call would connect both handlers again.
void MakeDialog(Gtk::Window& window, Gtk::Window& parent, const Glib::ustring& caption) {
    window.set_title(caption);
    window.set_transient_for(parent);
    window.set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    window.set_resizable(false);
    window.set_skip_taskbar_hint(true);
    window.set_position(Gtk::WIN_POS_CENTER);
    // A screen reader announces a dialog as one, named by its caption.
    if (auto accessible = window.get_accessible())
        atk_object_set_role(accessible->gobj(), ATK_ROLE_DIALOG);
    // The GDK window exists only from realize on, so its hints are set there.
    window.signal_realize().connect([&window] {
        // Window managers show minimize and maximize boxes on a dialog
        // unless told which functions it has.
        window.get_window()->set_functions(Gdk::FUNC_MOVE | Gdk::FUNC_CLOSE);
        window.get_window()->set_decorations(Gdk::DECOR_BORDER | Gdk::DECOR_TITLE | Gdk::DECOR_MENU);
    });
    window.signal_delete_event().connect([&window](GdkEventAny*) {
        window.hide();
        return true;
    });
}

void ShowOnWindowBackground(Gtk::Widget& textView) {
    static const char* const kClass = "folioquay-flat-text";
    static Glib::RefPtr<Gtk::CssProvider> provider;
    // The style sheet is loaded once and added to the first text view's screen; after that a text
    // view needs only the class.
    if (!provider) {
        provider = Gtk::CssProvider::create();
        provider->load_from_data(".folioquay-flat-text, .folioquay-flat-text text "
                                 "{ background-color: transparent; }");
        Gtk::StyleContext::add_provider_for_screen(textView.get_screen(), provider,
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    textView.get_style_context()->add_class(kClass);
}

TClientArea::TClientArea(int width, int height)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), width_(width), height_(height) {}

Gtk::SizeRequestMode TClientArea::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void TClientArea::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = width_;
    natural = width_;
}

void TClientArea::get_preferred_height_vfunc(int& minimum, int& natural) const {
    get_preferred_height_for_width_vfunc(width_, minimum, natural);
}

void TClientArea::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    // A height of 0 or more is fixed; a negative one lets the box measure its children at the
    // given width.
    if (height_ >= 0) {
        minimum = height_;
        natural = height_;
        return;
    }
    Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
}

} // namespace shell
