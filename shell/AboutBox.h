#pragma once

#include "book/Book.h"
#include "shell/DialogSupport.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

namespace shell {

// The maker's web site, shown and opened by the About box's last line.
inline constexpr const char* kMakerWebsite = "https://www.example.com/";

// The About box: the book's title, description, author, web site and e-mail
// address, and the maker's web site. Created hidden at start-up, filled once
// when the main window is first shown, shown modally by the About command.
class TAboutBox {
public:
    explicit TAboutBox(Gtk::Window& parent);
    TAboutBox(const TAboutBox&) = delete;
    TAboutBox& operator=(const TAboutBox&) = delete;

    // Puts the book's texts (ANSI code page) in and sets the box's height
    // for the title's lines. Only for a book that loaded.
    void Fill(const book::TBookSettings& book);
    void ShowModal();
    Gtk::Window& Window() { return form_; }

    // Opens the clicked label's text with the shell: the author's web site
    // or the maker's.
    void Label4Click(const Gtk::Label& sender);

    Gtk::Label& TitleLabel() { return titleLabel_; }
    Gtk::TextView& DescriptionMemo() { return description_; }
    Gtk::Label& AuthorLabel() { return authorLabel_; }
    Gtk::Label& AuthorWebsiteLabel() { return websiteLabel_; }
    // The links that hold the web-site labels.
    Gtk::LinkButton& AuthorWebsiteLink() { return websiteLink_; }
    Gtk::LinkButton& Label4Link() { return label4Link_; }
    Gtk::Label& AuthorEmailLabel() { return emailLabel_; }
    Gtk::Button& OKButton() { return okButton_; }
    Gtk::Label& Label4() { return label4_; }

private:
    void SetupLinkLabel(Gtk::LinkButton& link, Gtk::Label& label);
    // A link's text: shown, opened, and told to the accessibility tools.
    static void SetLinkText(Gtk::LinkButton& link, Gtk::Label& label, const Glib::ustring& text);
    // The client height the box takes for a title of the given height.
    static int ClientHeightForTitle(int titleHeight);
    void UpdateHeight();

    Gtk::Window form_;
    TClientArea layout_;
    Gtk::Label titleLabel_;
    Gtk::ScrolledWindow descriptionScroll_;
    Gtk::TextView description_;
    Gtk::Label authorLabel_;
    Gtk::LinkButton websiteLink_;
    Gtk::Label websiteLabel_;
    Gtk::Label emailLabel_;
    Gtk::Button okButton_;
    Gtk::Separator bevel1_;
    Gtk::LinkButton label4Link_;
    Gtk::Label label4_;
};

} // namespace shell
