// The web view host against the real page server and the real web engine,
// on the display that tests/gui/harness.py provides.

#include "browser/Browser.h"

#include "browser/BookOnly.h"
#include "server/HTTPServer.h"
#include "server/PageAddress.h"
#include "tests/support/MemoryPages.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace browser {
namespace {

using testsupport::MemoryPages;

// The pages of a small book, served from memory.
MemoryPages* NewPages() {
    // The frame and link addresses are relative, so they resolve against the same server. The
    // image that a.html names is not in the map, so that frame also asks for something the server
    // has no page for. The caller owns the returned object.
    return new MemoryPages({
        {"/index.html", "<html><head><title>Index</title></head><body>Some words to select.</body></html>"},
        {"/frames.html", "<html><head><title>Frames</title></head><frameset cols='50%,50%'>"
                         "<frame src='a.html'><frame src='b.html'></frameset></html>"},
        {"/a.html", "<html><body><img src='missing.png'>A</body></html>"},
        {"/b.html", "<html><body>B</body></html>"},
        {"/select.html", "<html><body><p id='t'>Selectable text here</p>"
                         "<style>p { user-select: text !important; }</style>"
                         "<iframe src='b.html'></iframe></body></html>"},
        // A page that tries to speak for the reader.
        {"/forge.html", "<html><head><title>waiting</title><script>"
                        "try { window.webkit.messageHandlers.folioquay.postMessage("
                        "{type: 'documentComplete', url: 'http://127.0.0.1:1/forged.html'});"
                        " document.title = 'posted'; } catch (e) { document.title = 'blocked'; }"
                        "</script></head><body></body></html>"},
        {"/close.html", "<html><body><script>window.close();</script></body></html>"},
        {"/fields.html", "<html><body><a id='link' href='index.html'>link</a><button id='button'>b</button>"
                         "<input id='text'><input id='search' type='search'><input id='password' "
                         "type='password'><input id='number' type='number'><input id='checkbox' "
                         "type='checkbox'><input id='radio' type='radio'><input id='submit' type='submit'>"
                         "<input id='readonly' readonly><input id='range' type='range'>"
                         "<textarea id='area'></textarea><div id='editable' contenteditable>e</div>"
                         "<div id='plain' tabindex='0'>p</div><select id='select'><option>o</select>"
                         "<iframe id='frame' src='b.html'></iframe>"
                         "<iframe id='fieldframe' srcdoc=\"<input id='inner'>\"></iframe></body></html>"},
        {"/width.html", "<html><body style='margin:0'>wide</body></html>"},
    });
}

// One host callback flattened into a record. Kind is "close", "title", "complete" or "error"; Text
// holds the title or the address and is empty for "close". TopLevel is filled in by completions
// alone and stays false for the other kinds.
struct Event {
    std::string Kind;
    std::string Text;
    bool TopLevel = false;
};

class Recorder : public TBrowserDelegate {
public:
    HostAnswer BrowserKeyEvent(const KeyMessage& key) override {
        if (!key.Release)
            keys.push_back(key);
        return swallowKeys ? HostAnswer::Handled : HostAnswer::ViewDefault;
    }
    HostAnswer BrowserMouseButton(const ButtonMessage& button) override {
        buttons.push_back(button);
        return HostAnswer::Handled;
    }
    HostAnswer BrowserMouseWheel(const WheelMessage& wheel) override {
        wheels.push_back(wheel);
        return HostAnswer::Handled;
    }
    void BrowserCloseQuery() override { events.push_back({"close", ""}); }
    void BrowserTitleChange(const std::string& title) override { events.push_back({"title", title}); }
    void BrowserDocumentComplete(bool topLevel, const std::string& address) override {
        events.push_back({"complete", address, topLevel});
    }
    void BrowserNavigateError(const std::string& address) override { events.push_back({"error", address}); }
    void BrowserHandlerFailed(std::exception_ptr) override { ADD_FAILURE() << "a handler threw"; }

    // Builds a new vector in arrival order, frames included. Load compares its size before and
    // after a navigation, so events must not be cleared while a load is under way.
    std::vector<Event> Completions() const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.Kind == "complete")
                out.push_back(e);
        return out;
    }
    bool Has(const std::string& kind, const std::string& text) const {
        for (const Event& e : events)
            if (e.Kind == kind && e.Text == text)
                return true;
        return false;
    }

    std::vector<Event> events;
    std::vector<KeyMessage> keys;
    std::vector<ButtonMessage> buttons;
    std::vector<WheelMessage> wheels;
    bool swallowKeys = false;
};

// Runs the main loop until the condition holds or the time is up.
bool SpinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // limit is.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // FALSE keeps the iteration from blocking. A blocking one could sleep past the deadline
        // when no source is ready; the short sleep after it keeps the loop from using a whole
        // processor.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// The condition never holds, so this always uses up the time given. Tests use it to let an
// unwanted event arrive before they check that none did.
void Spin(std::chrono::milliseconds time) {
    SpinUntil([] { return false; }, time);
}

// Turns the asynchronous RunScript into a plain call by running the main loop until the callback
// has fired. Results come back as text, so callers compare with "true" or use std::stoi. A script
// without a result gives "<failed>", and so does a timeout, which also fails the test.
std::string Script(TBrowser& browser, const std::string& script) {
    std::optional<std::string> result;
    bool done = false;
    browser.RunScript(script, [&](std::optional<std::string> r) {
        result = std::move(r);
        done = true;
    });
    EXPECT_TRUE(SpinUntil([&] { return done; }));
    return result.value_or("<failed>");
}

// Delivers a key press to the widget as the toolkit does for a focused one,
// each with a time of its own as the X server gives them.
void SendKey(GtkWidget* widget, guint keyval, GdkModifierType modifiers, GdkEventType type = GDK_KEY_PRESS) {
    // The counter outlives the call and the test: the first event carries 1010, the next 1020, so
    // even a press and its own release differ in time.
    static guint32 time = 1000;
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The key value must exist on the display's keymap. A failed assertion here leaves only this
    // helper, so the calling test goes on and notices the missing key by its own checks.
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)),
                                                  keyval, &keys, &count) &&
                count > 0);
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
    // Without it the widget's window would lose a reference with each key sent.
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = time += 10;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    // The first key that carries the value is used. The physical key matters as well as the value:
    // a sent GDK_KEY_plus is expected to reach the host as GDK_KEY_equal.
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    // A hand-made event has no device until one is set, and GDK expects input events to have one.
    gdk_event_set_device(event,
                         gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
    // GDK allocated the array for the caller, and both values needed from it have been copied by
    // now.
    g_free(keys);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

// The pages and the server are shared by the whole suite, while the recorder, the window and the
// browser are new for each test, since GoogleTest builds a fixture object per test. recorder_ is
// declared before browser_ and so is destroyed after it, which matters because the browser is
// built on a reference to the recorder.
class BrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pages_ = NewPages();
        server_ = new server::THTTPServer(*pages_);
        server_->Start();
    }
    static void TearDownTestSuite() {
        // The server was built on a reference to the pages, so it goes first.
        delete server_;
        delete pages_;
    }

    void SetUp() override {
        // RefusedLoadIsAnErrorAndNoDocument stops the server, and a failed assertion there would
        // leave it stopped for the tests after it. Start is therefore also called when the server
        // is already running.
        server_->Start();
        browser_ = std::make_unique<TBrowser>(recorder_);
        window_.set_default_size(400, 300);
        window_.add(browser_->Widget());
        window_.show_all();
    }
    void TearDown() override {
        // The widget leaves the window before the browser that supplies it is destroyed.
        window_.remove();
        browser_.reset();
    }

    std::string Address(const std::string& path) const { return server::PageAddress(server_->Port(), path); }

    // True once the newest completion is a top-level one for this address and was recorded after
    // the call began. The count makes loading the same page twice wait properly: with one
    // completion recorded, before is 1, and the old entry does not satisfy the second call.
    bool Load(const std::string& path) {
        const size_t before = recorder_.Completions().size();
        browser_->Navigate(Address(path));
        return SpinUntil([&] {
            auto c = recorder_.Completions();
            // The size test comes first because back() needs a vector that is not empty.
            return c.size() > before && c.back().TopLevel && c.back().Text == Address(path);
        });
    }

    static MemoryPages* pages_;
    static server::THTTPServer* server_;
    Recorder recorder_;
    Gtk::Window window_;
    std::unique_ptr<TBrowser> browser_;
};

MemoryPages* BrowserTest::pages_ = nullptr;
server::THTTPServer* BrowserTest::server_ = nullptr;

TEST_F(BrowserTest, NothingIsLoadedBeforeTheFirstNavigation) {
    // Gives a stray load or title time to show up before the checks that there is none.
    Spin(std::chrono::milliseconds(300));
    EXPECT_FALSE(browser_->HasDocument());
    EXPECT_EQ(browser_->Address(), "");
    EXPECT_TRUE(recorder_.events.empty());
    ASSERT_TRUE(Load("/index.html"));
    EXPECT_TRUE(browser_->HasDocument());
    // Load waits for the completion, not for the title, so the title gets a wait of its own.
    EXPECT_TRUE(SpinUntil([&] { return recorder_.Has("title", "Index"); }));
}

TEST_F(BrowserTest, FramesCompleteBeforeTheirFrameset) {
    ASSERT_TRUE(Load("/frames.html"));
    const auto c = recorder_.Completions();
    // Two frames and the frameset make three. The image missing from a.html adds none and does not
    // hold its frame back.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_FALSE(c[0].TopLevel);
    EXPECT_FALSE(c[1].TopLevel);
    // The frames load independently, so either may finish first; only the frameset's place at the
    // end is fixed.
    EXPECT_TRUE((c[0].Text == Address("/a.html") && c[1].Text == Address("/b.html")) ||
                (c[0].Text == Address("/b.html") && c[1].Text == Address("/a.html")));
    EXPECT_EQ(c[2].Text, Address("/frames.html"));
}

TEST_F(BrowserTest, PageScriptsCannotReachTheBridge) {
    ASSERT_TRUE(Load("/forge.html"));
    // Either outcome ends the wait, so a page that did get to post fails at once with its title
    // shown, not after the full time limit.
    ASSERT_TRUE(SpinUntil(
        [&] { return browser_->DocumentTitle() == "blocked" || browser_->DocumentTitle() == "posted"; }));
    EXPECT_EQ(browser_->DocumentTitle(), "blocked");
    // A posted message would arrive later through the main loop, so it gets time to do so before
    // the completions are searched for its address.
    Spin(std::chrono::milliseconds(200));
    for (const Event& e : recorder_.Completions())
        EXPECT_EQ(e.Text.find("forged"), std::string::npos);
}

TEST_F(BrowserTest, RefusedLoadIsAnErrorAndNoDocument) {
    // The port is read again after Stop and after Start, so Address() must keep working on a
    // stopped server.
    server_->Stop();
    browser_->Navigate(Address("/index.html"));
    ASSERT_TRUE(SpinUntil([&] { return recorder_.Has("error", Address("/index.html")); }));
    // A completion that trails the error would break the rule that a refused load yields no
    // document, so it gets time to appear.
    Spin(std::chrono::milliseconds(200));
    EXPECT_TRUE(recorder_.Completions().empty());
    server_->Start();
    EXPECT_TRUE(Load("/index.html"));
}

TEST_F(BrowserTest, DialogFlagTurnsSelectionOffInEveryFrame) {
    const std::string selectAll = "document.execCommand('selectAll'); window.getSelection().toString()";
    const std::string frameStyle =
        "getComputedStyle(document.querySelector('iframe').contentDocument.body).webkitUserSelect";
    ASSERT_TRUE(Load("/select.html"));
    EXPECT_NE(Script(*browser_, selectAll).find("Selectable"), std::string::npos);

    browser_->SetViewFlags(ViewNoSelection);
    EXPECT_EQ(browser_->ViewFlags(), uint32_t(ViewNoSelection));
    ASSERT_TRUE(Load("/select.html"));
    // The user level wins even over the page's own !important rule.
    EXPECT_EQ(Script(*browser_, selectAll), "");
    EXPECT_EQ(Script(*browser_, frameStyle), "none");

    browser_->SetViewFlags(0);
    ASSERT_TRUE(Load("/select.html"));
    EXPECT_NE(Script(*browser_, selectAll).find("Selectable"), std::string::npos);
}

TEST_F(BrowserTest, KeysReachTheHostBeforeTheView) {
    ASSERT_TRUE(Load("/index.html"));
    window_.present();
    browser_->GrabFocus();
    ASSERT_TRUE(SpinUntil([&] { return browser_->HasFocus(); }));
    // The host claims the keys, so BackSpace or Alt+Left cannot change the page under the cases
    // that follow.
    recorder_.swallowKeys = true;
    // The first two fields are sent, the rest is what the host must see. The key is reported
    // without the effect of Shift: GDK_KEY_C with Control and Shift arrives as GDK_KEY_c with both
    // flags set. Rows without Alt leave the last field at its default.
    struct Case {
        guint keyval;
        GdkModifierType modifiers;
        uint32_t key;
        bool control, shift, alt = false;
    };
    const auto none = GdkModifierType(0);
    const auto shift = GDK_SHIFT_MASK;
    const auto controlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const Case cases[] = {
        {GDK_KEY_c, GDK_CONTROL_MASK, GDK_KEY_c, true, false},
        {GDK_KEY_C, controlShift, GDK_KEY_c, true, true},
        {GDK_KEY_Escape, none, GDK_KEY_Escape, false, false},
        {GDK_KEY_F5, none, GDK_KEY_F5, false, false},
        {GDK_KEY_F3, shift, GDK_KEY_F3, false, true},
        {GDK_KEY_BackSpace, none, GDK_KEY_BackSpace, false, false},
        {GDK_KEY_Left, GDK_MOD1_MASK, GDK_KEY_Left, false, false, true},
        {GDK_KEY_Right, GDK_MOD1_MASK, GDK_KEY_Right, false, false, true},
        // "+" and "-" by the keys that carry them, at any level: the first
        // level's sign of the display's keyboard
        {GDK_KEY_equal, GDK_CONTROL_MASK, GDK_KEY_equal, true, false},
        {GDK_KEY_plus, controlShift, GDK_KEY_equal, true, true},
        {GDK_KEY_minus, GDK_CONTROL_MASK, GDK_KEY_minus, true, false},
        {GDK_KEY_KP_Add, GDK_CONTROL_MASK, GDK_KEY_KP_Add, true, false},
        {GDK_KEY_KP_Subtract, GDK_CONTROL_MASK, GDK_KEY_KP_Subtract, true, false},
        {GDK_KEY_0, GDK_CONTROL_MASK, GDK_KEY_0, true, false},
        {GDK_KEY_Insert, none, GDK_KEY_Insert, false, false}, // not the minus key
    };
    for (const Case& c : cases) {
        // Entry 0 must belong to this case and not to the one before.
        recorder_.keys.clear();
        SendKey(browser_->Widget().gobj(), c.keyval, c.modifiers);
        ASSERT_TRUE(SpinUntil([&] { return !recorder_.keys.empty(); }, std::chrono::seconds(5))) << c.keyval;
        EXPECT_EQ(recorder_.keys[0].Key, c.key) << c.keyval;
        EXPECT_EQ(recorder_.keys[0].Control, c.control) << c.keyval;
        EXPECT_EQ(recorder_.keys[0].Shift, c.shift) << c.keyval;
        EXPECT_EQ(recorder_.keys[0].Alt, c.alt) << c.keyval;
    }
}

TEST_F(BrowserTest, KeyTheViewLeavesIsAskedAboutOnce) {
    // The view hands a key that its page did not use back to the toolkit,
    // which delivers it to the view once more.
    ASSERT_TRUE(Load("/index.html"));
    window_.present();
    browser_->GrabFocus();
    ASSERT_TRUE(SpinUntil([&] { return browser_->HasFocus(); }));
    // BackSpace comes twice because an identical second press is a new question for the host, not
    // a repeat of the first. swallowKeys stays false here, so the view really gets the keys.
    for (guint keyval : {GDK_KEY_BackSpace, GDK_KEY_BackSpace, GDK_KEY_F7}) {
        recorder_.keys.clear();
        SendKey(browser_->Widget().gobj(), keyval, GdkModifierType(0));
        // The release follows before the page has answered for the press.
        SendKey(browser_->Widget().gobj(), keyval, GdkModifierType(0), GDK_KEY_RELEASE);
        // The page's answer comes back through the main loop; a round trip
        // to the page after it sees it delivered.
        Script(*browser_, "0");
        // Leaves time for a wrong second question to be recorded, which would make the count 2.
        Spin(std::chrono::milliseconds(100));
        EXPECT_EQ(recorder_.keys.size(), 1u) << keyval;
    }
}

// Delivers a pointer event to the view's window, as the toolkit does.
void SendPointer(GtkWidget* widget, GdkEvent* event) {
    GdkWindow* window = gtk_widget_get_window(widget);
    // Freeing the event drops this reference, as in SendKey.
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = TRUE;
    gdk_event_set_device(event,
                         gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_widget_event(widget, event);
    // The event is used up here, so callers build a new one for each call.
    gdk_event_free(event);
}

TEST_F(BrowserTest, SideButtonsAndWheelNotchesReachTheHost) {
    ASSERT_TRUE(Load("/index.html"));
    GtkWidget* view = browser_->Widget().gobj();
    // The order in which GTK reports a double click's second press: the plain press, the
    // double-click event, then the release.
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.button = 8;
        event->button.x = event->button.y = 20;
        SendPointer(view, event);
    }
    // No spinning is needed, since gtk_widget_event runs the handlers before it returns.
    ASSERT_EQ(recorder_.buttons.size(), 3u);
    EXPECT_EQ(recorder_.buttons[0].Button, 8u);
    EXPECT_TRUE(recorder_.buttons[0].Press);
    EXPECT_FALSE(recorder_.buttons[1].Press) << "a double click is no second press";
    EXPECT_FALSE(recorder_.buttons[2].Press);

    // Steps are positive for up, the opposite sign of delta_y. The rows depend on their order,
    // because parts of a notch carry over: three times -0.4 makes -1.2, so the third gives one
    // step up; 0.7 twice then makes 1.4, so the second gives one step down. The huge delta gives
    // 16 both times, so its excess is not carried on.
    struct Case {
        GdkScrollDirection direction;
        double dy;
        guint state;
        std::vector<int> steps;
    } cases[] = {
        {GDK_SCROLL_UP, 0, GDK_CONTROL_MASK, {1}},
        {GDK_SCROLL_DOWN, 0, 0, {-1}},
        {GDK_SCROLL_SMOOTH, -1, GDK_CONTROL_MASK, {1}},
        {GDK_SCROLL_SMOOTH, 2, 0, {-2}},
        // A touchpad's parts of a notch add up; a turn the other way starts again.
        {GDK_SCROLL_SMOOTH, -0.4, 0, {0}},
        {GDK_SCROLL_SMOOTH, -0.4, 0, {0}},
        {GDK_SCROLL_SMOOTH, -0.4, 0, {1}},
        {GDK_SCROLL_SMOOTH, 0.7, 0, {0}},
        {GDK_SCROLL_SMOOTH, 0.7, 0, {-1}},
        // A device gone wild counts for at most 16 notches, or none.
        {GDK_SCROLL_SMOOTH, -1e12, GDK_CONTROL_MASK, {16}},
        {GDK_SCROLL_SMOOTH, -1e12, GDK_CONTROL_MASK, {16}},
        {GDK_SCROLL_SMOOTH, std::nan(""), GDK_CONTROL_MASK, {0}},
        {GDK_SCROLL_SMOOTH, std::numeric_limits<double>::infinity(), GDK_CONTROL_MASK, {0}},
    };
    for (const Case& c : cases) {
        recorder_.wheels.clear();
        GdkEvent* event = gdk_event_new(GDK_SCROLL);
        event->scroll.direction = c.direction;
        event->scroll.delta_y = c.dy;
        event->scroll.state = c.state;
        event->scroll.x = event->scroll.y = 20;
        SendPointer(view, event);
        // Collecting the steps tells a message with zero steps, {0}, from no message at all, {}.
        // The host is asked even when no whole notch has been reached.
        std::vector<int> steps;
        for (const WheelMessage& w : recorder_.wheels) {
            steps.push_back(w.Steps);
            EXPECT_EQ(w.Control, c.state == GDK_CONTROL_MASK);
        }
        EXPECT_EQ(steps, c.steps) << c.direction << " " << c.dy;
    }
}

TEST_F(BrowserTest, PageSaysWhetherItsFocusTakesTyping) {
    ASSERT_TRUE(Load("/fields.html"));
    window_.present();
    browser_->GrabFocus();
    ASSERT_TRUE(SpinUntil([&] { return browser_->HasFocus(); }));
    // The frame's document may still be empty when the page is reached, so the field inside it is
    // awaited before anything depends on it.
    ASSERT_TRUE(SpinUntil([&] {
        return Script(*browser_, "document.getElementById('fieldframe').contentDocument."
                                 "getElementById('inner') !== null") == "true";
    }));
    // Waits for the asynchronous answer. The argument says whether a list box counts as a field;
    // in the cases below only the select element changes with it. No answer in time fails the test
    // and reads as false.
    auto focused = [&](bool lists) {
        std::optional<bool> answer;
        browser_->EditableElementFocused(lists, [&](bool editable) { answer = editable; });
        EXPECT_TRUE(SpinUntil([&] { return answer.has_value(); }));
        return answer.value_or(false);
    };
    EXPECT_FALSE(focused(false)) << "nothing focused";
    EXPECT_FALSE(focused(true)) << "nothing focused";
    // Whether it takes typing, and whether it counts when lists do.
    struct Case {
        const char* id;
        bool editable;
        bool asList;
    } cases[] = {
        {"link", false, false},     {"button", false, false}, {"text", true, true},
        {"search", true, true},     {"password", true, true}, {"number", true, true},
        {"checkbox", false, false}, {"radio", false, false},  {"submit", false, false},
        {"readonly", false, false}, {"range", false, false},  {"area", true, true},
        {"editable", true, true},   {"plain", false, false},  {"select", false, true},
        {"frame", false, false}, // a frame without a field focused in it
    };
    for (const Case& c : cases) {
        // focus() gives undefined, so the closing 0 provides the script with a plain value.
        Script(*browser_, std::string("document.getElementById('") + c.id + "').focus(); 0");
        // Makes sure the focus really moved; otherwise the answers would be about the previous
        // element.
        ASSERT_EQ(Script(*browser_, "document.activeElement.id"), c.id);
        EXPECT_EQ(focused(false), c.editable) << c.id;
        EXPECT_EQ(focused(true), c.asList) << c.id << " with lists";
    }
    // Seen from the outer document the active element is the iframe itself; the field is active
    // only in the frame's own document. The answer must therefore look inside, while the plain
    // "frame" case above, with no field focused in it, stays false.
    Script(*browser_, "const f = document.getElementById('fieldframe'); f.focus();"
                      "f.contentDocument.getElementById('inner').focus(); 0");
    ASSERT_EQ(Script(*browser_, "document.activeElement.id"), "fieldframe");
    EXPECT_TRUE(focused(false)) << "a field inside a frame";
    // With the focus taken away first, design mode alone has to make the answer true.
    Script(*browser_, "document.activeElement.blur(); document.designMode = 'on'; 0");
    EXPECT_TRUE(focused(false)) << "a document in design mode";
    // A page without the page bridge's answer (none yet): no field.
    browser_.reset();
    // The new browser has navigated nowhere, so no page can reply. The callback must still be
    // called, with false, or a caller would wait for ever.
    browser_ = std::make_unique<TBrowser>(recorder_);
    std::optional<bool> answer;
    browser_->EditableElementFocused(true, [&](bool editable) { answer = editable; });
    EXPECT_TRUE(SpinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, std::optional<bool>(false));
}

TEST_F(BrowserTest, ZoomLevelScalesThePageAndHoldsForTheNextOne) {
    ASSERT_TRUE(Load("/width.html"));
    // innerWidth counts CSS pixels, so zooming in makes it smaller: 400 at level 1 becomes 200 at
    // level 2.
    const int width = std::stoi(Script(*browser_, "window.innerWidth"));
    // Rules out a view that has not been laid out yet, where halving would prove nothing.
    ASSERT_GT(width, 100);
    EXPECT_DOUBLE_EQ(browser_->ZoomLevel(), 1.0);
    browser_->SetZoomLevel(2.0);
    EXPECT_DOUBLE_EQ(browser_->ZoomLevel(), 2.0);
    // The level reads back at once, but the page is laid out again later, so the width is polled.
    EXPECT_TRUE(SpinUntil([&] { return std::stoi(Script(*browser_, "window.innerWidth")) == width / 2; }))
        << Script(*browser_, "window.innerWidth");
    // Another page in between shows that the level belongs to the view and not to one document.
    ASSERT_TRUE(Load("/index.html"));
    ASSERT_TRUE(Load("/width.html"));
    EXPECT_EQ(std::stoi(Script(*browser_, "window.innerWidth")), width / 2)
        << "the level holds after navigating";
}

TEST_F(BrowserTest, ScriptClosingItsWindowOnlyAsksTheHost) {
    ASSERT_TRUE(Load("/close.html"));
    ASSERT_TRUE(SpinUntil([&] { return recorder_.Has("close", ""); }, std::chrono::seconds(5)));
    // The request alone changes nothing: the document is still there and the view can still
    // navigate, as the next load shows.
    EXPECT_TRUE(browser_->HasDocument());
    EXPECT_TRUE(Load("/index.html"));
}

TEST(BookOnly, NavigationsReachTheBookTheDesktopOrNothing) {
    constexpr int port = 8080;
    const struct {
        const char* address;
        Reach reach;
    } cases[] = {
        {"http://127.0.0.1:8080/index.html", Reach::Book},
        {"about:blank", Reach::Book},
        {"data:text/html,x", Reach::Book},
        {"blob:http://127.0.0.1:8080/0b1e", Reach::Book},
        {"webkit-pdfjs-viewer://pdfjs/web/viewer.html?file=", Reach::Book},
        // Another port that starts with the book's, a user part that reads
        // like the book's server: addresses of the web.
        {"http://127.0.0.1:80801/index.html", Reach::Desktop},
        {"http://127.0.0.1:8080@example.org/", Reach::Desktop},
        {"HTTPS://www.example.org/", Reach::Desktop},
        {"mailto:reader@example.org", Reach::Desktop},
        {"ftp://ftp.example.org/file", Reach::Refused},
        {"file:///etc/passwd", Reach::Refused},
        {"javascript:alert(1)", Reach::Refused},
        {"tel:+1555", Reach::Refused},
        {"", Reach::Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NavigationReach(c.address, port), c.reach) << c.address;
    // Before the book's server is known nothing is the book's.
    EXPECT_EQ(NavigationReach("http://127.0.0.1:0/index.html", 0), Reach::Desktop);
}

TEST(BookOnly, BookPlaceIsThePathWithItsFragment) {
    constexpr int port = 8080;
    const struct {
        const char* address;
        std::optional<std::string> place;
    } cases[] = {
        {"http://127.0.0.1:8080/library/json.html#json.dumps", "/library/json.html#json.dumps"},
        {"http://127.0.0.1:8080/a%20b%C3%A9.html?q=1#x", "/a b\xc3\xa9.html?q=1#x"},
        // Decoded it would be no text: kept as it is.
        {"http://127.0.0.1:8080/%FF.html", "/%FF.html"},
        {"http://127.0.0.1:80801/index.html", std::nullopt},
        {"http://www.example.org/index.html", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BookPlace(c.address, port), c.place) << c.address;
}

} // namespace
} // namespace browser

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest has already taken its own flags out of argv. Unlike gtk_init, this call returns
    // false without a display, so the message can say how to run the tests.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "browser_tests need an X display (run them through tests/gui/harness.py)\n");
        return 1;
    }
    // GTK was started through its C interface, so gtkmm's own type and wrapper tables still have
    // to be set up before the fixture makes a Gtk::Window.
    Gtk::Main::init_gtkmm_internals();
    return RUN_ALL_TESTS();
}
