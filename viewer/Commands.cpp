/*
 * Carries out a command code by calling the matching operations of a TCommandTarget, and keeps a
 * number on any widget as object data. RunCommand holds the conditions around the calls: what is
 * asked first, and whose exceptions stop here.
 */
#include "viewer/Commands.h"

#include "platform/Log.h"

#include <glib-object.h>
#include <gtkmm/widget.h>

namespace viewer {

namespace {

// Reading and writing a tag must use this same key.
constexpr const char* kTagKey = "folioquay-tag";

} // namespace

bool IsCommand(unsigned code) {
    return !book::CommandName(code).empty();
}

int ControlTag(const Gtk::Widget& control) {
    // Data never set reads as a null pointer, which becomes tag 0.
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(control.gobj()), kTagKey));
}

void SetControlTag(Gtk::Widget& control, int tag) {
    // The number itself is stored in the pointer, so there is nothing to allocate or free.
    g_object_set_data(G_OBJECT(control.gobj()), kTagKey, GINT_TO_POINTER(tag));
}

void RunCommand(unsigned code, TCommandTarget& target) {
    switch (code) {
    case book::cmdBack:
        // Nowhere to go back to is no error worth a word to the reader;
        // the log keeps it.
        try {
            // An answer of false is dropped without a log line; only an exception is logged.
            target.CommandGoBack();
        } catch (...) {
            g_debug("Back failed: %s", platform::CaughtText());
        }
        break;
    case book::cmdForward:
        try {
            target.CommandGoForward();
        } catch (...) {
            g_debug("Forward failed: %s", platform::CaughtText());
        }
        break;
    case book::cmdStop:
        target.CommandStop();
        break;
    case book::cmdRefresh:
        if (target.CommandHasDocument())
            target.CommandRefresh();
        break;
    case book::cmdHome:
        target.CommandHome();
        break;
    case book::cmdFind:
        target.CommandShowFind();
        break;
    case book::cmdPrint:
        // Asked before printing starts: a refusal shows its message and CommandPrint is not
        // reached.
        if (target.CommandPrintForbidden()) {
            target.CommandShowMessage(kPrintRefused);
            break;
        }
        try {
            target.CommandPrint();
        } catch (...) {
            g_warning("printing failed: %s", platform::CaughtText());
        }
        break;
    case book::cmdAbout:
        target.CommandShowAbout();
        break;
    case book::cmdClose:
        target.CommandClose();
        break;
    case book::cmdSearch:
        target.CommandShowSearch();
        break;
    case book::cmdBookmarks:
        target.CommandShowBookmarks();
        break;
    default:
        break;
    }
}

} // namespace viewer
