#include "viewer/PageArea.h"

#include "platform/Translation.h"
#include "viewer/Trace.h"

#include <cmath>
#include <cstdio>
#include <gdkmm/display.h>
#include <gdkmm/seat.h>

namespace viewer {

namespace {

// How long the zoom stays on the page after a change.
constexpr unsigned kZoomShownMs = 1500;

// The notes in the theme's own colours, light or dark, with a thin border
// so they stand apart from any page.
constexpr const char* kNoteStyle = R"(
.page-note {
  background-color: @theme_bg_color;
  color: @theme_fg_color;
  border: 1px solid alpha(@theme_fg_color, 0.3);
  border-radius: 4px;
  padding: 2px 8px;
}
.page-note.zoom { font-size: larger; padding: 4px 12px; }
)";

void Float(Gtk::Box& note, Gtk::Label& text, Gtk::Align halign, const Glib::RefPtr<Gtk::CssProvider>& style,
           const char* kind) {
    note.set_halign(halign);
    note.set_valign(Gtk::ALIGN_END);
    note.set_margin_start(4);
    note.set_margin_end(4);
    note.set_margin_bottom(4);
    note.set_no_show_all(true);
    auto context = note.get_style_context();
    context->add_provider(style, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    context->add_class("page-note");
    if (kind)
        context->add_class(kind);
    text.get_style_context()->add_provider(style, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    text.set_single_line_mode(true);
    note.pack_start(text, Gtk::PACK_SHRINK);
    text.show();
}

} // namespace

TPageArea::TPageArea(Gtk::Widget& view) : style_(Gtk::CssProvider::create()) {
    add(view);
    style_->load_from_data(kNoteStyle);
    Float(linkNote_, link_, Gtk::ALIGN_START, style_, nullptr);
    // A long address keeps its start and its end, the part that tells pages apart.
    link_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    link_.set_max_width_chars(80);
    Float(zoomNote_, zoom_, Gtk::ALIGN_END, style_, "zoom");
    for (Gtk::Box* note : {&linkNote_, &zoomNote_}) {
        add_overlay(*note);
        // The pointer goes through to the page: a note under it never
        // takes a click or the hover away from the page.
        set_overlay_pass_through(*note, true);
    }
}

TPageArea::~TPageArea() {
    zoomTimer_.disconnect();
}

void TPageArea::ShowLinkTarget(const std::string& text) {
    if (text == LinkTarget())
        return;
    if (text.empty()) {
        linkNote_.hide();
        link_.set_text("");
        Trace("link-target none");
        return;
    }
    link_.set_text(text);
    // The note never hides the link it is about: over a link at the
    // bottom left it moves to the bottom right, as browsers do.
    // (Measured once shown: a hidden note measures nothing.)
    linkNote_.show();
    linkNote_.set_halign(PointerAtNote() ? Gtk::ALIGN_END : Gtk::ALIGN_START);
    if (TraceEnabled())
        Trace("link-target " + text);
}

bool TPageArea::PointerAtNote() {
    const Glib::RefPtr<Gdk::Window> window = get_window();
    const Glib::RefPtr<Gdk::Seat> seat = get_display()->get_default_seat();
    const Glib::RefPtr<Gdk::Device> pointer = seat ? seat->get_pointer() : Glib::RefPtr<Gdk::Device>();
    if (!window || !pointer)
        return false;
    int x = 0, y = 0;
    Gdk::ModifierType mask;
    window->get_device_position(pointer, x, y, mask);
    // The area has no window of its own: its allocation is in its window's
    // coordinates.
    const Gtk::Allocation area = get_allocation();
    x -= area.get_x();
    y -= area.get_y();
    int minimum = 0, natural = 0, minimumHeight = 0, naturalHeight = 0;
    linkNote_.get_preferred_width(minimum, natural);
    linkNote_.get_preferred_height(minimumHeight, naturalHeight);
    // The note with its margins, and the pointer's own size around it.
    const int reach = 4 + 16;
    return x < natural + reach && y > area.get_height() - naturalHeight - reach;
}

void TPageArea::ShowZoom(double level) {
    char text[32];
    // TRANSLATORS: the page's zoom level shown over the page, as in "120 %".
    std::snprintf(text, sizeof text, platform::Tr("%d %%"), static_cast<int>(std::lround(level * 100)));
    zoom_.set_text(text);
    zoomNote_.show();
    zoomTimer_.disconnect();
    zoomTimer_ = Glib::signal_timeout().connect(
        [this] {
            HideZoom();
            return false;
        },
        kZoomShownMs);
    if (TraceEnabled())
        Trace(std::string("zoom-shown ") + text);
}

void TPageArea::HideZoom() {
    zoomNote_.hide();
    zoom_.set_text("");
    Trace("zoom-hidden");
}

std::string TPageArea::LinkTarget() const {
    return linkNote_.get_visible() ? std::string(link_.get_text()) : std::string();
}

} // namespace viewer
