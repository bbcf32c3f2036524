#include "shell/DialogSupport.h"

#include <atk/atk.h>
#include <atkmm/object.h>
#include <gdk/gdkkeysyms.h>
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
    // Escape closes it as its close button does.
    window.signal_key_press_event().connect(
        [&window](GdkEventKey* event) {
            constexpr guint modifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;
            if (event->keyval != GDK_KEY_Escape || (event->state & modifiers) != 0)
                return false;
            window.hide();
            return true;
        },
        false);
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

namespace {

// What a window manager's title bar takes besides the caption: the icon,
// the buttons and the frame's padding.
constexpr int kTitleBarRoom = 120;

int CaptionWidth(Gtk::Widget& window, const Glib::ustring& caption) {
    Glib::RefPtr<Pango::Layout> layout = window.create_pango_layout(caption);
    Pango::FontDescription font = window.get_style_context()->get_font();
    font.set_weight(Pango::WEIGHT_BOLD);
    layout->set_font_description(font);
    int width = 0;
    int height = 0;
    layout->get_pixel_size(width, height);
    return width + kTitleBarRoom;
}

} // namespace

Glib::ustring CaptionWithin(Gtk::Widget& window, const Glib::ustring& caption, int width, int* needed) {
    const int whole = CaptionWidth(window, caption);
    if (needed)
        *needed = whole;
    if (whole <= width)
        return caption;
    // The longest run of whole words that fits with the ellipsis.
    Glib::ustring::size_type end = caption.size();
    while (end != Glib::ustring::npos && end > 0) {
        end = caption.rfind(' ', end - 1);
        if (end == Glib::ustring::npos || end == 0)
            break;
        Glib::ustring shorter = caption.substr(0, end);
        while (!shorter.empty() && (shorter[shorter.size() - 1] == ' ' || shorter[shorter.size() - 1] == ','))
            shorter.erase(shorter.size() - 1);
        shorter += "\u2026";
        if (CaptionWidth(window, shorter) <= width)
            return shorter;
    }
    // One word too long for the bar: the bar cuts it as it must.
    return caption;
}

TClientArea::TClientArea(int width, int height)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), width_(width), height_(height) {}

void TClientArea::SetWidth(int width) {
    if (width == width_)
        return;
    width_ = width;
    queue_resize();
}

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
