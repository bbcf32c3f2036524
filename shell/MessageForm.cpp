#include "shell/MessageForm.h"

#include "platform/Caption.h"
#include "platform/CodePage.h"
#include "platform/Translation.h"
#include "shell/DialogSupport.h"

#include <algorithm>
#include <atkmm/object.h>
#include <cmath>
#include <gdk/gdkkeysyms.h>

namespace shell {

namespace {

// The dialog's client size and the places of its controls.
constexpr int kClientWidth = 396;
constexpr int kMostClientWidth = 640;
constexpr int kClientHeight = 210;
constexpr int kImageLeft = 8, kTop = 16, kImageSize = 32;
constexpr int kTextLeft = 56, kTextWidth = 328;
constexpr int kButtonWidth = 75, kButtonHeight = 25, kButtonRight = 378, kButtonBottom = 199;

} // namespace

TInformationPicture::TInformationPicture() {
    set_size_request(kImageSize, kImageSize);
}

bool TInformationPicture::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    // Drawn in a 32 x 32 box; larger allocations keep it at the top left.
    const double pi = std::acos(-1.0);

    // The bubble: an ellipse with a tail towards the lower left, as one
    // outline. The tail leaves the ellipse between two angles of its arc.
    const double tailStart = 100.0 * pi / 180.0;
    const double tailEnd = 126.0 * pi / 180.0;
    cr->save();
    cr->translate(16.0, 13.0);
    cr->scale(14.5, 11.5);
    cr->arc(0.0, 0.0, 1.0, tailEnd, tailStart + 2.0 * pi);
    cr->restore();
    cr->curve_to(11.0, 26.5, 8.0, 29.0, 3.5, 30.5);
    cr->curve_to(6.0, 28.0, 7.2, 25.5, 16.0 + 14.5 * std::cos(tailEnd), 13.0 + 11.5 * std::sin(tailEnd));
    cr->close_path();

    auto fill = Cairo::LinearGradient::create(0.0, 1.0, 0.0, 31.0);
    fill->add_color_stop_rgb(0.0, 1.0, 1.0, 1.0);
    fill->add_color_stop_rgb(1.0, 0.84, 0.90, 0.98);
    cr->set_source(fill);
    cr->fill_preserve();
    cr->set_source_rgb(0.36, 0.50, 0.70);
    cr->set_line_width(1.0);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    cr->stroke();

    // The letter i.
    auto blue = Cairo::LinearGradient::create(0.0, 4.0, 0.0, 21.0);
    blue->add_color_stop_rgb(0.0, 0.25, 0.52, 0.92);
    blue->add_color_stop_rgb(1.0, 0.07, 0.30, 0.72);
    cr->set_source(blue);
    cr->arc(16.0, 6.9, 2.2, 0.0, 2.0 * pi);
    cr->fill();
    cr->move_to(13.2, 10.4);
    cr->line_to(17.8, 10.4);
    cr->line_to(17.8, 18.6);
    cr->line_to(19.2, 18.6);
    cr->line_to(19.2, 20.6);
    cr->line_to(12.8, 20.6);
    cr->line_to(12.8, 18.6);
    cr->line_to(14.2, 18.6);
    cr->line_to(14.2, 12.4);
    cr->line_to(13.2, 12.4);
    cr->close_path();
    cr->fill();
    return true;
}

TMessageForm::TMessageForm(Gtk::Window& parent) : client_(kClientWidth, kClientHeight) {
    MakeDialog(form_, parent, "Title of the book will go here");

    layout_.set_margin_top(kTop);
    layout_.set_margin_start(kImageLeft);
    layout_.set_margin_end(kClientWidth - (kTextLeft + kTextWidth));
    layout_.set_margin_bottom(kClientHeight - kButtonBottom);

    image_.set_valign(Gtk::ALIGN_START);
    image_.set_margin_end(kTextLeft - kImageLeft - kImageSize);
    layout_.attach(image_, 0, 0);

    messageText_.set_hexpand(true);
    messageText_.set_vexpand(true);
    // The client area fixes the sizes; the text box takes what the button
    // leaves, so a theme with taller buttons shortens the text, not the
    // dialog.
    messageText_.set_size_request(-1, 40);
    // The text is a stop for the keyboard after all, so that a screen
    // reader's user can read it line by line; the OK button has the focus
    // first, and Enter in the text closes the dialog as well.
    Gtk::TextView& text = messageText_.View();
    text.set_can_focus(true);
    if (auto accessible = text.get_accessible())
        accessible->set_name(platform::Tr("Message"));
    text.signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter &&
                event->keyval != GDK_KEY_ISO_Enter)
                return false;
            Button1Click();
            return true;
        },
        false);
    layout_.attach(messageText_, 1, 0);

    button_.set_label(platform::Tr("OK"));
    button_.set_size_request(kButtonWidth, kButtonHeight);
    button_.set_halign(Gtk::ALIGN_END);
    button_.set_valign(Gtk::ALIGN_END);
    button_.set_margin_top(12);
    button_.set_margin_end(kTextLeft + kTextWidth - kButtonRight);
    button_.set_can_default(true);
    button_.signal_clicked().connect(sigc::mem_fun(*this, &TMessageForm::Button1Click));
    layout_.attach(button_, 1, 1);

    client_.pack_start(layout_, Gtk::PACK_EXPAND_WIDGET);
    form_.add(client_);
    client_.show_all();
    form_.set_default(button_);
}

void TMessageForm::Button1Click() {
    form_.hide();
}

void TMessageForm::Execute(const std::string& caption, const std::string& text) {
    std::string shown = platform::AnsiToUtf8(text);
    // Book texts end their lines with CR LF; the text box wants one break.
    std::string lines;
    lines.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\r') {
            lines += '\n';
            if (i + 1 < shown.size() && shown[i + 1] == '\n')
                ++i;
        } else {
            lines += shown[i];
        }
    }
    messageText_.SetText(lines);
    // The dialog widens for its caption, up to a limit; a caption longer
    // still is cut after a word, never inside one.
    int needed = 0;
    const Glib::ustring title = CaptionWithin(form_, platform::ClippedCaption(platform::AnsiToUtf8(caption)),
                                              kMostClientWidth, &needed);
    client_.SetWidth(std::clamp(needed, kClientWidth, kMostClientWidth));
    form_.set_title(title);
    form_.resize(1, 1);
    button_.grab_focus();
    // A second request while the dialog is open only replaces what it shows.
    if (running_)
        return;
    running_ = true;
    RunModal(form_);
    running_ = false;
}

} // namespace shell
