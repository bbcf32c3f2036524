#pragma once

#include "platform/Translation.h"

// The find dialog: modeless, over the main window, with the standard find
// controls. Search direction down, whole word and match case clear, until
// the reader changes them; they are kept while the program runs.

#include <functional>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/window.h>
#include <string>

namespace viewer {

class TFindDialog : public Gtk::Window {
public:
    explicit TFindDialog(Gtk::Window& owner);

    // Shows the dialog, or brings it to the front when it is open already.
    void Execute();
    // Hides the dialog, as its Close button does.
    void CloseDialog();

    // The text to find, UTF-8.
    std::string FindText() const;
    void SetFindText(const std::string& text);
    // Makes text the one to find and to find again (F3), as a press of
    // Find Next would, without searching.
    void Remember(const std::string& text);
    bool MatchCase() const { return matchCase_.get_active(); }
    bool WholeWord() const { return wholeWord_.get_active(); }
    bool Down() const { return down_.get_active(); }
    // The text of the last press of Find Next (UTF-8), empty before the
    // first: what finding again without the dialog looks for.
    const std::string& LastFindText() const { return lastFindText_; }

    // Every search, from the dialog or from the page's keys, clears the last
    // one's word; a search that found nothing says so in the dialog:
    // "Cannot find “TEXT”.", one that found a match says which of how many
    // it is: "3 of 12". BeginSearch gives the search its number, so that
    // the answer of an older one, late, is dropped.
    unsigned BeginSearch();
    void ShowNotFound(unsigned search, const std::string& text);
    void ShowFound(unsigned search, unsigned index, unsigned count);
    std::string Feedback() const { return feedback_.get_text(); }

    // Raised when the dialog window opens (not when an open one is brought
    // to the front), once per press of Find Next, and when it closes.
    std::function<void()> OnShow;
    std::function<void()> OnFind;
    std::function<void()> OnClose;

    // Moves the open dialog off the screen rectangle (the match it found)
    // when it covers it: below it where the screen has room, else above.
    void KeepClearOf(const Gdk::Rectangle& match);

    // The controls, for the window tests' screenshots and the keyboard.
    Gtk::Button& FindNextButton() { return findNext_; }

protected:
    bool on_delete_event(GdkEventAny* event) override;
    bool on_key_press_event(GdkEventKey* event) override;
    void on_realize() override;

private:
    void UpdateFindNext();
    // Tab and Shift+Tab: the text, the options, the direction, the buttons.
    void MoveFocus(bool back);

    Gtk::Grid grid_;
    Gtk::Label findWhat_{platform::Tr("Fi_nd what:"), true};
    Gtk::Entry text_;
    Gtk::CheckButton wholeWord_{platform::Tr("Match _whole word only"), true};
    Gtk::CheckButton matchCase_{platform::Tr("Match _case"), true};
    Gtk::Frame direction_{platform::Tr("Direction")};
    Gtk::Box directionBox_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::RadioButton up_{platform::Tr("_Up"), true};
    Gtk::RadioButton down_{platform::Tr("_Down"), true};
    Gtk::Box buttons_{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::Button findNext_{platform::Tr("_Find Next"), true};
    Gtk::Button close_{platform::Tr("Close"), true};
    std::string lastFindText_;
    Gtk::Label feedback_;
    unsigned searchNumber_ = 0;
};

} // namespace viewer
