// The tables of the viewer's commands and of the browser event policy:
// tags to commands, the menu trimming, the key table, the caption and the
// print header and footer.

#include "browser/Caption.h"
#include "browser/KeyPolicy.h"
#include "browser/MenuPolicy.h"
#include "browser/Printing.h"
#include "browser/Zoom.h"
#include "tests/support/LogLines.h"
#include "viewer/Commands.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using browser::MenuItem;
using browser::MenuRestrictions;

// Records what the commands asked of the window.
class Window : public viewer::TCommandTarget {
public:
    // Passes Log's result on: true when the call is recorded, or an exception when throwOnHistory
    // is set. Back and Forward share that one flag, so a test that sets it makes both fail.
    bool CommandGoBack() override { return Log("back", throwOnHistory); }
    bool CommandGoForward() override { return Log("forward", throwOnHistory); }
    void CommandStop() override { Log("stop", throwOnStop); }
    // The two const queries, this one and CommandPrintForbidden, answer from a flag and leave
    // nothing in calls. Tests that expect an empty list or a lone message rely on this: a query
    // that was recorded would show up in the comparison.
    bool CommandHasDocument() const override { return hasDocument; }
    void CommandRefresh() override { Log("refresh"); }
    void CommandHome() override { Log("home"); }
    void CommandShowFind() override { Log("find"); }
    void CommandShowBookmarks() override { Log("bookmarks"); }
    bool CommandPrintForbidden() const override { return printForbidden; }
    // The text is recorded with its prefix as a single entry, so a test compares the kind of call
    // and the exact wording in one string.
    void CommandShowMessage(const std::string& text) override { Log("message " + text); }
    void CommandPrint() override { Log("print", throwOnPrint); }
    void CommandShowAbout() override { Log("about"); }
    void CommandClose() override { Log("close"); }
    void CommandShowSearch() override { Log("search"); }

    // Records the call first and throws afterwards, so a test can see that a failing command was
    // attempted. The true it returns serves the history commands, which return a bool; the void
    // commands drop it.
    bool Log(const std::string& what, bool fail = false) {
        calls.push_back(what);
        // This check stands before the std::exception one because both need fail to be set; in the
        // other order the int would never be thrown. The flag alone does nothing: a command whose
        // own throw flag is off still succeeds.
        if (fail && throwsNoException)
            throw 7;
        if (fail)
            throw std::runtime_error(what + " failed");
        // Reached only when nothing was thrown, so false is never returned and no test here covers
        // a history command that answers false.
        return true;
    }

    // The calls in the order they came. Tests compare the whole list, so an extra call fails as
    // surely as a missing one.
    std::vector<std::string> calls;
    bool hasDocument = true;
    bool printForbidden = false;
    bool throwOnHistory = false;
    bool throwOnStop = false;
    bool throwOnPrint = false;
    bool throwsNoException = false; // throws an int instead of a std::exception
};

// Runs the command of one button tag and returns what it asked for. The window is taken by value:
// the calls land in the copy, and the caller's window keeps its settings and its own empty list.
// When RunCommand throws, the exception passes through and the recorded calls are lost with the
// copy.
std::vector<std::string> Click(int tag, Window window = {}) {
    viewer::RunCommand(viewer::CommandOfTag(tag), window);
    return window.calls;
}

TEST(Commands, TagsNameCommandsByTheLowSevenBitsOfTheComplement) {
    using V = std::vector<std::string>;
    // A tag becomes a code as ~tag & 127. Tag -7 has the complement 6, which is Print; tag -10
    // gives 9, which is Close. For tag 0 the complement is all ones and the mask leaves 127, which
    // no command uses. An empty list means that RunCommand ignored the code without throwing.
    struct Case {
        int tag;
        V calls;
    } cases[] = {
        {-1, {"back"}},
        {-2, {"forward"}},
        {-3, {"stop"}},
        {-4, {"refresh"}},
        {-5, {"home"}},
        {-6, {"find"}},
        {-7, {"print"}},
        {-9, {"about"}},
        {-10, {"close"}},
        {-135, {"print"}},    // 134 & 127 = 6
        {-129, {"back"}},     // 128 & 127 = 0
        {-8, {}},             // code 7 has no command
        {-11, {"search"}},    // code 10
        {-12, {"bookmarks"}}, // code 11
        {-13, {}},            // code 12 neither
        {0, {}},              // not a command button: 127
    };
    for (const Case& c : cases)
        EXPECT_EQ(Click(c.tag), c.calls) << "tag " << c.tag;
    // The codes that have a command; 7 and 12 are left out and checked below. A new command needs
    // its code here as well as a row in the table above.
    for (unsigned code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u}) {
        EXPECT_LT(viewer::TagOfCommand(code), 0);
        // The round trip must give back the same code. It can, since these codes are all below 128
        // and the seven-bit mask cuts nothing off.
        EXPECT_EQ(viewer::CommandOfTag(viewer::TagOfCommand(code)), code);
        EXPECT_TRUE(viewer::IsCommand(code));
    }
    EXPECT_FALSE(viewer::IsCommand(7));
    EXPECT_FALSE(viewer::IsCommand(12));
}

TEST(Commands, ErrorRules) {
    Window noDocument;
    noDocument.hasDocument = false;
    // The window would have recorded "refresh" had CommandRefresh been called, so the empty list
    // shows that the document is asked for first.
    EXPECT_TRUE(Click(-4, noDocument).empty()) << "Refresh without a document does nothing";

    Window noHistory;
    noHistory.throwOnHistory = true;
    // Two things are checked at once: "back" in the list proves the call was made, and getting a
    // list at all proves that the exception did not leave RunCommand.
    EXPECT_EQ(Click(-1, noHistory), std::vector<std::string>{"back"}) << "Back's failure is swallowed";
    EXPECT_EQ(Click(-2, noHistory), std::vector<std::string>{"forward"});

    Window forbidden;
    forbidden.printForbidden = true;
    // The message must be the only entry. If printing went ahead after the message, "print" would
    // follow it in the list and the comparison would fail.
    EXPECT_EQ(Click(-7, forbidden),
              std::vector<std::string>{"message You are not allowed to print this book."});

    Window printFails;
    printFails.throwOnPrint = true;
    EXPECT_NO_THROW(Click(-7, printFails));

    Window stopFails;
    stopFails.throwOnStop = true;
    // Calls RunCommand with the command's code directly, without the way through a tag. Stop
    // differs here from Back, Forward and Print, whose exceptions end inside RunCommand; a catch
    // around all commands would break this test.
    EXPECT_THROW(viewer::RunCommand(book::cmdStop, stopFails), std::runtime_error)
        << "Stop's errors are not caught";
}

// What the commands swallow still reaches the log: history failures as
// details, a failed print as a warning.
TEST(Commands, SwallowedErrorsAreLogged) {
    struct Case {
        int tag;
        // Chooses what the window throws: false for a std::runtime_error, whose text ends the log
        // line, true for a plain int. A handler for std::exception does not catch the int, so that
        // row needs a catch-all, and with no text to quote the line says "unknown exception".
        bool plainValue;
        GLogLevelFlags level;
        const char* line;
    } cases[] = {
        {-1, false, G_LOG_LEVEL_DEBUG, "Back failed: back failed"},
        {-2, false, G_LOG_LEVEL_DEBUG, "Forward failed: forward failed"},
        {-7, false, G_LOG_LEVEL_WARNING, "printing failed: print failed"},
        {-7, true, G_LOG_LEVEL_WARNING, "printing failed: unknown exception"},
    };
    for (const Case& c : cases) {
        // A new log and a new window for each case, because the check below expects exactly one
        // line at the level.
        testlog::LogLines log;
        Window window;
        // Both flags can be set for all the rows, since a tag reaches only one command: -1 never
        // calls CommandPrint, and -7 never touches the history.
        window.throwOnHistory = window.throwOnPrint = true;
        window.throwsNoException = c.plainValue;
        EXPECT_NO_THROW(Click(c.tag, window)) << c.line;
        EXPECT_EQ(log.At(c.level), std::vector<std::string>{c.line});
    }
    testlog::LogLines log;
    Click(-1);
    Click(-7);
    EXPECT_TRUE(log.Warnings().empty() && log.Debug().empty()) << "commands that work log nothing";
}

// The view's menus by context, as the reader builds them: the view's own
// items, a separator and the reader's View Source and Print.
constexpr uint32_t kSep = ~0u;
// Has the same value as the command id Menu gives a separator, so an id of 0 alone does not tell
// the two apart; the Separator flag does.
constexpr uint32_t kOther = 0; // an item without counterpart (Back, Reload, ...)

// Turns a short list of ids into menu items. kSep becomes an item with id 0 and the Separator
// flag, and each item's Position is its index in the list. So {kOther, kSep, MenuPrint} gives
// positions 0, 1 and 2, with only the middle one a separator.
std::vector<MenuItem> Menu(const std::vector<uint32_t>& ids) {
    std::vector<MenuItem> items;
    for (size_t i = 0; i < ids.size(); ++i)
        items.push_back({ids[i] == kSep ? 0u : ids[i], ids[i] == kSep, static_cast<int>(i)});
    return items;
}

// The way back from Menu, without the positions. It looks at Separator before the id, so a
// separator that survived trimming appears as kSep and cannot pass for a kOther.
std::vector<uint32_t> Ids(const std::vector<MenuItem>& items) {
    std::vector<uint32_t> ids;
    ids.reserve(items.size());
    for (const MenuItem& m : items)
        ids.push_back(m.Separator ? kSep : m.CommandId);
    return ids;
}

TEST(MenuPolicy, RestrictionsTakeTheirItemsAndEverySeparator) {
    using namespace browser;
    const std::vector<uint32_t> page = {kOther, kOther, kOther, kSep, MenuViewSource, MenuPrint};
    const std::vector<uint32_t> link = {kOther, MenuOpenInNewWindow, MenuDownloadLinked, MenuCopyLinkAddress,
                                        kSep,   MenuViewSource,      MenuPrint};
    // The copy restriction reaches beyond Copy: Cut, Paste and Select All go too. Of these eleven
    // entries, four items and three separators are removed, which leaves two kOther, View Source
    // and Print.
    const std::vector<uint32_t> edit = {MenuCut, MenuCopy, MenuPaste, kOther,         kSep,     MenuSelectAll,
                                        kSep,    kOther,   kSep,      MenuViewSource, MenuPrint};
    const std::vector<uint32_t> image = {
        MenuOpenInNewWindow, MenuSaveImage, MenuCopy, MenuCopyLinkAddress, kSep, MenuViewSource, MenuPrint};
    struct Case {
        const char* name;
        std::vector<uint32_t> menu;
        MenuRestrictions restrictions; // copy, view source, print
        // The ids left after trimming, in menu order. No row contains kSep, because a trimmed menu
        // loses its separators whichever restriction caused the trimming.
        std::vector<uint32_t> kept;
    } cases[] = {
        {"view source, page", page, {false, true, false}, {kOther, kOther, kOther, MenuPrint}},
        {"print, page", page, {false, false, true}, {kOther, kOther, kOther, MenuViewSource}},
        {"copy, page", page, {true, false, false}, {kOther, kOther, kOther, MenuViewSource, MenuPrint}},
        {"copy, link", link, {true, false, false}, {kOther, MenuViewSource, MenuPrint}},
        {"copy, editable", edit, {true, false, false}, {kOther, kOther, MenuViewSource, MenuPrint}},
        {"copy, image", image, {true, false, false}, {MenuViewSource, MenuPrint}},
        {"all three, link", link, {true, true, true}, {kOther}},
        {"all three, image", image, {true, true, true}, {}},
        {"print, selection",
         {MenuCopy, kSep, MenuViewSource, MenuPrint},
         {false, false, true},
         {MenuCopy, MenuViewSource}},
        // Properties goes whenever the menu is trimmed at all.
        {"properties", {MenuProperties, kSep, kOther}, {false, false, true}, {kOther}},
        {"separators only", {kSep, kSep}, {true, false, false}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<MenuItem> kept = TrimMenu(Menu(c.menu), c.restrictions);
        EXPECT_EQ(Ids(kept), c.kept) << c.name;
        // The ids cannot show whether two kOther items changed places, but their positions can.
        // For "copy, link" the kept positions are 0, 5 and 6. Starting at 1 leaves menus of no or
        // one item without a comparison.
        for (size_t i = 1; i < kept.size(); ++i)
            EXPECT_LT(kept[i - 1].Position, kept[i].Position) << c.name << ": the order is kept";
    }
}

TEST(MenuPolicy, OnlyTheThreeMenuRestrictionsTrim) {
    // Without a restriction there is no trimming at all. This matters because TrimMenu also takes
    // separators and Properties, which an unrestricted menu should keep.
    EXPECT_FALSE(browser::MenuNeedsTrimming({false, false, false}));
    EXPECT_TRUE(browser::MenuNeedsTrimming({true, false, false}));
    EXPECT_TRUE(browser::MenuNeedsTrimming({false, true, false}));
    EXPECT_TRUE(browser::MenuNeedsTrimming({false, false, true}));
    // The removal order: Properties, View Source, the copy list, the print list.
    const std::vector<uint32_t> all = browser::RemovedCommandIds({true, true, true});
    // Must be an ASSERT, as the lines below index into the list. With one id for Properties and
    // one for View Source, the copy list begins at index 2 and the print list ends the vector.
    ASSERT_EQ(all.size(), 1u + 1u + 23u + 4u);
    EXPECT_EQ(all.front(), browser::MenuProperties);
    EXPECT_EQ(all[1], browser::MenuViewSource);
    EXPECT_EQ(all[2], 2237u);
    EXPECT_EQ(all.back(), browser::MenuPrint);
}

TEST(KeyPolicy, Table) {
    using browser::KeyAction;
    using K = browser::KeyChord;
    const browser::KeyRestrictions none{};
    // The three flags are, in order, the bans on Escape, on copying and on printing, as the rows
    // below show by their effects.
    const browser::KeyRestrictions all{true, true, true};
    const browser::KeyRestrictions copy{false, true, false};
    const browser::KeyRestrictions escape{true, false, false};
    // Short names that let a row read as columns. Modifiers left off at the end of a row are
    // false, so {GDK_KEY_F5} is the bare key, while _ holds the place of an unpressed modifier
    // before a pressed one, as in {GDK_KEY_v, C, _, A}.
    constexpr bool C = true, S = true, A = true, _ = false;
    // Modifiers count differently from group to group, so one shared test for them would not do.
    // Ctrl+Alt+V is still taken away under the copy ban, yet Ctrl+Alt+Q passes on. A ban also wins
    // over the key's own action: Ctrl+Shift+P opens the print dialog, but is taken away when
    // printing is banned.
    struct Case {
        K key; // code, Ctrl, Shift, Alt
        browser::KeyRestrictions r;
        KeyAction action;
    } cases[] = {
        // The book's own rules.
        {{GDK_KEY_Escape}, none, KeyAction::PassOn},
        {{GDK_KEY_Escape}, all, KeyAction::CloseOutsideField},
        {{GDK_KEY_Escape, C}, escape, KeyAction::CloseOutsideField},
        {{GDK_KEY_Escape, _, S, A}, escape, KeyAction::CloseOutsideField},
        // The key's whole value counts: keys whose values end in Escape's or
        // F5's low byte are other keys (the Search key, T).
        {{GDK_KEY_Search}, all, KeyAction::PassOn},
        {{GDK_KEY_c, C}, none, KeyAction::PassOn},
        {{GDK_KEY_c}, copy, KeyAction::PassOn},
        {{GDK_KEY_a, C}, copy, KeyAction::TakeAway},
        {{GDK_KEY_c, C}, copy, KeyAction::TakeAway},
        {{GDK_KEY_c, C, S}, copy, KeyAction::TakeAway}, // Shift and Alt are not examined
        {{GDK_KEY_v, C, _, A}, copy, KeyAction::TakeAway},
        {{GDK_KEY_x, C}, copy, KeyAction::TakeAway},
        {{GDK_KEY_z, C}, copy, KeyAction::PassOn},
        {{GDK_KEY_n, C}, none, KeyAction::TakeAway},
        {{GDK_KEY_n, C, S}, none, KeyAction::TakeAway},
        {{GDK_KEY_n}, none, KeyAction::PassOn},
        {{GDK_KEY_p, C}, none, KeyAction::Print},
        {{GDK_KEY_p, C}, {false, false, true}, KeyAction::TakeAway},
        {{GDK_KEY_p, C, S}, none, KeyAction::PrintDialog},
        {{GDK_KEY_p, C, S}, {false, false, true}, KeyAction::TakeAway},
        {{GDK_KEY_p, C}, copy, KeyAction::Print},
        {{GDK_KEY_f, C}, none, KeyAction::Find},
        {{GDK_KEY_f, C, S}, none, KeyAction::Search},
        {{GDK_KEY_f}, none, KeyAction::PassOn},
        // A browser's keys where those are silent: history and refresh.
        {{GDK_KEY_Left, _, _, A}, none, KeyAction::Back},
        {{GDK_KEY_Right, _, _, A}, all, KeyAction::Forward},
        {{GDK_KEY_Left}, none, KeyAction::PassOn}, // Left alone moves in the page
        {{GDK_KEY_Left, C, _, A}, none, KeyAction::PassOn},
        {{GDK_KEY_Left, _, S, A}, none, KeyAction::PassOn},
        {{GDK_KEY_BackSpace}, all, KeyAction::BackOutsideField},
        {{GDK_KEY_BackSpace, _, S}, none, KeyAction::PassOn},
        {{GDK_KEY_BackSpace, C}, none, KeyAction::PassOn},
        {{GDK_KEY_BackSpace, _, _, A}, none, KeyAction::PassOn},
        {{GDK_KEY_F5}, all, KeyAction::Refresh},
        {{GDK_KEY_F5, _, S}, none, KeyAction::Refresh},
        {{GDK_KEY_F5, C}, all, KeyAction::PassOn},
        {{GDK_KEY_F5, _, _, A}, none, KeyAction::PassOn},
        {{GDK_KEY_t}, none, KeyAction::PassOn},
        // Find again.
        {{GDK_KEY_F3}, none, KeyAction::FindNext},
        {{GDK_KEY_F3, _, S}, all, KeyAction::FindPrevious},
        {{GDK_KEY_F3, C}, none, KeyAction::PassOn},
        {{GDK_KEY_F3, _, _, A}, none, KeyAction::PassOn},
        // Zoom: "+" and "-" of the main block and of the keypad, 0 of both.
        {{GDK_KEY_equal, C}, none, KeyAction::ZoomIn},
        {{GDK_KEY_equal, C, S}, all, KeyAction::ZoomIn}, // "+" is Shift+"=" on many layouts
        {{GDK_KEY_plus, C}, none, KeyAction::ZoomIn},    // layouts with "+" at the first level
        {{GDK_KEY_KP_Add, C}, none, KeyAction::ZoomIn},
        {{GDK_KEY_minus, C}, copy, KeyAction::ZoomOut},
        {{GDK_KEY_KP_Subtract, C}, none, KeyAction::ZoomOut},
        {{GDK_KEY_0, C}, none, KeyAction::ZoomReset},
        {{GDK_KEY_KP_0, C}, none, KeyAction::ZoomReset},
        {{GDK_KEY_equal}, none, KeyAction::PassOn},
        {{GDK_KEY_0}, none, KeyAction::PassOn},
        {{GDK_KEY_equal, C, _, A}, none, KeyAction::PassOn},
        {{GDK_KEY_1, C}, none, KeyAction::PassOn},
        // Closing: Ctrl+W and Ctrl+Q, Shift or not, whatever the book bans.
        {{GDK_KEY_w, C}, none, KeyAction::Close},
        {{GDK_KEY_q, C}, all, KeyAction::Close},
        {{GDK_KEY_w, C, S}, copy, KeyAction::Close},
        {{GDK_KEY_q, C, _, A}, none, KeyAction::PassOn},
        {{GDK_KEY_w}, all, KeyAction::PassOn},
        // Bookmarks: Ctrl+D adds one, Ctrl+B lists them; not with Shift or Alt.
        {{GDK_KEY_d, C}, all, KeyAction::AddBookmark},
        {{GDK_KEY_b, C}, all, KeyAction::Bookmarks},
        {{GDK_KEY_d, C, S}, none, KeyAction::PassOn},
        {{GDK_KEY_b, C, _, A}, none, KeyAction::PassOn},
        {{GDK_KEY_d}, none, KeyAction::PassOn},
    };
    for (const Case& c : cases) {
        const browser::KeyAction action = browser::TranslateKey(c.key, c.r);
        // Names the failing chord by its hexadecimal key value and modifiers, since the rows have
        // no names of their own.
        EXPECT_EQ(action, c.action) << std::hex << c.key.Key << (c.key.Control ? " Ctrl" : "")
                                    << (c.key.Shift ? " Shift" : "") << (c.key.Alt ? " Alt" : "");
    }
}

TEST(KeyPolicy, ButtonsAndWheel) {
    using browser::KeyAction;
    EXPECT_EQ(browser::TranslateButton(8), KeyAction::Back);
    EXPECT_EQ(browser::TranslateButton(9), KeyAction::Forward);
    // Buttons next to the two history buttons are included, so that a range check in place of the
    // exact numbers would show.
    for (unsigned other : {1u, 2u, 3u, 4u, 5u, 10u})
        EXPECT_EQ(browser::TranslateButton(other), KeyAction::PassOn) << other;

    struct Case {
        // Only the sign matters for zooming: 3 steps give one ZoomIn, just as 1 does. Without Ctrl
        // the wheel passes on whatever the count, so that the page can scroll.
        int steps;
        bool control;
        KeyAction action;
    } cases[] = {
        {1, true, KeyAction::ZoomIn},   {3, true, KeyAction::ZoomIn},   {-1, true, KeyAction::ZoomOut},
        {0, true, KeyAction::TakeAway}, // less than a notch: no zoom and no scroll
        {1, false, KeyAction::PassOn},  {-2, false, KeyAction::PassOn}, {0, false, KeyAction::PassOn},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browser::TranslateWheel(c.steps, c.control), c.action) << c.steps << " " << c.control;
    // Which actions keep the message from the view: Backspace and Escape go
    // on to it.
    EXPECT_FALSE(browser::KeyTakenAway(KeyAction::PassOn));
    EXPECT_FALSE(browser::KeyTakenAway(KeyAction::BackOutsideField));
    EXPECT_FALSE(browser::KeyTakenAway(KeyAction::CloseOutsideField));
    EXPECT_TRUE(browser::KeyTakenAway(KeyAction::Back));
    EXPECT_TRUE(browser::KeyTakenAway(KeyAction::ZoomIn));
}

TEST(Zoom, StepsOfABrowserFrom30To300Percent) {
    struct Case {
        // in and out are the levels after one ZoomIn and one ZoomOut from level. Outside the range
        // both lead to the nearer end, so zooming out from 0.1 goes up to 0.3. The row 1.332 needs
        // a tolerance: by strict comparison, zooming out would stop at 1.33, a change nobody could
        // see.
        double level, in, out;
    } cases[] = {
        {1.0, 1.1, 0.9},
        {0.9, 1.0, 0.8},
        {1.1, 1.2, 1.0},
        {1.2, 1.33, 1.1},
        {0.67, 0.8, 0.5},
        {0.3, 0.5, 0.3},
        {3.0, 3.0, 2.4},
        {2.4, 3.0, 2.0},
        {1.15, 1.2, 1.1},  // between two steps: the
                           // nearer one in each direction
        {1.332, 1.5, 1.2}, // as good as a step after a trip through text
        {0.1, 0.3, 0.3},
        {5.0, 3.0, 3.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(browser::ZoomIn(c.level), c.in) << c.level;
        EXPECT_DOUBLE_EQ(browser::ZoomOut(c.level), c.out) << c.level;
    }
    // Every step is reached from 30 % upwards and from 300 % downwards.
    const auto steps = browser::ZoomSteps();
    // front() and back() on an empty list are undefined, so the test has to stop here if there are
    // no steps.
    ASSERT_FALSE(steps.empty());
    EXPECT_DOUBLE_EQ(steps.front(), browser::kZoomMin);
    EXPECT_DOUBLE_EQ(steps.back(), browser::kZoomMax);
    double up = browser::kZoomMin, down = browser::kZoomMax;
    // Each result is fed into the next call, so a step that is skipped or repeated throws off the
    // rest. After i rounds, up stands at steps[i] and down at the same distance from the end: for
    // i = 1 these are 0.5 and 2.4.
    for (size_t i = 1; i < steps.size(); ++i) {
        up = browser::ZoomIn(up);
        down = browser::ZoomOut(down);
        EXPECT_DOUBLE_EQ(up, steps[i]);
        EXPECT_DOUBLE_EQ(down, steps[steps.size() - 1 - i]);
    }

    struct Stored {
        // taken is the level used for a stored one. Finite values are limited to 0.3 to 3.0 but
        // not moved to a step, so 1.15 stays. NaN and infinity become 1.0; infinity is not cut to
        // 3.0 as 12 is.
        double level, taken;
    } stored[] = {
        {1.2, 1.2},
        {0.25, 0.3},
        {0.0, 0.3},
        {-4, 0.3},
        {12, 3.0},
        {1.15, 1.15},
        {std::numeric_limits<double>::quiet_NaN(), 1.0},
        {std::numeric_limits<double>::infinity(), 1.0},
    };
    for (const Stored& s : stored)
        EXPECT_DOUBLE_EQ(browser::SanitizeZoom(s.level), s.taken) << s.level;
}

TEST(Caption, Table) {
    struct Case {
        const char* book;
        const char* page;
        const char* caption;
    } cases[] = {
        {"T", "P", "T - P"},
        {"", "P", "Untitled - P"},
        {"T", "", "T"},
        {"", "", "Untitled"},
        {"T", "about:blank", "T"},
        {"T", "about:blank ", "T - about:blank "},
        {"T", "http://127.0.0.1:2000/index.html", "T"},
        {"T", "see http://example.com here", "T"},
        {"T", "HTTP://example.com", "T - HTTP://example.com"}, // the match is case-sensitive
        {"T", "https://example.com", "T - https://example.com"},
        {"T", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", "T - Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browser::BrowserCaption(c.book, c.page), c.caption) << c.book << " / " << c.page;
}

TEST(PrintLines, HeaderAndFooterExpand) {
    // The values behind the patterns, including a title with an ampersand: it must come out
    // unchanged, which shows that inserted text is not itself expanded.
    browser::PrintFacts facts{"Chapter & One", "http://127.0.0.1:2000/a.html", "12/24/26", 2, 5};
    using L = browser::PrintLine;
    // The three strings of a line are its parts as split by &b: "a&bb&bc" puts a in the first, b
    // in the second and c in the third. && yields one ampersand, and the p after it is then plain
    // text. An unknown code such as &x and a lone & at the end are kept as written.
    struct Case {
        std::string pattern;
        L line;
    } cases[] = {
        // No catalogue is bound here: the header's own words.
        {browser::PrintHeader(), L{"Chapter & One", "", "Page 2 of 5"}},
        {browser::kPrintFooter, L{"http://127.0.0.1:2000/a.html", "", "12/24/26"}},
        {"&w", L{"Chapter & One", "", ""}},
        {"a&bb&bc", L{"a", "b", "c"}},
        {"&&p &x&", L{"&p &x&", "", ""}},
        {"", L{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browser::ExpandPrintLine(c.pattern, facts), c.line) << c.pattern;
}

TEST(PrintLines, AddressIsThePlaceInTheBook) {
    // Has no slash at the end, and the character after it decides. In the address with port 20001
    // the prefix matches as text but is followed by "1", not "/", so the address stays whole; the
    // bare prefix has nothing after it and stays too.
    const char* prefix = "http://127.0.0.1:2000";
    struct Case {
        const char* address;
        // The path keeps its leading slash and its fragment, and its escapes are decoded as UTF-8:
        // %C3%A9 forms one character, while %E9 alone does not. %00 stays escaped as well, since a
        // zero byte would end the text for code that reads C strings.
        const char* printed;
    } cases[] = {
        {"http://127.0.0.1:2000/a.html", "/a.html"},
        {"http://127.0.0.1:2000/making/settings.html#fonts", "/making/settings.html#fonts"},
        {"http://127.0.0.1:2000/find%20and%20print.html", "/find and print.html"},
        {"http://127.0.0.1:2000/caf%C3%A9.html", "/caf\xc3\xa9.html"},
        // An escape that gives no UTF-8 stays escaped, so the line stays text.
        {"http://127.0.0.1:2000/caf%E9.html", "/caf%E9.html"},
        {"http://127.0.0.1:2000/a%00b.html", "/a%00b.html"},
        {"http://127.0.0.1:2000/", "/"},
        // Not a page of this book's server: as it is.
        {"http://127.0.0.1:20001/a.html", "http://127.0.0.1:20001/a.html"},
        {"http://127.0.0.1:2000", "http://127.0.0.1:2000"},
        {"about:blank", "about:blank"},
        {"https://example.com/x.html", "https://example.com/x.html"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browser::PrintedAddress(c.address, prefix), c.printed) << c.address;
}

} // namespace
