#include "shell/AboutBox.h"

#include "platform/Caption.h"
#include "platform/CodePage.h"
#include "platform/ShellOpen.h"
#include "shell/DialogSupport.h"
#include "shell/LinkDetect.h"

#include <algorithm>
#include <atk/atk.h>
#include <atkmm/object.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace shell {

namespace {

// The box's client size and rows as laid out for a one-line title. Every row
// below the title keeps its distance from the bottom edge, so the box grows
// by whatever the title needs beyond one line.
constexpr int kClientWidth = 259;
constexpr int kClientHeight = 289;
constexpr int kLeft = 8;
constexpr int kContentWidth = 241;
constexpr int kTitleTop = 8, kTitleHeight = 20;
constexpr int kDescriptionTop = 34, kDescriptionHeight = 97;
constexpr int kAuthorTop = 138, kLineHeight = 16;
constexpr int kOkTop = 190, kOkLeft = 167, kOkWidth = 75, kOkHeight = 25;
constexpr int kBevelTop = 226, kBevelHeight = 2;
constexpr int kLabel4Top = 250;
constexpr int kTitlePixelHeight = 15;
constexpr int kRightMargin = kClientWidth - kLeft - kContentWidth;

Pango::AttrList LinkAttributes() {
    Pango::AttrList attributes;
    Pango::Color colour;
    colour.parse(kLinkColour);
    Pango::Attribute foreground =
        Pango::Attribute::create_attr_foreground(colour.get_red(), colour.get_green(), colour.get_blue());
    attributes.insert(foreground);
    return attributes;
}

// The box's lines of text are stops for the keyboard, as a dialog's texts
// are, so that a screen reader's user reaches each with Tab and can copy it;
// an empty line is none.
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
    label.set_size_request(-1, kLineHeight);
    label.set_ellipsize(Pango::ELLIPSIZE_END);
    label.set_single_line_mode(true);
    label.set_margin_end(kRightMargin);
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

TAboutBox::TAboutBox(Gtk::Window& parent) : layout_(kClientWidth, -1) {
    MakeDialog(form_, parent, "About");

    SetLine(titleLabel_, "Title");
    titleLabel_.set_line_wrap(true);
    titleLabel_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    titleLabel_.set_xalign(0.0f);
    titleLabel_.set_yalign(0.0f);
    // Sized to its text: the box's height follows from the title's.
    titleLabel_.set_size_request(kContentWidth, -1);
    titleLabel_.set_margin_top(kTitleTop);
    titleLabel_.set_margin_start(kLeft);
    titleLabel_.set_margin_end(kRightMargin);
    titleLabel_.set_halign(Gtk::ALIGN_START);
    // The extra height of a tall box goes below the title: everything else
    // keeps to the bottom edge.
    titleLabel_.set_valign(Gtk::ALIGN_START);
    titleLabel_.set_vexpand(true);
    {
        Pango::AttrList attributes;
        Pango::Attribute weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
        Pango::Attribute size = Pango::Attribute::create_attr_size_absolute(kTitlePixelHeight * PANGO_SCALE);
        attributes.insert(weight);
        attributes.insert(size);
        titleLabel_.set_attributes(attributes);
    }
    layout_.pack_start(titleLabel_, Gtk::PACK_EXPAND_WIDGET);

    description_.set_editable(false);
    description_.set_cursor_visible(false);
    description_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    ShowOnWindowBackground(description_);
    if (auto accessible = description_.get_accessible())
        accessible->set_name("Description");
    descriptionScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    descriptionScroll_.set_shadow_type(Gtk::SHADOW_NONE);
    descriptionScroll_.set_overlay_scrolling(false);
    descriptionScroll_.set_size_request(kContentWidth, kDescriptionHeight);
    descriptionScroll_.set_margin_top(kDescriptionTop - kTitleTop - kTitleHeight);
    descriptionScroll_.set_margin_start(kLeft);
    descriptionScroll_.set_halign(Gtk::ALIGN_START);
    descriptionScroll_.add(description_);
    layout_.pack_start(descriptionScroll_, Gtk::PACK_SHRINK);

    PlainLine(authorLabel_);
    SetLine(authorLabel_, "");
    authorLabel_.set_margin_top(kAuthorTop - kDescriptionTop - kDescriptionHeight);
    authorLabel_.set_margin_start(kLeft);
    layout_.pack_start(authorLabel_, Gtk::PACK_SHRINK);

    PlainLine(websiteLabel_);
    SetupLinkLabel(websiteLink_, websiteLabel_);
    layout_.pack_start(websiteLink_, Gtk::PACK_SHRINK);

    PlainLine(emailLabel_);
    SetLine(emailLabel_, "");
    emailLabel_.set_margin_start(kLeft);
    layout_.pack_start(emailLabel_, Gtk::PACK_SHRINK);

    okButton_.set_label("OK");
    okButton_.set_size_request(kOkWidth, kOkHeight);
    okButton_.set_halign(Gtk::ALIGN_START);
    okButton_.set_margin_start(kOkLeft);
    okButton_.set_margin_top(kOkTop - (kAuthorTop + 3 * kLineHeight));
    okButton_.set_can_default(true);
    okButton_.signal_clicked().connect([this] { form_.hide(); });
    layout_.pack_start(okButton_, Gtk::PACK_SHRINK);

    bevel1_.set_size_request(kContentWidth, kBevelHeight);
    bevel1_.set_margin_top(kBevelTop - kOkTop - kOkHeight);
    bevel1_.set_margin_start(kLeft);
    bevel1_.set_halign(Gtk::ALIGN_START);
    layout_.pack_start(bevel1_, Gtk::PACK_SHRINK);

    PlainLine(label4_);
    SetupLinkLabel(label4Link_, label4_);
    SetLinkText(label4Link_, label4_, kMakerWebsite);
    label4Link_.set_margin_top(kLabel4Top - kBevelTop - kBevelHeight);
    label4Link_.set_margin_bottom(kClientHeight - kLabel4Top - kLineHeight);
    layout_.pack_start(label4Link_, Gtk::PACK_SHRINK);

    form_.add(layout_);
    layout_.show_all();
    form_.set_default(okButton_);
    UpdateHeight();
}

void TAboutBox::SetupLinkLabel(Gtk::LinkButton& link, Gtk::Label& label) {
    Pango::AttrList attributes = LinkAttributes();
    label.set_attributes(attributes);
    // Only the text itself is the link: the margin goes outside it.
    label.set_margin_end(0);
    link.set_margin_end(kRightMargin);
    link.set_halign(Gtk::ALIGN_START);
    link.set_margin_start(kLeft);
    link.set_relief(Gtk::RELIEF_NONE);
    link.get_style_context()->add_provider(LinkStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    link.add(label);
    // The toolkit tells of a link button as a button.
    if (auto accessible = link.get_accessible())
        atk_object_set_role(accessible->gobj(), ATK_ROLE_LINK);
    // The link opens the label's text the reader's way, not the toolkit's:
    // a click, or Enter or Space while it has the focus.
    link.signal_activate_link().connect(
        [this, &label] {
            Label4Click(label);
            return true;
        },
        false);
}

void TAboutBox::SetLinkText(Gtk::LinkButton& link, Gtk::Label& label, const Glib::ustring& text) {
    label.set_text(text);
    link.set_uri(text);
    // An empty line is no stop for the keyboard.
    link.set_can_focus(!text.empty());
}

int TAboutBox::ClientHeightForTitle(int titleHeight) {
    return kClientHeight + titleHeight - kTitleHeight;
}

void TAboutBox::UpdateHeight() {
    // The label's wrapped height at the box's width; GTK counts the label's
    // margins in, the title's top among them.
    int minimum = 0;
    int natural = 0;
    titleLabel_.get_preferred_height_for_width(kClientWidth, minimum, natural);
    // The rows below the title ask for their own room when the desktop's
    // font or theme is larger than the layout assumes.
    layout_.set_size_request(kClientWidth, ClientHeightForTitle(natural - kTitleTop));
}

void TAboutBox::Fill(const book::TBookSettings& book) {
    // A wrapping label lays its whole text out for every size it is asked,
    // in time that grows faster than its length: its lines are cut (to more
    // than the box can show), the description's paragraphs broken.
    auto line = [](const std::string& ansi) {
        return platform::ClippedCaption(platform::AnsiToUtf8(ansi), 512);
    };
    SetLine(titleLabel_, line(book.Title));
    SetLine(authorLabel_, line(book.AuthorName));
    SetLinkText(websiteLink_, websiteLabel_, line(book.AuthorWebsite));
    SetLine(emailLabel_, line(book.AuthorEmail));
    description_.get_buffer()->set_text(BreakLongParagraphs(platform::AnsiToUtf8(book.Description), 2048));
    UpdateHeight();
}

void TAboutBox::ShowModal() {
    okButton_.grab_focus();
    RunModal(form_);
}

void TAboutBox::Label4Click(const Gtk::Label& sender) {
    // A text that is not a web or mail address is not opened, silently.
    platform::ShellOpen(sender.get_text().raw());
}

} // namespace shell
