#include "viewer/Toolbar.h"

#include "book/Book.h"
#include "platform/CodePage.h"
#include "resources/Icons.h"
#include "viewer/Commands.h"

#include <algorithm>
#include <gdkmm/general.h>
#include <gdkmm/pixbufloader.h>
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/stylecontext.h>
#include <optional>
#include <utility>
#include <vector>

namespace viewer {

namespace {

Cairo::RefPtr<Cairo::Surface> SurfaceFromPixbuf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int scale,
                                                const Glib::RefPtr<Gdk::Window>& window) {
    cairo_surface_t* s =
        gdk_cairo_surface_create_from_pixbuf(pixbuf->gobj(), scale, window ? window->gobj() : nullptr);
    return Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(s, true));
}

Glib::RefPtr<Gdk::Pixbuf> PixbufFromPicture(const TPicture& picture) {
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, picture.Width, picture.Height);
    for (int y = 0; y < picture.Height; ++y)
        std::copy_n(picture.Rgba.data() + static_cast<size_t>(y) * picture.Width * 4, picture.Width * 4,
                    pixbuf->get_pixels() + static_cast<size_t>(y) * pixbuf->get_rowstride());
    return pixbuf;
}

// A button's picture, centred in the button. The built-in drawings are
// rendered again whenever the display's scale factor changes, so that they
// stay sharp; an author's bitmap has only its 24 x 24 pixels.
class TButtonPicture : public Gtk::DrawingArea {
public:
    TButtonPicture(unsigned code, std::optional<TPicture> bitmap) : code_(code) {
        if (bitmap)
            bitmap_ = PixbufFromPicture(*bitmap);
    }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const int scale = bitmap_ ? 1 : get_scale_factor();
        if (!surface_ || surfaceScale_ != scale) {
            surface_.clear();
            surfaceScale_ = scale;
            if (auto pixbuf = bitmap_ ? bitmap_ : BuiltInPicture(code_, scale))
                surface_ = SurfaceFromPixbuf(pixbuf, scale, get_window());
        }
        if (surface_) {
            cr->set_source(surface_, (get_allocated_width() - kButtonPictureSize) / 2,
                           (get_allocated_height() - kButtonPictureSize) / 2);
            cr->paint();
        }
        return true;
    }

private:
    unsigned code_;
    Glib::RefPtr<Gdk::Pixbuf> bitmap_;
    Cairo::RefPtr<Cairo::Surface> surface_;
    int surfaceScale_ = 0;
};

// The toolbar itself: lays its buttons out in rows from its indent and
// border width, starting a new row when a button would cross the right
// margin, and clips what does not fit, like a toolbar whose rows wrap past
// its fixed height. It has a window of its own so that it can clip, and
// asks for no size: the panel it fills gives it its size.
class TToolBar : public Gtk::Container {
public:
    TToolBar(const TToolbarMetrics& metrics, TRgb color) : metrics_(metrics), color_(color) {
        set_has_window(true);
        set_name("ToolBar");
    }

    void Append(Gtk::Widget& child) {
        children_.push_back(&child);
        child.set_parent(*this);
    }

protected:
    GType child_type_vfunc() const override { return Gtk::Widget::get_type(); }

    void forall_vfunc(gboolean, GtkCallback callback, gpointer data) override {
        // The callback may remove the child (on destroy), so walk a copy.
        for (Gtk::Widget* child : std::vector<Gtk::Widget*>(children_))
            callback(child->gobj(), data);
    }

    void on_add(Gtk::Widget* child) override { Append(*child); }

    void on_remove(Gtk::Widget* child) override {
        std::erase(children_, child);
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
        if (window_)
            window_->move_resize(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                                 allocation.get_height());
        // Children are placed in the toolbar's own window.
        const int border = metrics_.BorderWidth;
        const int rowStart = border + metrics_.Indent;
        const int right = allocation.get_width() - border;
        int x = rowStart, y = border;
        for (Gtk::Widget* child : children_) {
            if (!child->get_visible())
                continue;
            if (x > rowStart && x + metrics_.ButtonWidth > right) {
                x = rowStart;
                y += metrics_.ButtonHeight;
            }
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
        register_window(window_);
    }

    void on_unrealize() override {
        // The toolkit unregisters and destroys the widget's window itself.
        Gtk::Container::on_unrealize();
        window_.reset();
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        cr->set_source_rgb(color_.R / 255.0, color_.G / 255.0, color_.B / 255.0);
        cr->paint();
        return Gtk::Container::on_draw(cr);
    }

private:
    TToolbarMetrics metrics_;
    TRgb color_;
    std::vector<Gtk::Widget*> children_;
    Glib::RefPtr<Gdk::Window> window_;
};

// The theme's smallest button would be larger than a small button of the
// book; the book's size is the button's size.
const Glib::RefPtr<Gtk::CssProvider>& ButtonStyle() {
    static const Glib::RefPtr<Gtk::CssProvider> style = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data("button.folioquay-tool { min-width: 0; min-height: 0; padding: 0; }");
        return css;
    }();
    return style;
}

Gtk::Button& MakeButton(const book::TToolBarButton& entry, const TToolbarMetrics& metrics,
                        const TCommandClick& click) {
    std::optional<TPicture> bitmap;
    if (entry.HasBitmap)
        bitmap = FitBitmap(entry.Bitmap, kButtonPictureSize, kButtonPictureSize);
    auto* button = Gtk::manage(new Gtk::Button());
    auto* picture = Gtk::manage(new TButtonPicture(entry.Kind, std::move(bitmap)));
    button->add(*picture);
    button->set_relief(metrics.Flat ? Gtk::RELIEF_NONE : Gtk::RELIEF_NORMAL);
    button->set_size_request(metrics.ButtonWidth, metrics.ButtonHeight);
    // The keyboard stays with the page, as it does with a desktop toolbar.
    button->set_can_focus(false);
    button->get_style_context()->add_class("folioquay-tool");
    button->get_style_context()->add_provider(ButtonStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (!entry.Hint.empty())
        button->set_tooltip_text(platform::AnsiToUtf8(entry.Hint));
    SetControlTag(*button, TagOfCommand(entry.Kind));
    button->signal_clicked().connect([click, button] {
        if (click)
            click(*button);
    });
    picture->show();
    button->show();
    return *button;
}

} // namespace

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
    } catch (const Glib::Error&) {
        return {}; // no SVG loader: the button shows no picture
    }
}

void BuildToolbar(Gtk::Box& clientArea, Gtk::Box& toolBarPanel, const book::TBook& book,
                  TCommandClick click) {
    if (!book.ToolbarVisible) {
        toolBarPanel.hide();
        return;
    }
    const TToolbarMetrics m = ToolbarMetrics(book.ToolbarPosition, book.ToolbarFlat, book.ToolbarButtonWidth,
                                             book.ToolbarButtonHeight);

    auto* toolBar = Gtk::manage(new TToolBar(m, ColorToRgb(book.ToolbarColor)));
    for (size_t index : ToolbarEntries(book))
        toolBar->Append(MakeButton(*book.ToolbarButtons[index], m, click));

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
