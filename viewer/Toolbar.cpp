#include "viewer/Toolbar.h"

#include "book/Book.h"
#include "book/CommandNames.h"
#include "platform/CodePage.h"
#include "platform/Translation.h"
#include "resources/Icons.h"
#include "viewer/Commands.h"

#include <algorithm>
#include <atk/atk.h>
#include <atkmm/object.h>
#include <gdk/gdkkeysyms.h>
#include <gdkmm/general.h>
#include <gdkmm/pixbufloader.h>
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/stylecontext.h>
#include <optional>
#include <utility>
#include <vector>

namespace viewer {

namespace {

Cairo::RefPtr<Cairo::Surface> SurfaceFromPixbuf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int scale,
                                                const Glib::RefPtr<Gdk::Window>& window) {
    // The scale becomes the surface's device scale: a 48-pixel pixbuf at scale 2 still covers 24
    // logical pixels.
    cairo_surface_t* s =
        gdk_cairo_surface_create_from_pixbuf(pixbuf->gobj(), scale, window ? window->gobj() : nullptr);
    // The C call returns a reference that belongs to the caller; true hands that reference to the
    // wrapper instead of adding a second one, which would leak the surface.
    return Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(s, true));
}

Glib::RefPtr<Gdk::Pixbuf> PixbufFromPicture(const TPicture& picture) {
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, picture.Width, picture.Height);
    // Copied row by row because a pixbuf may pad its rows: a 24-pixel row holds 96 bytes of
    // picture, but the next one starts get_rowstride() bytes on.
    for (int y = 0; y < picture.Height; ++y)
        std::copy_n(picture.Rgba.data() + static_cast<size_t>(y) * picture.Width * 4, picture.Width * 4,
                    pixbuf->get_pixels() + static_cast<size_t>(y) * pixbuf->get_rowstride());
    return pixbuf;
}

// How much of a disabled button's grey picture shows over the band.
constexpr double kGreyedAlpha = 0.45;

// A button's picture, centred in the button; grey and faint while the
// button is disabled. The built-in drawings are rendered again whenever the
// display's scale factor changes, so that they stay sharp; an author's
// bitmap has only its 24 x 24 pixels.
class TButtonPicture : public Gtk::DrawingArea {
public:
    TButtonPicture(unsigned code, std::optional<TPicture> bitmap) : code_(code) {
        if (bitmap)
            bitmap_ = PixbufFromPicture(*bitmap);
    }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const int scale = bitmap_ ? 1 : get_scale_factor();
        const bool enabled = is_sensitive();
        // The kept surface is good only for the scale and state it was made for. A code without a
        // picture leaves surface_ empty, so the next draw asks again.
        if (!surface_ || surfaceScale_ != scale || surfaceEnabled_ != enabled) {
            surface_.clear();
            surfaceScale_ = scale;
            surfaceEnabled_ = enabled;
            if (auto pixbuf = bitmap_ ? bitmap_ : BuiltInPicture(code_, scale)) {
                if (!enabled) {
                    // The grey goes into a copy: pixbuf may be bitmap_ itself, whose colours are
                    // needed again once the button is enabled.
                    auto grey = pixbuf->copy();
                    pixbuf->saturate_and_pixelate(grey, 0.0f, false);
                    pixbuf = grey;
                }
                surface_ = SurfaceFromPixbuf(pixbuf, scale, get_window());
            }
        }
        if (surface_) {
            // At whole pixels, so that the picture stays sharp.
            const int x = (get_allocated_width() - kButtonPictureSize) / 2;
            // Whole-number division drops the half pixel: a height of 33 gives (33 - 24) / 2 = 4.
            // In less than 24 pixels the offset turns negative and the picture is cut on both
            // sides.
            const int y = (get_allocated_height() - kButtonPictureSize) / 2;
            cr->set_source(surface_, x, y);
            if (enabled)
                cr->paint();
            else
                cr->paint_with_alpha(kGreyedAlpha);
        }
        return true;
    }

private:
    unsigned code_;
    Glib::RefPtr<Gdk::Pixbuf> bitmap_;
    Cairo::RefPtr<Cairo::Surface> surface_;
    int surfaceScale_ = 0;
    bool surfaceEnabled_ = true;
};

// The toolbar itself: lays its buttons out in rows from its indent and
// border width, starting a new row when a button would cross the right
// margin, and clips what does not fit, like a toolbar whose rows wrap past
// its fixed height. It has a window of its own so that it can clip, and
// asks for no size: the panel it fills gives it its size.
class TToolBar : public Gtk::Container {
public:
    // Without a colour of the book's, the band is the theme's background.
    TToolBar(const TToolbarMetrics& metrics, std::optional<TRgb> color) : metrics_(metrics), color_(color) {
        set_has_window(true);
        set_name("ToolBar");
        if (auto accessible = get_accessible()) {
            atk_object_set_role(accessible->gobj(), ATK_ROLE_TOOL_BAR);
            accessible->set_name(platform::Tr("Toolbar"));
        }
    }

    // The list holds plain pointers. set_parent takes the reference that keeps a managed child
    // alive, and unparent in on_remove gives it back.
    void Append(Gtk::Widget& child) {
        children_.push_back(&child);
        child.set_parent(*this);
    }

    // Only children appended here are walked by the keyboard; one that comes in through on_add is
    // laid out but is not part of the row.
    void AppendButton(Gtk::Widget& button) {
        Append(button);
        row_.Add(button);
    }

protected:
    // The focused button sees a key before its parent does, so this gets what the button left. The
    // row comes first, and keys it does not take follow the container's usual way.
    bool on_key_press_event(GdkEventKey* event) override {
        return row_.KeyPress(*event) || Gtk::Container::on_key_press_event(event);
    }

    GType child_type_vfunc() const override { return Gtk::Widget::get_type(); }

    void forall_vfunc(gboolean, GtkCallback callback, gpointer data) override {
        // The callback may remove the child (on destroy), so walk a copy.
        for (Gtk::Widget* child : std::vector<Gtk::Widget*>(children_))
            callback(child->gobj(), data);
    }

    void on_add(Gtk::Widget* child) override { Append(*child); }

    void on_remove(Gtk::Widget* child) override {
        std::erase(children_, child);
        // Read before unparent, which may drop the last reference and destroy the child. A hidden
        // child took no place, so its removal needs no new layout.
        const bool visible = child->get_visible();
        child->unparent();
        if (visible)
            queue_resize();
    }

    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
    void get_preferred_width_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        minimum = natural = 0;
    }
    void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
        minimum = natural = 0;
    }

    void on_size_allocate(Gtk::Allocation& allocation) override {
        set_allocation(allocation);
        // Before on_realize there is no window to move; on_realize later takes position and size
        // from the allocation stored above.
        if (window_)
            window_->move_resize(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                                 allocation.get_height());
        // Children are placed in the toolbar's own window.
        const int border = metrics_.BorderWidth;
        // With border 2, indent 1, a width of 60 and buttons 24 wide, rows start at 3 and the
        // right margin is 58. Buttons go to 3 and 27; a third at 51 would end at 75, so it starts
        // the next row at 3.
        const int rowStart = border + metrics_.Indent;
        const int right = allocation.get_width() - border;
        int x = rowStart, y = border;
        for (Gtk::Widget* child : children_) {
            if (!child->get_visible())
                continue;
            // The first button of a row is placed even if it is too wide; without the x > rowStart
            // test it would wrap and leave an empty row above it.
            if (x > rowStart && x + metrics_.ButtonWidth > right) {
                x = rowStart;
                y += metrics_.ButtonHeight;
            }
            // GTK expects a child's preferred size to be asked for before it is allocated, and
            // warns otherwise. The child gets at least its minimum, while the step to the next one
            // stays ButtonWidth.
            int minW = 0, natW = 0, minH = 0, natH = 0;
            child->get_preferred_width(minW, natW);
            child->get_preferred_height(minH, natH);
            Gtk::Allocation place(x, y, std::max(metrics_.ButtonWidth, minW),
                                  std::max(metrics_.ButtonHeight, minH));
            child->size_allocate(place);
            x += metrics_.ButtonWidth;
        }
    }

    void on_realize() override {
        set_realized();
        const Gtk::Allocation a = get_allocation();
        GdkWindowAttr attributes{};
        attributes.x = a.get_x();
        attributes.y = a.get_y();
        attributes.width = a.get_width();
        attributes.height = a.get_height();
        attributes.window_type = GDK_WINDOW_CHILD;
        attributes.wclass = GDK_INPUT_OUTPUT;
        attributes.event_mask = get_events() | Gdk::EXPOSURE_MASK;
        window_ = Gdk::Window::create(get_parent_window(), &attributes, GDK_WA_X | GDK_WA_Y);
        set_window(window_);
        // Ties the window to this widget, so that the events arriving on it are delivered here.
        register_window(window_);
    }

    void on_unrealize() override {
        // The toolkit unregisters and destroys the widget's window itself.
        Gtk::Container::on_unrealize();
        // Dropped so that a later on_size_allocate does not move a destroyed window.
        window_.reset();
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        // The band's own rectangle only: the toolkit may hand in a context
        // whose clip reaches over the windows beside the band's (the page's,
        // with a note over it), which a plain paint would cover.
        cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
        if (color_) {
            cr->set_source_rgb(color_->R / 255.0, color_->G / 255.0, color_->B / 255.0);
        } else {
            // The theme's window background, light or dark; a theme that
            // names no such colour gets the classic button face.
            Gdk::RGBA theme;
            if (get_style_context()->lookup_color("theme_bg_color", theme)) {
                cr->set_source_rgb(theme.get_red(), theme.get_green(), theme.get_blue());
            } else {
                const TRgb face = SystemColor(15);
                cr->set_source_rgb(face.R / 255.0, face.G / 255.0, face.B / 255.0);
            }
        }
        cr->fill();
        return Gtk::Container::on_draw(cr);
    }

    // A change of theme (light to dark) draws the band again.
    void on_style_updated() override {
        Gtk::Container::on_style_updated();
        queue_draw();
    }

private:
    TToolbarMetrics metrics_;
    std::optional<TRgb> color_;
    // In layout order, which is the order of appending.
    std::vector<Gtk::Widget*> children_;
    // Set only between on_realize and on_unrealize.
    Glib::RefPtr<Gdk::Window> window_;
    // The Gtk base is already built when this member is, so the row can store its address on the
    // widget.
    TButtonRow row_{*this};
};

// The theme's smallest button would be larger than a small button of the
// book; the book's size is the button's size.
const Glib::RefPtr<Gtk::CssProvider>& ButtonStyle() {
    // Made at the first call and shared by all the buttons.
    static const Glib::RefPtr<Gtk::CssProvider> style = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data("button.folioquay-tool { min-width: 0; min-height: 0; padding: 0; }");
        return css;
    }();
    return style;
}

// A button's picture: the author's bitmap; else the desktop's icon for the
// command, drawn by the toolkit in the theme's colours for each state
// (normal, hovered, pressed, insensitive) and again when the theme
// changes; else the reader's own drawing.
Gtk::Widget& MakePicture(const book::TToolBarButton& entry, const TToolbarMetrics& metrics) {
    if (entry.HasBitmap)
        return *Gtk::manage(
            new TButtonPicture(entry.Kind, FitBitmap(entry.Bitmap, kButtonPictureSize, kButtonPictureSize)));
    const char* icon = CommandIconName(entry.Kind);
    if (icon && Gtk::IconTheme::get_default()->has_icon(icon)) {
        auto* image = Gtk::manage(new Gtk::Image());
        image->set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
        image->set_pixel_size(ThemeIconSize(metrics.ButtonWidth, metrics.ButtonHeight));
        return *image;
    }
    return *Gtk::manage(new TButtonPicture(entry.Kind, std::nullopt));
}

Gtk::Button& MakeButton(const book::TToolBarButton& entry, const TToolbarMetrics& metrics,
                        const TCommandClick& click) {
    auto* button = Gtk::manage(new Gtk::Button());
    Gtk::Widget& picture = MakePicture(entry, metrics);
    button->add(picture);
    button->set_relief(metrics.Flat ? Gtk::RELIEF_NONE : Gtk::RELIEF_NORMAL);
    button->set_size_request(metrics.ButtonWidth, metrics.ButtonHeight);
    // The keyboard reaches the buttons by F6 and the arrow keys; a click
    // leaves it with the page, as it does with a desktop toolbar.
    button->set_focus_on_click(false);
    button->get_style_context()->add_class("folioquay-tool");
    button->get_style_context()->add_provider(ButtonStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The command's own name is the reader's text, shown in the reader's
    // language; a hint of the book's own stays as written.
    const std::string hint = entry.Hint == book::CommandName(entry.Kind) ? CommandLabel(entry.Kind)
                                                                         : platform::AnsiToUtf8(entry.Hint);
    if (!hint.empty())
        button->set_tooltip_text(hint);
    NameCommandButton(*button, entry.Kind, hint);
    SetControlTag(*button, TagOfCommand(entry.Kind));
    button->signal_clicked().connect([click, button] {
        if (click)
            click(*button);
    });
    picture.show();
    button->show();
    return *button;
}

constexpr const char* kRowKey = "folioquay-button-row";

// Visits a widget before its children, going down through every container, so a row's holder is
// seen before its buttons.
void ForEachWidget(Gtk::Widget& widget, const std::function<void(Gtk::Widget&)>& visit) {
    visit(widget);
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
        for (Gtk::Widget* child : container->get_children())
            ForEachWidget(*child, visit);
}

} // namespace

// Only the address is stored, with nothing to clear it, so the row must live as long as its holder
// can be looked up. That is why a row is a member of its holder and cannot be copied.
TButtonRow::TButtonRow(Gtk::Widget& holder) {
    g_object_set_data(G_OBJECT(holder.gobj()), kRowKey, this);
}

// Gives null for a widget on which no row was stored, which is how the tree walks below tell
// holders from other widgets.
TButtonRow* TButtonRow::Of(Gtk::Widget& holder) {
    return static_cast<TButtonRow*>(g_object_get_data(G_OBJECT(holder.gobj()), kRowKey));
}

// The order of the calls is the order in which the keys walk the buttons.
void TButtonRow::Add(Gtk::Widget& button) {
    button.set_can_focus(true);
    buttons_.push_back(&button);
}

// One entry per button, at the same index as in buttons_. The leaving button counts as unable
// although it may still be sensitive, so focus cannot come back to it.
std::vector<bool> TButtonRow::CanFocus(const Gtk::Widget* leaving) const {
    std::vector<bool> can;
    can.reserve(buttons_.size());
    for (const Gtk::Widget* b : buttons_)
        can.push_back(b != leaving && b->get_visible() && b->is_sensitive() && b->get_can_focus());
    return can;
}

void TButtonRow::MoveFocus(TFocusStep step, const Gtk::Widget* leaving) {
    // An index past the end means that no button has the focus: Next then starts at the first
    // button and Previous at the last. With three buttons of which the middle one is disabled,
    // Next goes from 0 to 2, and from there round to 0.
    size_t current = buttons_.size();
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i] == leaving || buttons_[i]->has_focus())
            current = i;
    // Only the row's own moves count as the button the keyboard left: the
    // toolkit's choice when the window comes up is no reader's.
    if (std::optional<size_t> next = StepFocus(CanFocus(leaving), current, step)) {
        last_ = buttons_[*next];
        last_->grab_focus();
    }
}

bool TButtonRow::KeyPress(const GdkEventKey& event) {
    const TFocusStep step = FocusStepOfKey(event.keyval);
    // With Ctrl or Alt held, the key is left to others, such as shortcuts of the window.
    if (step == TFocusStep::None || (event.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0)
        return false;
    MoveFocus(step);
    // Taken even when no button could receive the focus, so the arrow key does not go on to move
    // something else.
    return true;
}

bool TButtonRow::Focus() {
    const std::vector<bool> can = CanFocus(nullptr);
    // last_ is used only if it can still take the focus; at the start it is null and matches no
    // button. Otherwise the search starts from the front of the row.
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i] == last_ && can[i]) {
            last_->grab_focus();
            return true;
        }
    MoveFocus(TFocusStep::First);
    return std::find(can.begin(), can.end(), true) != can.end();
}

bool IsCommandButton(const Gtk::Widget& widget) {
    // A tag is the complement of a command code, so code 0 gives -1 and code 5 gives -6: all below
    // zero.
    return ControlTag(widget) < 0;
}

bool FocusCommandButtons(Gtk::Widget& root) {
    // The walk cannot be stopped early, so this flag keeps later rows from taking the focus away
    // again. A row that cannot take it returns false and lets the next one try.
    bool focused = false;
    ForEachWidget(root, [&focused](Gtk::Widget& w) {
        if (TButtonRow* row = TButtonRow::Of(w); row && !focused)
            focused = row->Focus();
    });
    return focused;
}

void EnableCommandButtons(Gtk::Widget& root, unsigned code, bool enabled) {
    ForEachWidget(root, [code, enabled](Gtk::Widget& w) {
        if (!IsCommandButton(w) || CommandOfTag(ControlTag(w)) != code || w.get_sensitive() == enabled)
            return;
        // The toolkit drops the focus of a widget that turns insensitive;
        // the keyboard would be left nowhere.
        if (!enabled && w.has_focus())
            if (TButtonRow* row = w.get_parent() ? TButtonRow::Of(*w.get_parent()) : nullptr)
                row->MoveFocus(TFocusStep::Next, &w);
        w.set_sensitive(enabled);
        // The picture inside inherits the button's sensitivity and compares it with its kept
        // surface when drawn, so the change shows at this redraw.
        w.queue_draw();
    });
}

// Both arrow pairs move along the row, so the same keys serve a band docked at a side and one at
// the top or bottom. The keypad's keys have codes of their own.
TFocusStep FocusStepOfKey(unsigned keyval) {
    switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        return TFocusStep::Previous;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        return TFocusStep::Next;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
        return TFocusStep::First;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
        return TFocusStep::Last;
    default:
        return TFocusStep::None;
    }
}

void NameCommandButton(Gtk::Widget& button, unsigned code, const std::string& name) {
    Glib::RefPtr<Atk::Object> accessible = button.get_accessible();
    if (!accessible)
        return;
    accessible->set_name(name.empty() ? CommandLabel(code) : name);
    accessible->set_description(std::string(CommandDescription(code)));
}

const char* CommandIconName(unsigned code) {
    switch (code) {
    case book::cmdBack:
        return "go-previous-symbolic";
    case book::cmdForward:
        return "go-next-symbolic";
    case book::cmdStop:
        return "process-stop-symbolic";
    case book::cmdRefresh:
        return "view-refresh-symbolic";
    case book::cmdHome:
        return "go-home-symbolic";
    case book::cmdFind:
        return "edit-find-symbolic";
    case book::cmdPrint:
        return "document-print-symbolic";
    case book::cmdAbout:
        return "help-about-symbolic";
    case book::cmdClose:
        return "window-close-symbolic";
    // The theme's search and find are the same magnifier: the search of
    // the whole book has its own picture, a book under the magnifier.
    case book::cmdSearch:
        return nullptr;
    case 11: // Bookmarks
        return "user-bookmarks-symbolic";
    default:
        return nullptr;
    }
}

Glib::RefPtr<Gdk::Pixbuf> BuiltInPicture(unsigned code, int scale) {
    const std::string svg = resources::CommandIconSvg(code);
    if (svg.empty())
        return {};
    const int size = kButtonPictureSize * std::max(scale, 1);
    try {
        auto loader = Gdk::PixbufLoader::create("svg");
        loader->set_size(size, size);
        loader->write(reinterpret_cast<const guint8*>(svg.data()), svg.size());
        loader->close();
        return loader->get_pixbuf();
    } catch (const Glib::Error& e) {
        // No SVG loader: the button shows no picture.
        g_warning("the picture of the %s button cannot be drawn: %s",
                  std::string(book::CommandName(code)).c_str(), e.what().c_str());
        return {};
    }
}

void BuildToolbar(Gtk::Box& clientArea, Gtk::Box& toolBarPanel, const book::TBookSettings& book,
                  const TCommandClick& click) {
    if (!book.ToolbarVisible) {
        toolBarPanel.hide();
        return;
    }
    const TToolbarMetrics m = ToolbarMetrics(book.ToolbarPosition, book.ToolbarFlat, book.ToolbarButtonWidth,
                                             book.ToolbarButtonHeight);

    std::optional<TRgb> color;
    if (!FollowsTheme(book.ToolbarColor))
        color = ColorToRgb(book.ToolbarColor);
    auto* toolBar = Gtk::manage(new TToolBar(m, color));
    for (size_t index : ToolbarEntries(book))
        toolBar->AppendButton(MakeButton(*book.ToolbarButtons[index], m, click));

    // The panel docks to its edge: the client area lays the panel and the
    // browser out across or along each other.
    clientArea.set_orientation(m.Vertical() ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
    toolBarPanel.set_orientation(m.Vertical() ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL);
    const bool atStart = m.Dock == TDock::Top || m.Dock == TDock::Left;
    clientArea.reorder_child(toolBarPanel, atStart ? 0 : -1);
    if (m.Vertical())
        toolBarPanel.set_size_request(m.Across, -1);
    else
        toolBarPanel.set_size_request(-1, m.Across);

    toolBarPanel.pack_start(*toolBar, Gtk::PACK_EXPAND_WIDGET);
    toolBar->show();
    toolBarPanel.show();
}

} // namespace viewer
