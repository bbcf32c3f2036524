// The tables of the viewer's commands and of the browser event policy:
// tags to commands, the menu trimming, the key table, the caption and the
// print header and footer.

#include "browser/Caption.h"
#include "browser/KeyPolicy.h"
#include "browser/MenuPolicy.h"
#include "browser/Printing.h"
#include "viewer/Commands.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using browser::MenuItem;
using browser::MenuRestrictions;

// Records what the commands asked of the window.
class Window : public viewer::TCommandTarget {
public:
    bool CommandGoBack() override { return Log("back", throwOnHistory); }
    bool CommandGoForward() override { return Log("forward", throwOnHistory); }
    void CommandStop() override { Log("stop", throwOnStop); }
    bool CommandHasDocument() const override { return hasDocument; }
    void CommandRefresh() override { Log("refresh"); }
    void CommandHome() override { Log("home"); }
    void CommandShowFind() override { Log("find"); }
    bool CommandPrintForbidden() const override { return printForbidden; }
    void CommandShowMessage(const std::string& text) override { Log("message " + text); }
    void CommandPrint() override { Log("print", throwOnPrint); }
    void CommandShowAbout() override { Log("about"); }
    void CommandClose() override { Log("close"); }

    bool Log(const std::string& what, bool fail = false) {
        calls.push_back(what);
        if (fail)
            throw std::runtime_error(what + " failed");
        return true;
    }

    std::vector<std::string> calls;
    bool hasDocument = true;
    bool printForbidden = false;
    bool throwOnHistory = false;
    bool throwOnStop = false;
    bool throwOnPrint = false;
};

std::vector<std::string> Click(int tag, Window window = {}) {
    viewer::RunCommand(viewer::CommandOfTag(tag), window);
    return window.calls;
}

TEST(Commands, TagsNameCommandsByTheLowSevenBitsOfTheComplement) {
    using V = std::vector<std::string>;
    struct Case {
        int tag;
        V calls;
    } cases[] = {
        {-1, {"back"}},   {-2, {"forward"}}, {-3, {"stop"}},  {-4, {"refresh"}},
        {-5, {"home"}},   {-6, {"find"}},    {-7, {"print"}}, {-9, {"about"}},
        {-10, {"close"}}, {-135, {"print"}}, // 134 & 127 = 6
        {-129, {"back"}},                    // 128 & 127 = 0
        {-8, {}},                            // code 7 has no command
        {-11, {}},                           // code 10 neither
        {0, {}},                             // not a command button: 127
    };
    for (const Case& c : cases)
        EXPECT_EQ(Click(c.tag), c.calls) << "tag " << c.tag;
    for (unsigned code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u}) {
        EXPECT_LT(viewer::TagOfCommand(code), 0);
        EXPECT_EQ(viewer::CommandOfTag(viewer::TagOfCommand(code)), code);
        EXPECT_TRUE(viewer::IsCommand(code));
    }
    EXPECT_FALSE(viewer::IsCommand(7));
    EXPECT_FALSE(viewer::IsCommand(10));
}

TEST(Commands, ErrorRules) {
    Window noDocument;
    noDocument.hasDocument = false;
    EXPECT_TRUE(Click(-4, noDocument).empty()) << "Refresh without a document does nothing";

    Window noHistory;
    noHistory.throwOnHistory = true;
    EXPECT_EQ(Click(-1, noHistory), std::vector<std::string>{"back"}) << "Back's failure is swallowed";
    EXPECT_EQ(Click(-2, noHistory), std::vector<std::string>{"forward"});

    Window forbidden;
    forbidden.printForbidden = true;
    EXPECT_EQ(Click(-7, forbidden),
              std::vector<std::string>{"message You are not allowed to print this book."});

    Window printFails;
    printFails.throwOnPrint = true;
    EXPECT_NO_THROW(Click(-7, printFails));

    Window stopFails;
    stopFails.throwOnStop = true;
    EXPECT_THROW(viewer::RunCommand(book::cmdStop, stopFails), std::runtime_error)
        << "Stop's errors are not caught";
}

// The view's menus by context, as the reader builds them: the view's own
// items, a separator and the reader's View Source and Print.
constexpr uint32_t kSep = ~0u;
constexpr uint32_t kOther = 0; // an item without counterpart (Back, Reload, ...)

std::vector<MenuItem> Menu(const std::vector<uint32_t>& ids) {
    std::vector<MenuItem> items;
    for (size_t i = 0; i < ids.size(); ++i)
        items.push_back({ids[i] == kSep ? 0u : ids[i], ids[i] == kSep, static_cast<int>(i)});
    return items;
}

std::vector<uint32_t> Ids(const std::vector<MenuItem>& items) {
    std::vector<uint32_t> ids;
    for (const MenuItem& m : items)
        ids.push_back(m.Separator ? kSep : m.CommandId);
    return ids;
}

TEST(MenuPolicy, RestrictionsTakeTheirItemsAndEverySeparator) {
    using namespace browser;
    const std::vector<uint32_t> page = {kOther, kOther, kOther, kSep, IdmViewSource, IdmPrint};
    const std::vector<uint32_t> link = {kOther, IdmFollowLinkNewWindow, IdmSaveTarget, IdmCopyShortcut,
                                        kSep,   IdmViewSource,          IdmPrint};
    const std::vector<uint32_t> edit = {IdmCut, IdmCopy, IdmPaste, kOther,        kSep,    IdmSelectAll,
                                        kSep,   kOther,  kSep,     IdmViewSource, IdmPrint};
    const std::vector<uint32_t> image = {
        IdmFollowLinkNewWindow, IdmSavePicture, IdmCopy, IdmCopyShortcut, kSep, IdmViewSource, IdmPrint};
    struct Case {
        const char* name;
        std::vector<uint32_t> menu;
        MenuRestrictions restrictions; // copy, view source, print
        std::vector<uint32_t> kept;
    } cases[] = {
        {"view source, page", page, {false, true, false}, {kOther, kOther, kOther, IdmPrint}},
        {"print, page", page, {false, false, true}, {kOther, kOther, kOther, IdmViewSource}},
        {"copy, page", page, {true, false, false}, {kOther, kOther, kOther, IdmViewSource, IdmPrint}},
        {"copy, link", link, {true, false, false}, {kOther, IdmViewSource, IdmPrint}},
        {"copy, editable", edit, {true, false, false}, {kOther, kOther, IdmViewSource, IdmPrint}},
        {"copy, image", image, {true, false, false}, {IdmViewSource, IdmPrint}},
        {"all three, link", link, {true, true, true}, {kOther}},
        {"all three, image", image, {true, true, true}, {}},
        {"print, selection",
         {IdmCopy, kSep, IdmViewSource, IdmPrint},
         {false, false, true},
         {IdmCopy, IdmViewSource}},
        // Properties goes whenever the menu is trimmed at all.
        {"properties", {IdmProperties, kSep, kOther}, {false, false, true}, {kOther}},
        {"separators only", {kSep, kSep}, {true, false, false}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<MenuItem> kept = TrimMenu(Menu(c.menu), c.restrictions);
        EXPECT_EQ(Ids(kept), c.kept) << c.name;
        for (size_t i = 1; i < kept.size(); ++i)
            EXPECT_LT(kept[i - 1].Position, kept[i].Position) << c.name << ": the order is kept";
    }
}

TEST(MenuPolicy, OnlyTheThreeMenuRestrictionsTrim) {
    EXPECT_FALSE(browser::MenuNeedsTrimming({false, false, false}));
    EXPECT_TRUE(browser::MenuNeedsTrimming({true, false, false}));
    EXPECT_TRUE(browser::MenuNeedsTrimming({false, true, false}));
    EXPECT_TRUE(browser::MenuNeedsTrimming({false, false, true}));
    // The removal order: Properties, View Source, the copy list, the print list.
    const std::vector<uint32_t> all = browser::RemovedCommandIds({true, true, true});
    ASSERT_EQ(all.size(), 1u + 1u + 23u + 4u);
    EXPECT_EQ(all.front(), browser::IdmProperties);
    EXPECT_EQ(all[1], browser::IdmViewSource);
    EXPECT_EQ(all[2], 2237u);
    EXPECT_EQ(all.back(), browser::IdmPrint);
}

TEST(KeyPolicy, Table) {
    using browser::KeyAction;
    const browser::KeyRestrictions none{};
    const browser::KeyRestrictions all{true, true, true};
    const browser::KeyRestrictions copy{false, true, false};
    struct Case {
        uint32_t key;
        bool control;
        browser::KeyRestrictions r;
        KeyAction action;
    } cases[] = {
        {27, false, none, KeyAction::PassOn},
        {27, false, all, KeyAction::Close},
        {27, true, {true, false, false}, KeyAction::Close},
        {0x100 | 27, false, all, KeyAction::Close}, // only the low eight bits count
        {'C', true, none, KeyAction::PassOn},
        {'C', false, copy, KeyAction::PassOn},
        {'A', true, copy, KeyAction::TakeAway},
        {'C', true, copy, KeyAction::TakeAway},
        {'V', true, copy, KeyAction::TakeAway},
        {'X', true, copy, KeyAction::TakeAway},
        {'Z', true, copy, KeyAction::PassOn},
        {'N', true, none, KeyAction::TakeAway},
        {'N', false, none, KeyAction::PassOn},
        {'P', true, none, KeyAction::Print},
        {'P', true, {false, false, true}, KeyAction::TakeAway},
        {'P', true, copy, KeyAction::Print},
        {'F', true, none, KeyAction::Find},
        {'F', false, none, KeyAction::PassOn},
        {0x74, true, all, KeyAction::PassOn}, // F5
    };
    for (const Case& c : cases)
        EXPECT_EQ(browser::TranslateKey(c.key, c.control, c.r), c.action)
            << c.key << (c.control ? " with Ctrl" : "");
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
    browser::PrintFacts facts{"Chapter & One", "http://127.0.0.1:2000/a.html", "12/24/26", 2, 5};
    using L = browser::PrintLine;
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
    const char* prefix = "http://127.0.0.1:2000";
    struct Case {
        const char* address;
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
