#include "viewer/Skin.h"

#include "book/Book.h"
#include "book/CommandNames.h"
#include "browser/Browser.h"
#include "platform/Image.h"
#include "viewer/Commands.h"
#include "viewer/ToolbarLayout.h"

#include <algorithm>
#include <atk/atk.h>
#include <atkmm/object.h>
#include <cmath>
#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtk/gtk-a11y.h>
#include <gtkmm/layout.h>
#include <string>
#include <utility>
#include <vector>

namespace viewer {

namespace {

// The window system keeps sizes in 16 bits.
constexpr int kMaxWindowSize = 32767;

int SkinWidth(const platform::Image& skin) {
    return std::clamp(skin.Width(), 1, kMaxWindowSize);
}
int SkinHeight(const platform::Image& skin) {
    return std::clamp(skin.Height(), 1, kMaxWindowSize);
}

// A length or place of the skin's pixels in the fitted window's.
int Fitted(int v, double fit) {
    return fit == 1.0 ? v : static_cast<int>(std::lround(v * fit));
}

// How much of a disabled button's grey picture shows over the skin.
constexpr double kGreyedAlpha = 0.45;

// Cairo draws premultiplied pixels; the book's pictures are straight. A
// greyed picture keeps only each pixel's brightness.
Cairo::RefPtr<Cairo::ImageSurface> SurfaceFromImage(const platform::Image& image, bool greyed = false) {
    if (image.Empty())
        return {};
    // Cairo's surfaces end where the window system's sizes do; nothing
    // beyond can be shown anyway.
    const int w = std::min(image.Width(), kMaxWindowSize), h = std::min(image.Height(), kMaxWindowSize);
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
    surface->flush();
    unsigned char* data = surface->get_data();
    if (data == nullptr)
        return {};
    const int stride = surface->get_stride();
    const uint8_t* src = image.Rgba().data();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = src + (static_cast<size_t>(y) * image.Width() + x) * 4;
            const uint32_t a = p[3];
            const auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
            if (greyed) {
                const uint32_t grey = pre((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
                row[x] = a << 24 | grey << 16 | grey << 8 | grey;
            } else {
                row[x] = a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
            }
        }
    }
    surface->mark_dirty();
    return surface;
}

// A picture lying on whatever was drawn before it: a control without a
// window of its own, drawn by its parent in the order the controls were
// added, its partly transparent pixels blended over what lies beneath.
class TPictureControl : public Gtk::Widget {
public:
    explicit TPictureControl(const platform::Image& image, double fit = 1.0)
        : picture_(SurfaceFromImage(image)), fit_(fit),
          width_(Fitted(std::clamp(image.Width(), 0, kMaxWindowSize), fit)),
          height_(Fitted(std::clamp(image.Height(), 0, kMaxWindowSize), fit)) {
        set_has_window(false);
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
    void get_preferred_width_vfunc(int& minimum, int& natural) const override { minimum = natural = width_; }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        minimum = natural = height_;
    }
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        minimum = natural = width_;
    }
    void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
        minimum = natural = height_;
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        if (picture_) {
            if (fit_ != 1.0)
                cr->scale(fit_, fit_);
            cr->set_source(picture_, 0, 0);
            cr->paint();
        }
        return false;
    }

    Cairo::RefPtr<Cairo::ImageSurface> picture_;
    double fit_;

private:
    int width_, height_;
};

// The skin button's accessible, below.
GType folioquay_skin_button_accessible_get_type();

// A skin button: its picture, the hand pointer, the command's name as
// tooltip and accessible name, and a click when the press and the release
// are both on it, or by Enter or Space when it has the focus. It takes the
// pointer through a window of its own that is never drawn, so that its
// picture still blends over the skin. Disabled, its picture is grey.
class TSkinButton : public TPictureControl {
public:
    TSkinButton(const book::TSkinButton& entry, TCommandClick click, double fit)
        : TPictureControl(entry.Image, fit), image_(entry.Image), click_(std::move(click)) {
        SetControlTag(*this, TagOfCommand(entry.Kind));
        const std::string hint = CommandLabel(entry.Kind);
        if (!hint.empty())
            set_tooltip_text(hint);
        set_name("SkinButton");
        NameCommandButton(*this, entry.Kind, hint);
    }

    // The command may close the window: nothing of this control is used
    // after it.
    void Click() {
        if (click_ && is_sensitive()) {
            TCommandClick click = click_;
            click(*this);
        }
    }

protected:
    Glib::RefPtr<Atk::Object> get_accessible_vfunc() override {
        if (!accessible_) {
            AtkObject* object = ATK_OBJECT(
                g_object_new(folioquay_skin_button_accessible_get_type(), "widget", gobj(), nullptr));
            atk_object_initialize(object, gobj());
            accessible_ = Glib::wrap(object);
        }
        return accessible_;
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const bool enabled = is_sensitive();
        // The grey picture is made when it is first needed: most buttons
        // never turn off, and a book's pictures may be large.
        if (!enabled && !greyed_)
            greyed_ = SurfaceFromImage(image_, true);
        if (const auto& picture = enabled ? picture_ : greyed_) {
            cr->save();
            if (fit_ != 1.0)
                cr->scale(fit_, fit_);
            cr->set_source(picture, 0, 0);
            if (enabled)
                cr->paint();
            else
                cr->paint_with_alpha(kGreyedAlpha);
            cr->restore();
        }
        if (has_focus()) {
            // A dotted frame just inside the picture, dark over light, so it
            // shows on any skin.
            const double w = get_allocated_width(), h = get_allocated_height();
            cr->set_line_width(1.0);
            cr->rectangle(0.5, 0.5, w - 1.0, h - 1.0);
            cr->set_source_rgb(1.0, 1.0, 1.0);
            cr->stroke_preserve();
            cr->set_dash(std::vector<double>{1.0, 1.0}, 0.0);
            cr->set_source_rgb(0.0, 0.0, 0.0);
            cr->stroke();
        }
        return false;
    }

    bool on_key_press_event(GdkEventKey* event) override {
        if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) {
            switch (event->keyval) {
            case GDK_KEY_Return:
            case GDK_KEY_ISO_Enter:
            case GDK_KEY_KP_Enter:
            case GDK_KEY_space:
            case GDK_KEY_KP_Space:
                Click();
                return true;
            default:
                break;
            }
        }
        return TPictureControl::on_key_press_event(event);
    }

    void on_realize() override {
        Gtk::Widget::on_realize(); // draws on its parent's window
        const Gtk::Allocation a = get_allocation();
        GdkWindowAttr attributes{};
        attributes.x = a.get_x();
        attributes.y = a.get_y();
        attributes.width = a.get_width();
        attributes.height = a.get_height();
        attributes.window_type = GDK_WINDOW_CHILD;
        attributes.wclass = GDK_INPUT_ONLY;
        attributes.event_mask =
            static_cast<int>(get_events() | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
                             Gdk::POINTER_MOTION_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
        attributes.cursor = gdk_cursor_new_from_name(get_display()->gobj(), "pointer");
        input_ = Gdk::Window::create(get_parent_window(), &attributes,
                                     GDK_WA_X | GDK_WA_Y | (attributes.cursor ? GDK_WA_CURSOR : 0));
        if (attributes.cursor)
            g_object_unref(attributes.cursor);
        register_window(input_);
    }

    void on_unrealize() override {
        if (input_) {
            unregister_window(input_);
            // Destroying the window gives up the reference it was made with.
            gdk_window_destroy(input_.release()->gobj());
        }
        Gtk::Widget::on_unrealize();
    }

    void on_map() override {
        Gtk::Widget::on_map();
        if (input_)
            input_->show();
    }

    void on_unmap() override {
        if (input_)
            input_->hide();
        Gtk::Widget::on_unmap();
    }

    void on_size_allocate(Gtk::Allocation& allocation) override {
        set_allocation(allocation);
        if (input_)
            input_->move_resize(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                                allocation.get_height());
    }

    bool on_button_press_event(GdkEventButton* event) override {
        // A double click is two presses already seen one by one.
        if (event->type == GDK_BUTTON_PRESS && event->button == 1)
            pressed_ = true;
        return true;
    }

    bool on_button_release_event(GdkEventButton* event) override {
        if (event->button != 1 || !pressed_)
            return true;
        pressed_ = false;
        const bool over = event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() &&
                          event->y < get_allocated_height();
        if (over)
            Click();
        return true;
    }

private:
    const platform::Image& image_; // the book's, which outlives the window
    Cairo::RefPtr<Cairo::ImageSurface> greyed_;
    Glib::RefPtr<Atk::Object> accessible_;
    TCommandClick click_;
    Glib::RefPtr<Gdk::Window> input_;
    bool pressed_ = false;
};

// ---- a skin button's accessible: a push button that can be pressed ----

struct FolioquaySkinButtonAccessible {
    GtkWidgetAccessible parent;
};
struct FolioquaySkinButtonAccessibleClass {
    GtkWidgetAccessibleClass parent_class;
};

void SkinButtonActionInit(AtkActionIface* iface);

G_DEFINE_TYPE_WITH_CODE(FolioquaySkinButtonAccessible, folioquay_skin_button_accessible,
                        GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, SkinButtonActionInit))

void folioquay_skin_button_accessible_initialize(AtkObject* object, gpointer data) {
    ATK_OBJECT_CLASS(folioquay_skin_button_accessible_parent_class)->initialize(object, data);
    atk_object_set_role(object, ATK_ROLE_PUSH_BUTTON);
}

void folioquay_skin_button_accessible_class_init(FolioquaySkinButtonAccessibleClass* klass) {
    ATK_OBJECT_CLASS(klass)->initialize = folioquay_skin_button_accessible_initialize;
}

void folioquay_skin_button_accessible_init(FolioquaySkinButtonAccessible*) {}

gboolean SkinButtonDoAction(AtkAction* action, gint index) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    if (index != 0 || !widget || !gtk_widget_is_sensitive(widget) || !gtk_widget_get_visible(widget))
        return FALSE;
    // The tool's press comes in over the desktop's bus, which waits for the
    // answer: the command (a modal About box, say) runs from the main loop
    // instead. A button gone by then is not called.
    if (auto* button = dynamic_cast<TSkinButton*>(Glib::wrap(widget)))
        Glib::signal_idle().connect_once(sigc::mem_fun(*button, &TSkinButton::Click));
    return TRUE;
}

gint SkinButtonActionCount(AtkAction*) {
    return 1;
}

const gchar* SkinButtonActionName(AtkAction*, gint index) {
    return index == 0 ? "click" : nullptr;
}

void SkinButtonActionInit(AtkActionIface* iface) {
    iface->do_action = SkinButtonDoAction;
    iface->get_n_actions = SkinButtonActionCount;
    iface->get_name = SkinButtonActionName;
}

// The client area of the skinned window: the button face beneath the
// skin, the skin, its buttons and the browser. A press on the skin (on no
// button and not in the browser, which take their own presses) moves the
// window, as a press on a caption does.
class TSkinArea : public Gtk::Layout {
public:
    TSkinArea(int width, int height) {
        set_size_request(width, height);
        set_size(width, height);
        add_events(Gdk::BUTTON_PRESS_MASK);
        set_name("SkinArea");
    }

    void AddButton(TSkinButton& button) { row_.Add(button); }

protected:
    bool on_key_press_event(GdkEventKey* event) override {
        return row_.KeyPress(*event) || Gtk::Layout::on_key_press_event(event);
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const TRgb face = ColorToRgb(kButtonFaceColor);
        cr->set_source_rgb(face.R / 255.0, face.G / 255.0, face.B / 255.0);
        cr->paint();
        return Gtk::Layout::on_draw(cr);
    }

    bool on_button_press_event(GdkEventButton* event) override {
        if (event->window != get_bin_window()->gobj() || event->type != GDK_BUTTON_PRESS ||
            event->button != 1)
            return false;
        if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
            window->begin_move_drag(static_cast<int>(event->button), static_cast<int>(event->x_root),
                                    static_cast<int>(event->y_root), event->time);
        return true;
    }

private:
    TButtonRow row_{*this};
};

} // namespace

void ApplySkinRegion(Gtk::Window& window, const platform::Image& skin, const TRegionRect& browser,
                     double fit) {
    const TRegion region = SkinRegion(skin, SkinWidth(skin), SkinHeight(skin), browser);
    std::vector<cairo_rectangle_int_t> rects;
    rects.reserve(region.size());
    for (const TRegionRect& r : region) {
        // A shrunk rectangle covers every pixel it touches; neighbours that
        // then overlap are joined by the region.
        const int left = static_cast<int>(std::floor(r.Left * fit)),
                  top = static_cast<int>(std::floor(r.Top * fit));
        const int right = static_cast<int>(std::ceil(r.Right * fit)),
                  bottom = static_cast<int>(std::ceil(r.Bottom * fit));
        rects.push_back({left, top, right - left, bottom - top});
    }
    cairo_region_t* shape = cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()));
    gtk_widget_shape_combine_region(GTK_WIDGET(window.gobj()), shape);
    cairo_region_destroy(shape);
    window.queue_draw();
}

void BuildSkin(Gtk::Window& window, Gtk::Box& clientArea, browser::TBrowser& browser,
               const book::TBookSettings& book, const TCommandClick& click, double fit, Gtk::Widget* page) {
    // No frame; the browser leaves the box it filled.
    window.set_decorated(false);
    Gtk::Widget& view = page ? *page : browser.Widget();
    if (Gtk::Container* parent = view.get_parent())
        parent->remove(view);

    // 2, 3. The skin fills the client area, which is exactly its size.
    const platform::Image& skin = book.SkinImage;
    const int width = Fitted(SkinWidth(skin), fit), height = Fitted(SkinHeight(skin), fit);
    auto* area = Gtk::manage(new TSkinArea(width, height));
    auto* picture = Gtk::manage(new TPictureControl(skin, fit));
    area->put(*picture, 0, 0);
    window.resize(width, height);

    // The browser in the book's rectangle.
    const TRegionRect skinBounds = BrowserBounds(book.BrowserRect);
    const TRegionRect bounds{Fitted(skinBounds.Left, fit), Fitted(skinBounds.Top, fit),
                             Fitted(skinBounds.Right, fit), Fitted(skinBounds.Bottom, fit)};
    browser.SetBounds(0, 0, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top);

    // 5, 6.
    ApplySkinRegion(window, skin, skinBounds, fit);
    browser.SetViewFlags(browser.ViewFlags() | browser::ViewNoBorder);

    // The buttons, over the skin in stored order.
    for (size_t index : SkinEntries(book)) {
        const book::TSkinButton& entry = *book.SkinButtons[index];
        auto* button = Gtk::manage(new TSkinButton(entry, click, fit));
        area->put(*button, Fitted(std::clamp(entry.Left, -kMaxWindowSize, kMaxWindowSize), fit),
                  Fitted(std::clamp(entry.Top, -kMaxWindowSize, kMaxWindowSize), fit));
        area->AddButton(*button);
        button->show();
    }

    // The browser lies over the skin and all its buttons.
    area->put(view, std::clamp(bounds.Left, -kMaxWindowSize, kMaxWindowSize),
              std::clamp(bounds.Top, -kMaxWindowSize, kMaxWindowSize));
    clientArea.pack_start(*area, Gtk::PACK_EXPAND_WIDGET);
    picture->show();
    view.show();
    area->show();
}

} // namespace viewer
