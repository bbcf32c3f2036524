#include "shell/AboutBox.h"

#include "platform/Caption.h"
#include "platform/CodePage.h"
#include "platform/ShellOpen.h"
#include "platform/Translation.h"
#include "shell/DialogSupport.h"
#include "shell/LinkDetect.h"

#include <atk/atk.h>
#include <atkmm/object.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#ifndef FOLIOQUAY_VERSION
#define FOLIOQUAY_VERSION "unknown"
#endif

namespace shell {

namespace {

using platform::Tr;

// The box's width; its height follows what it shows. The margins and gaps
// are the desktop's usual ones for a dialog.
constexpr int kClientWidth = 360;
constexpr int kMargin = 18;
constexpr int kDescriptionHeight = 97;
constexpr int kTitlePixelHeight = 15;

Pango::AttrList LinkAttributes() {
    Pango::AttrList attributes;
    Pango::Color colour;
    colour.parse(kLinkColour);
    Pango::Attribute foreground =
        Pango::Attribute::create_attr_foreground(colour.get_red(), colour.get_green(), colour.get_blue());
    Pango::Attribute underline = Pango::Attribute::create_attr_underline(Pango::UNDERLINE_SINGLE);
    attributes.insert(foreground);
    attributes.insert(underline);
    return attributes;
}

// The box's lines of text are stops for the keyboard, as a dialog's texts
// are, so that a screen reader's user reaches each with Tab and can copy it.
void SetLine(Gtk::Label& label, const Glib::ustring& text) {
    label.set_text(text);
    if (!label.get_selectable()) {
        label.set_selectable(true);
        // The whole line is selected when Tab reaches it; it is let go
        // again when the keyboard moves on.
        label.signal_focus_out_event().connect([&label](GdkEventFocus*) {
            label.select_region(0, 0);
            return false;
        });
    }
    label.set_can_focus(!text.empty());
}

void PlainLine(Gtk::Label& label) {
    label.set_xalign(0.0f);
    label.set_halign(Gtk::ALIGN_START);
    label.set_ellipsize(Pango::ELLIPSIZE_END);
    label.set_single_line_mode(true);
}

// A link is its text and nothing more: no button padding or frame.
const Glib::RefPtr<Gtk::CssProvider>& LinkStyle() {
    static const Glib::RefPtr<Gtk::CssProvider> style = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data("button { padding: 0; border: none; min-height: 0; min-width: 0; margin: 0; "
                            "background: none; box-shadow: none; }");
        return css;
    }();
    return style;
}

} // namespace

TAboutBox::TAboutBox(Gtk::Window& parent)
    : client_(kClientWidth, -1), layout_(Gtk::ORIENTATION_VERTICAL), buttons_(Gtk::ORIENTATION_HORIZONTAL) {
    MakeDialog(form_, parent, Tr("About"));
    layout_.set_spacing(6);
    layout_.set_margin_top(kMargin);
    layout_.set_margin_bottom(kMargin);
    layout_.set_margin_start(kMargin);
    layout_.set_margin_end(kMargin);

    SetLine(titleLabel_, "Title");
    titleLabel_.set_line_wrap(true);
    // A title wraps between words; only a word longer than the line is cut.
    titleLabel_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    titleLabel_.set_xalign(0.0f);
    titleLabel_.set_halign(Gtk::ALIGN_FILL);
    titleLabel_.set_margin_bottom(6);
    {
        Pango::AttrList attributes;
        Pango::Attribute weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
        Pango::Attribute size = Pango::Attribute::create_attr_size_absolute(kTitlePixelHeight * PANGO_SCALE);
        attributes.insert(weight);
        attributes.insert(size);
        titleLabel_.set_attributes(attributes);
    }
    layout_.pack_start(titleLabel_, Gtk::PACK_SHRINK);

    description_.set_editable(false);
    description_.set_cursor_visible(false);
    description_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    ShowOnWindowBackground(description_);
    if (auto accessible = description_.get_accessible())
        accessible->set_name(Tr("Description"));
    descriptionScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    descriptionScroll_.set_shadow_type(Gtk::SHADOW_NONE);
    descriptionScroll_.set_overlay_scrolling(false);
    descriptionScroll_.set_size_request(-1, kDescriptionHeight);
    descriptionScroll_.set_margin_bottom(6);
    descriptionScroll_.add(description_);
    layout_.pack_start(descriptionScroll_, Gtk::PACK_SHRINK);

    PlainLine(authorLabel_);
    SetLine(authorLabel_, "");
    layout_.pack_start(authorLabel_, Gtk::PACK_SHRINK);

    PlainLine(websiteLabel_);
    SetupLinkLabel(websiteLink_, websiteLabel_);
    // The label's own text goes to the desktop, the reader's way: a click,
    // or Enter or Space while it has the focus.
    websiteLink_.signal_activate_link().connect(
        [this] {
            Label4Click(websiteLabel_);
            return true;
        },
        false);
    layout_.pack_start(websiteLink_, Gtk::PACK_SHRINK);

    PlainLine(emailLabel_);
    SetupLinkLabel(emailLink_, emailLabel_);
    emailLink_.signal_activate_link().connect(
        [this] {
            EmailClick();
            return true;
        },
        false);
    layout_.pack_start(emailLink_, Gtk::PACK_SHRINK);

    PlainLine(readerLabel_);
    // TRANSLATORS: the About box's last line: the program's name and version.
    SetLine(readerLabel_, Glib::ustring::compose(Tr("Folioquay reader %1"), FOLIOQUAY_VERSION));
    readerLabel_.get_style_context()->add_class("dim-label");
    readerLabel_.set_margin_top(6);
    layout_.pack_start(readerLabel_, Gtk::PACK_SHRINK);

    // The button at the bottom end, as the desktop's dialogs have it.
    okButton_.set_label(Tr("_OK"));
    okButton_.set_use_underline(true);
    okButton_.set_size_request(85, -1);
    okButton_.set_can_default(true);
    okButton_.signal_clicked().connect([this] { form_.hide(); });
    buttons_.set_halign(Gtk::ALIGN_END);
    buttons_.set_margin_top(12);
    buttons_.pack_end(okButton_, Gtk::PACK_SHRINK);
    layout_.pack_end(buttons_, Gtk::PACK_SHRINK);

    client_.pack_start(layout_, Gtk::PACK_EXPAND_WIDGET);
    form_.add(client_);
    client_.show_all();
    form_.set_default(okButton_);
    // Until a book fills it, the box shows only the title's design text.
    Fill(book::TBookSettings{});
    titleLabel_.set_text(platform::Tr("Title"));
}

void TAboutBox::SetupLinkLabel(Gtk::LinkButton& link, Gtk::Label& label) {
    Pango::AttrList attributes = LinkAttributes();
    label.set_attributes(attributes);
    link.set_halign(Gtk::ALIGN_START);
    link.set_relief(Gtk::RELIEF_NONE);
    link.get_style_context()->add_provider(LinkStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    link.add(label);
    // The toolkit tells of a link button as a button.
    if (auto accessible = link.get_accessible())
        atk_object_set_role(accessible->gobj(), ATK_ROLE_LINK);
}

void TAboutBox::SetLinkText(Gtk::LinkButton& link, Gtk::Label& label, const Glib::ustring& text,
                            const Glib::ustring& target) {
    label.set_text(text);
    link.set_uri(target.empty() ? text : target);
    link.set_tooltip_text(target.empty() ? text : target);
    if (auto accessible = link.get_accessible())
        accessible->set_name(text);
    // A line the book does not have is not shown.
    link.set_visible(!text.empty());
    link.set_can_focus(!text.empty());
}

void TAboutBox::Fill(const book::TBookSettings& book) {
    // A wrapping label lays its whole text out for every size it is asked,
    // in time that grows faster than its length: its lines are cut (to more
    // than the box can show), the description's paragraphs broken.
    auto line = [](const std::string& ansi) {
        return platform::ClippedCaption(platform::AnsiToUtf8(ansi), 512);
    };
    SetLine(titleLabel_, line(book.Title));
    titleLabel_.set_visible(!book.Title.empty());
    SetLine(authorLabel_, line(book.AuthorName));
    authorLabel_.set_visible(!book.AuthorName.empty());
    SetLinkText(websiteLink_, websiteLabel_, line(book.AuthorWebsite), {});
    // The e-mail address goes to the mail program; a text that holds none
    // is shown and opens nothing.
    const std::string email = line(book.AuthorEmail);
    const std::vector<TextRange> addresses = EmailMatches(email);
    emailTarget_ =
        addresses.empty() ? std::string() : "mailto:" + email.substr(addresses[0].Start, addresses[0].Length);
    SetLinkText(emailLink_, emailLabel_, email, emailTarget_);
    const std::string description = BreakLongParagraphs(platform::AnsiToUtf8(book.Description), 2048);
    description_.get_buffer()->set_text(description);
    descriptionScroll_.set_visible(!description.empty());
    // The box takes the height of what it shows now.
    form_.resize(1, 1);
}

void TAboutBox::ShowModal() {
    okButton_.grab_focus();
    RunModal(form_);
}

void TAboutBox::Label4Click(const Gtk::Label& sender) {
    // A text that is not a web or mail address is not opened, silently.
    platform::ShellOpen(sender.get_text().raw());
}

void TAboutBox::EmailClick() {
    if (!emailTarget_.empty())
        platform::ShellOpen(emailTarget_);
}

} // namespace shell
