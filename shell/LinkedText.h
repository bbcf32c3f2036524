#pragma once

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <string>
#include <vector>

namespace shell {

// The message text box: read-only text without a caret, on the dialog's
// own background, scrolling vertically, whose web and e-mail addresses are
// live links. A left click on a link opens it with the shell and leaves the
// link's text selected.
class TLinkedText : public Gtk::ScrolledWindow {
public:
    // One link of the shown text; offsets count characters of the buffer.
    struct Link {
        int Start = 0;
        int End = 0;
        std::string Target;
    };

    TLinkedText();

    // Replaces the text (UTF-8) and marks its links (MarkEmailLinks and the
    // web addresses alike).
    void SetText(const std::string& text);
    std::string Text() const;

    const std::vector<Link>& Links() const { return links_; }
    // The link under a character, or none.
    const Link* LinkAt(int offset) const;
    // Opens a link the way a left click does.
    void OpenLink(const Link& link);

    Gtk::TextView& View() { return view_; }

private:
    void MarkEmailLinks();
    bool LinkAtPointer(double x, double y, const Link*& link);
    bool OnButtonPress(GdkEventButton* event);
    bool OnMotion(GdkEventMotion* event);

    Gtk::TextView view_;
    Glib::RefPtr<Gtk::TextTag> linkTag_;
    std::vector<Link> links_;
    bool overLink_ = false;
};

} // namespace shell
