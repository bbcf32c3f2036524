#pragma once

// The page area: the view with two small notes floating over its bottom
// edge, as browsers show them. One says where the link under the pointer
// leads; the other shows the page's zoom for a moment after it changed.
// They lie over the page (the page keeps its whole size), take no pointer
// events, and stay inside the view's rectangle, so a skinned window's shape
// never changes for them.

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <string>

namespace viewer {

class TPageArea : public Gtk::Overlay {
public:
    // The view becomes the area's page; it stays the view's.
    explicit TPageArea(Gtk::Widget& view);
    ~TPageArea() override;
    TPageArea(const TPageArea&) = delete;
    TPageArea& operator=(const TPageArea&) = delete;

    // Shows where the link leads (UTF-8), or hides the note when empty.
    void ShowLinkTarget(const std::string& text);
    // Shows the zoom level (1 is 100 %) for a moment.
    void ShowZoom(double level);

    // What the link's note shows now, empty when hidden.
    std::string LinkTarget() const;

private:
    void HideZoom();
    // Whether the pointer is where the link's note stands at the bottom left.
    bool PointerAtNote();

    Glib::RefPtr<Gtk::CssProvider> style_;
    Gtk::Box linkNote_;
    Gtk::Label link_;
    Gtk::Box zoomNote_;
    Gtk::Label zoom_;
    sigc::connection zoomTimer_;
};

} // namespace viewer
