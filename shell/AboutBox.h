#pragma once

#include "book/Book.h"
#include "shell/DialogSupport.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>
#include <string>

namespace shell {

// The About box: the book's title, description, author, web site and e-mail
// address, and the reader that shows it. Created hidden at start-up, filled
// once when the main window is first shown, shown modally by the About
// command. A line the book leaves empty is not shown at all; the web site
// and the e-mail address are links handed to the desktop.
class TAboutBox {
public:
    explicit TAboutBox(Gtk::Window& parent);
    TAboutBox(const TAboutBox&) = delete;
    TAboutBox& operator=(const TAboutBox&) = delete;

    // Puts the book's texts (ANSI code page) in. Only for a book that
    // loaded.
    void Fill(const book::TBookSettings& book);
    void ShowModal();
    Gtk::Window& Window() { return form_; }

    // Opens the web-site label's text with the desktop.
    void Label4Click(const Gtk::Label& sender);
    // Hands the e-mail address to the desktop's mail program.
    void EmailClick();

    Gtk::Label& TitleLabel() { return titleLabel_; }
    Gtk::TextView& DescriptionMemo() { return description_; }
    Gtk::Widget& DescriptionArea() { return descriptionScroll_; }
    Gtk::Label& AuthorLabel() { return authorLabel_; }
    Gtk::Label& AuthorWebsiteLabel() { return websiteLabel_; }
    Gtk::LinkButton& AuthorWebsiteLink() { return websiteLink_; }
    Gtk::Label& AuthorEmailLabel() { return emailLabel_; }
    // The link that holds the e-mail label, when the text holds an address.
    Gtk::LinkButton& AuthorEmailLink() { return emailLink_; }
    // The reader's own line: its name and version.
    Gtk::Label& ReaderLabel() { return readerLabel_; }
    Gtk::Button& OKButton() { return okButton_; }

private:
    void SetupLinkLabel(Gtk::LinkButton& link, Gtk::Label& label);
    // A link's text: shown, and told to the accessibility tools.
    static void SetLinkText(Gtk::LinkButton& link, Gtk::Label& label, const Glib::ustring& text,
                            const Glib::ustring& target);

    Gtk::Window form_;
    TClientArea client_;
    Gtk::Box layout_;
    Gtk::Label titleLabel_;
    Gtk::ScrolledWindow descriptionScroll_;
    Gtk::TextView description_;
    Gtk::Label authorLabel_;
    Gtk::LinkButton websiteLink_;
    Gtk::Label websiteLabel_;
    Gtk::LinkButton emailLink_;
    Gtk::Label emailLabel_;
    Gtk::Label readerLabel_;
    Gtk::Box buttons_;
    Gtk::Button okButton_;
    std::string emailTarget_;
};

} // namespace shell
