#include "shell/LinkedText.h"

#include "platform/ShellOpen.h"
#include "shell/DialogSupport.h"
#include "shell/LinkDetect.h"

#include <algorithm>

namespace shell {

TLinkedText::TLinkedText() {
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    set_shadow_type(Gtk::SHADOW_NONE);
    // A scroll bar that shows only under the pointer would hide that a long
    // message goes on.
    set_overlay_scrolling(false);

    view_.set_editable(false);
    view_.set_cursor_visible(false);
    view_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    // Not a tab stop: the dialog's button keeps the focus and Enter closes it.
    view_.set_can_focus(false);
    ShowOnWindowBackground(view_);

    linkTag_ = view_.get_buffer()->create_tag("link");
    linkTag_->property_foreground() = kLinkColour;
    linkTag_->property_underline() = Pango::UNDERLINE_SINGLE;

    view_.add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK);
    // Before the view's own handler, so that its selection does not start.
    view_.signal_button_press_event().connect(sigc::mem_fun(*this, &TLinkedText::OnButtonPress), false);
    view_.signal_motion_notify_event().connect(sigc::mem_fun(*this, &TLinkedText::OnMotion), false);

    add(view_);
    show_all_children();
}

void TLinkedText::SetText(const std::string& text) {
    // The text box lays a paragraph out whole, in time that grows faster
    // than its length: a paragraph of hundreds of kilobytes would freeze it.
    view_.get_buffer()->set_text(BreakLongParagraphs(text, 2048));
    MarkEmailLinks();
    get_vadjustment()->set_value(0);
}

std::string TLinkedText::Text() const {
    return view_.get_buffer()->get_text(true);
}

void TLinkedText::MarkEmailLinks() {
    Glib::RefPtr<Gtk::TextBuffer> buffer = view_.get_buffer();
    links_.clear();
    const Glib::ustring text = buffer->get_text(true);
    const char* bytes = text.data();
    // Offsets in characters, counted on from the link before, so that the
    // whole text is walked once however many links it holds.
    const char* at = bytes;
    long offset = 0;
    auto advance = [&](size_t byte) {
        offset += g_utf8_pointer_to_offset(at, bytes + byte);
        at = bytes + byte;
        return static_cast<int>(offset);
    };
    for (const TextLink& found : DetectLinks(std::string_view(bytes, text.bytes()))) {
        Link link;
        link.Start = advance(found.Start);
        link.End = advance(found.Start + found.Length);
        link.Target = found.Target;
        links_.push_back(std::move(link));
    }
    // A tag applied splits the text of its line, and finding a place in a
    // line walks its pieces from the line's start; tagged from the last link
    // to the first, the pieces before each link are still whole.
    for (auto link = links_.rbegin(); link != links_.rend(); ++link)
        buffer->apply_tag(linkTag_, buffer->get_iter_at_offset(link->Start),
                          buffer->get_iter_at_offset(link->End));
}

const TLinkedText::Link* TLinkedText::LinkAt(int offset) const {
    // The links are in text order and do not overlap.
    auto after = std::upper_bound(links_.begin(), links_.end(), offset,
                                  [](int at, const Link& link) { return at < link.Start; });
    if (after == links_.begin() || offset >= std::prev(after)->End)
        return nullptr;
    return &*std::prev(after);
}

void TLinkedText::OpenLink(const Link& link) {
    Glib::RefPtr<Gtk::TextBuffer> buffer = view_.get_buffer();
    buffer->select_range(buffer->get_iter_at_offset(link.Start), buffer->get_iter_at_offset(link.End));
    // The shell's answer is not examined: a text it cannot open gives no
    // message of ours.
    platform::ShellOpen(link.Target);
}

bool TLinkedText::LinkAtPointer(double x, double y, const Link*& link) {
    int bufferX = 0;
    int bufferY = 0;
    view_.window_to_buffer_coords(Gtk::TEXT_WINDOW_TEXT, static_cast<int>(x), static_cast<int>(y), bufferX,
                                  bufferY);
    Gtk::TextIter iter;
    int trailing = 0;
    view_.get_iter_at_position(iter, trailing, bufferX, bufferY);
    // Past the end of a line the nearest position is the line's end, which
    // is not part of a link; a point beside the text is not over one either.
    Gdk::Rectangle rect;
    view_.get_iter_location(iter, rect);
    link = nullptr;
    if (bufferX < rect.get_x() || bufferX >= rect.get_x() + std::max(rect.get_width(), 1) ||
        bufferY < rect.get_y() || bufferY >= rect.get_y() + rect.get_height())
        return false;
    link = LinkAt(iter.get_offset());
    return link != nullptr;
}

bool TLinkedText::OnButtonPress(GdkEventButton* event) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 1 ||
        event->window != view_.get_window(Gtk::TEXT_WINDOW_TEXT)->gobj())
        return false;
    const Link* link = nullptr;
    if (!LinkAtPointer(event->x, event->y, link))
        return false;
    OpenLink(*link);
    return true;
}

bool TLinkedText::OnMotion(GdkEventMotion* event) {
    Glib::RefPtr<Gdk::Window> textWindow = view_.get_window(Gtk::TEXT_WINDOW_TEXT);
    if (!textWindow || event->window != textWindow->gobj())
        return false;
    const Link* link = nullptr;
    const bool over = LinkAtPointer(event->x, event->y, link);
    if (over != overLink_) {
        overLink_ = over;
        textWindow->set_cursor(Gdk::Cursor::create(get_display(), over ? "pointer" : "text"));
    }
    return false;
}

} // namespace shell
