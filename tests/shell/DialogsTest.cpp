// The message dialog and the About box on a real display: what they show,
// their sizes, and what a click on a link hands to the desktop. A handler
// of our own, registered as the desktop's default for web and mail
// addresses, writes down every address it is started with.

#include "book/Book.h"
#include "shell/AboutBox.h"
#include "shell/MessageForm.h"
#include "tools/pack/Pack.h"

#include <atk/atk.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Both paths are set once by InstallHandler and shared by the whole run: the handler script
// appends to the log, LaunchedSoFar reads it, SetUp deletes it before each test, and MakeBook
// writes its book under the root.
fs::path g_root;
fs::path g_launchLog;

// Registers the recording handler; must run before GLib's first look-up of
// the user's directories.
void InstallHandler() {
    // The process id keeps parallel runs apart, and the removal clears what an earlier process
    // with the same id may have left.
    g_root = fs::temp_directory_path() / ("folioquay-dialogs-" + std::to_string(::getpid()));
    fs::remove_all(g_root);
    fs::create_directories(g_root / "data/applications");
    fs::create_directories(g_root / "config");
    g_launchLog = g_root / "launched.txt";
    const fs::path script = g_root / "handler.sh";
    // The stream is a temporary, closed at the end of the statement, so the script is complete on
    // disk before anything can run it. It appends one line per start, so the log keeps the order
    // of the launches.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << g_launchLog.string() << "'\n";
    // The Exec line names the script itself rather than a shell, so it needs the execute bit.
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(g_root / "data/applications/folioquay-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
    std::ofstream(g_root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=folioquay-test-handler.desktop\n"
           "x-scheme-handler/https=folioquay-test-handler.desktop\n"
           "x-scheme-handler/mailto=folioquay-test-handler.desktop\n";
    // GLib looks these variables up once and keeps the result, so setting them after GTK has
    // started would have no effect.
    setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    // Nothing creates this directory, so the handlers and defaults installed on the machine are
    // not found and cannot take an address away from the test handler.
    setenv("XDG_DATA_DIRS", (g_root / "none").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (g_root / "none").c_str(), 1);
}

// Before the first launch there is no log; the stream then fails to open and the result is an
// empty list, which counts as zero launches.
std::vector<std::string> LaunchedSoFar() {
    std::vector<std::string> lines;
    std::ifstream in(g_launchLog);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Steps run one after another from the main loop while a modal dialog runs
// its own loop; each is polled until it returns true. A step that never
// completes fails the test and closes the dialog, so the test goes on.
class Script {
public:
    // The timer set up in Start keeps a plain pointer to this object and uses the dialog by
    // reference, so both must outlive it.
    explicit Script(Gtk::Window& dialog) : dialog_(dialog) {}

    Script& Then(std::function<bool()> step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    // Wraps the action as a step that is done after one call. A failed ASSERT inside the action
    // leaves only the action; the step still counts as done and the script moves on.
    Script& Do(const std::function<void()>& action) {
        return Then([action] {
            action();
            return true;
        });
    }
    Script& WaitShown() {
        // Mapped, then a few more passes so that the window has been laid out.
        Then([this] { return dialog_.get_mapped(); });
        // The counter lives in the stored lambda. Calls one to five return false and each ends a
        // timer pass, the sixth returns true, so this waits about five passes of 20 ms, or 100 ms.
        return Then([n = 0]() mutable { return ++n > 5; });
    }
    Script& WaitLaunched(size_t count) {
        // The count is the total since the test began, not since the previous step. More launches
        // than asked for also satisfy it, so tests check the exact number separately.
        return Then([count] { return LaunchedSoFar().size() >= count; });
    }
    // Must be called before the dialog's blocking call: the timer only fires while a main loop
    // runs, and the dialog's own loop is what drives it.
    void Start() {
        stepStarted_ = std::chrono::steady_clock::now();
        Glib::signal_timeout().connect(
            [this] {
                // Runs as many steps in one pass as are ready and stops at the first that returns
                // false, which is tried again in the next pass.
                while (next_ < steps_.size() && steps_[next_]()) {
                    ++next_;
                    // The deadline applies to each step, not to the script, so a long script may
                    // take more than 20 s in total.
                    stepStarted_ = std::chrono::steady_clock::now();
                }
                if (next_ < steps_.size() &&
                    std::chrono::steady_clock::now() - stepStarted_ > kStepDeadline) {
                    ADD_FAILURE() << "step " << next_ << " did not complete";
                    dialog_.hide();
                    // Returning false removes the timer. The step index stays where it was, so
                    // Finished reports false afterwards.
                    return false;
                }
                return next_ < steps_.size();
            },
            20);
    }
    // Checked after the dialog has returned; it also catches a dialog that closed before the
    // script had run through.
    bool Finished() const { return next_ == steps_.size(); }

private:
    static constexpr std::chrono::seconds kStepDeadline{20};
    Gtk::Window& dialog_;
    std::vector<std::function<bool()>> steps_;
    size_t next_ = 0;
    std::chrono::steady_clock::time_point stepStarted_;
};

// Real input through the X server, as a user's mouse and keyboard give it.
void Xdotool(const std::string& arguments) {
    // This is the raw wait status, zero only when xdotool exited normally with code 0. The call
    // blocks the main loop, so the dialog handles the resulting events only after the current step
    // has returned; effects have to be awaited in a later step.
    int status = 0;
    Glib::spawn_command_line_sync("xdotool " + arguments, nullptr, nullptr, &status);
    EXPECT_EQ(status, 0) << arguments;
}

// Takes window coordinates and adds the window's origin on the screen. With an origin of (100,
// 50), the point (5, 6) and "click 1" give "mousemove 105 56 click 1", so one xdotool process
// moves first and then clicks.
void Point(const Glib::RefPtr<Gdk::Window>& window, int x, int y, const std::string& then = {}) {
    int left = 0;
    int top = 0;
    window->get_origin(left, top);
    Xdotool("mousemove " + std::to_string(left + x) + " " + std::to_string(top + y) + " " + then);
}

void Click(const Glib::RefPtr<Gdk::Window>& window, int x, int y) {
    Point(window, x, y, "click 1");
}

// Clicks a point of a widget, (3, 3) from its top left corner.
void ClickWidget(Gtk::Widget& widget) {
    int x = 0;
    int y = 0;
    // A label may have no window of its own, so the point is converted to the coordinates of the
    // top-level window, which must already be realized.
    Gtk::Widget* top = widget.get_toplevel();
    widget.translate_coordinates(*top, 3, 3, x, y);
    Click(top->get_window(), x, y);
}

// Points at (and clicks) the middle of the character at offset in the text box.
void PointCharacter(shell::TLinkedText& box, int offset, const std::string& then = {}) {
    Gtk::TextView& view = box.View();
    Gdk::Rectangle rect;
    view.get_iter_location(view.get_buffer()->get_iter_at_offset(offset), rect);
    int x = 0;
    int y = 0;
    view.buffer_to_window_coords(Gtk::TEXT_WINDOW_TEXT, rect.get_x() + rect.get_width() / 2,
                                 rect.get_y() + rect.get_height() / 2, x, y);
    Point(view.get_window(Gtk::TEXT_WINDOW_TEXT), x, y, then);
}

void ClickCharacter(shell::TLinkedText& box, int offset) {
    PointCharacter(box, offset, "click 1");
}

// GDK keeps one cursor object per name and display.
bool ShowsCursor(shell::TLinkedText& box, const char* name) {
    Glib::RefPtr<Gdk::Window> window = box.View().get_window(Gtk::TEXT_WINDOW_TEXT);
    Glib::RefPtr<Gdk::Cursor> cursor = window->get_cursor();
    return cursor && cursor->gobj() == Gdk::Cursor::create(window->get_display(), name)->gobj();
}

std::string LinkText(shell::TLinkedText& box, const shell::TLinkedText::Link& link) {
    auto buffer = box.View().get_buffer();
    return buffer->get_text(buffer->get_iter_at_offset(link.Start), buffer->get_iter_at_offset(link.End));
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts each test at zero launches, which the totals given to WaitLaunched rely on.
        // Removing a file that does not exist is no error.
        fs::remove(g_launchLog);
        parent_.set_title("Main window");
        parent_.set_default_size(640, 480);
        parent_.show();
    }
    Gtk::Window parent_;
};

TEST_F(Dialogs, MessageShowsLinksAndOpensThem) {
    shell::TMessageForm form(parent_);
    shell::TLinkedText& box = form.MessageText();
    // Book texts are in the ANSI code page (1252 here): 0xE9 is e acute.
    const std::string text = "Caf\xe9 \xe9t\xe9: write to reader@example.com\r\n"
                             "or see www.example.com and http://user@example.org/x";

    Script script(form.Window());
    script.WaitShown()
        .Do([&] {
            EXPECT_EQ(form.Window().get_title(), "Opening \xc3\xa9");
            EXPECT_EQ(form.Window().get_window()->get_width(), 396);
            EXPECT_EQ(form.Window().get_window()->get_height(), 210);
            EXPECT_FALSE(form.Window().get_resizable());
            EXPECT_EQ(box.Text(), "Caf\xc3\xa9 \xc3\xa9t\xc3\xa9: write to reader@example.com\n"
                                  "or see www.example.com and http://user@example.org/x");
            EXPECT_FALSE(box.View().get_editable());
            EXPECT_FALSE(box.View().get_cursor_visible());
            EXPECT_TRUE(form.Button1().has_focus());
            ASSERT_EQ(box.Links().size(), 3u);
            EXPECT_EQ(LinkText(box, box.Links()[0]), "reader@example.com");
            EXPECT_EQ(LinkText(box, box.Links()[1]), "www.example.com");
            EXPECT_EQ(LinkText(box, box.Links()[2]), "http://user@example.org/x");
            auto tag = box.View().get_buffer()->get_tag_table()->lookup("link");
            EXPECT_TRUE(box.View().get_buffer()->get_iter_at_offset(box.Links()[0].Start).has_tag(tag));
            EXPECT_FALSE(box.View().get_buffer()->get_iter_at_offset(0).has_tag(tag));
            PointCharacter(box, 1);
        })
        .Then([&] { return ShowsCursor(box, "text"); })
        .Do([&] { PointCharacter(box, box.Links()[0].Start + 3); })
        .Then([&] { return ShowsCursor(box, "pointer"); })
        .Do([&] { ClickCharacter(box, box.Links()[0].Start + 3); })
        .WaitLaunched(1)
        .Do([&] {
            EXPECT_EQ(LaunchedSoFar().back(), "mailto:reader@example.com");
            Gtk::TextIter start, end;
            ASSERT_TRUE(box.View().get_buffer()->get_selection_bounds(start, end));
            EXPECT_EQ(start.get_offset(), box.Links()[0].Start);
            EXPECT_EQ(end.get_offset(), box.Links()[0].End);
            // Plain text beside the links opens nothing.
            ClickCharacter(box, 1);
            ClickCharacter(box, box.Links()[1].Start);
        })
        .WaitLaunched(2)
        .Do([&] {
            EXPECT_EQ(LaunchedSoFar().back(), "http://www.example.com");
            ClickCharacter(box, box.Links()[2].End - 1);
        })
        .WaitLaunched(3)
        .Do([&] {
            EXPECT_EQ(LaunchedSoFar().size(), 3u);
            EXPECT_EQ(LaunchedSoFar().back(), "mailto:http://user@example.org/x");
            // Enter on the focused OK button closes the dialog.
            Xdotool("key Return");
        });
    script.Start();
    form.Execute("Opening \xe9", text);
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(form.Window().get_visible());
}

TEST_F(Dialogs, OneMessageDialogServesBothMessages) {
    shell::TMessageForm form(parent_);
    shell::TLinkedText& box = form.MessageText();
    std::string longText;
    for (int i = 0; i < 60; ++i)
        longText += "Line " + std::to_string(i) + " of the opening message, news@example.com\r\n";

    Script first(form.Window());
    first.WaitShown().Do([&] {
        // A long text scrolls inside the box; the dialog keeps its size.
        EXPECT_EQ(form.Window().get_window()->get_width(), 396);
        EXPECT_EQ(form.Window().get_window()->get_height(), 210);
        auto scroll = box.get_vadjustment();
        EXPECT_GT(scroll->get_upper(), scroll->get_page_size() * 3);
        EXPECT_EQ(scroll->get_value(), 0.0);
        EXPECT_EQ(box.Links().size(), 60u);
        scroll->set_value(scroll->get_upper());
        // The window's close button, as the window manager sends it.
        form.Window().close();
    });
    first.Start();
    form.Execute("Opening", longText);
    EXPECT_TRUE(first.Finished());

    Script second(form.Window());
    second.WaitShown().Do([&] {
        EXPECT_EQ(form.Window().get_title(), "Closing");
        EXPECT_EQ(box.Text(), "Good bye.");
        EXPECT_TRUE(box.Links().empty());
        EXPECT_EQ(box.get_vadjustment()->get_value(), 0.0);
        EXPECT_FALSE(box.View().get_cursor_visible());
        form.Button1().clicked();
    });
    second.Start();
    form.Execute("Closing", "Good bye.");
    EXPECT_TRUE(second.Finished());
}

TEST_F(Dialogs, TheKeyboardReadsTheMessageAndClosesItFromTheText) {
    shell::TMessageForm form(parent_);
    Gtk::TextView& text = form.MessageText().View();
    Script script(form.Window());
    script.WaitShown()
        .Do([&] {
            EXPECT_TRUE(form.Button1().has_focus());
            EXPECT_EQ(std::string(atk_object_get_name(text.get_accessible()->gobj())), "Message");
            EXPECT_EQ(atk_object_get_role(form.Window().get_accessible()->gobj()), ATK_ROLE_DIALOG);
            Xdotool("key Tab");
        })
        .Then([&] { return text.has_focus(); })
        .Do([&] { Xdotool("key Return"); });
    script.Start();
    form.Execute("Opening", "Read me line by line.");
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(form.Window().get_visible());
}

std::unique_ptr<book::TBook>
MakeBook(const std::string& title, const std::string& website, const std::string& email = "jorg@example.org",
         const std::string& description = "Stories of a harbour town, with pictures.") {
    pack::BookSpec bookSpec;
    bookSpec.BookGuid = "6B1D2E0C-33A4-4F51-8C07-1D2E3F405162";
    bookSpec.Title = title;
    bookSpec.AuthorName = "J\xf6rg Writer";
    bookSpec.AuthorWebsite = website;
    bookSpec.AuthorEmail = email;
    bookSpec.Description = description;
    bookSpec.Pages = {{"/index.html", "<p>start</p>"}};
    const fs::path path = g_root / "book.bin";
    std::ofstream(path, std::ios::binary) << pack::BuildContainer(bookSpec);
    auto book = std::make_unique<book::TBook>(path.string());
    EXPECT_TRUE(book->IsLoaded()) << book->LoadError();
    return book;
}

// Where a widget stands in its window, and whether it shows.
struct Place {
    bool Shown = false;
    int Top = 0, Bottom = 0, Right = 0;
};

Place PlaceOf(Gtk::Widget& widget) {
    Place place;
    place.Shown = widget.is_visible() && widget.get_mapped();
    int x = 0;
    int y = 0;
    widget.translate_coordinates(*widget.get_toplevel(), 0, 0, x, y);
    place.Top = y;
    place.Bottom = y + widget.get_allocated_height();
    place.Right = x + widget.get_allocated_width();
    return place;
}

// The About box of books with and without a web site, an e-mail address
// and a description: only what the book has is shown, the web site and the
// e-mail address are links to the desktop (the address as a mailto: link),
// and the OK button stands alone at the bottom end, below everything.
TEST_F(Dialogs, AboutBoxShowsWhatTheBookHas) {
    shell::TAboutBox about(parent_);
    const struct {
        const char* name;
        std::string website, email, description;
        bool websiteShown, emailShown, descriptionShown;
        std::vector<std::string> launched; // by a click on each link shown
    } cases[] = {
        {"all of it",
         "https://www.example.org/jorg",
         "jorg@example.org",
         "Stories.",
         true,
         true,
         true,
         {"https://www.example.org/jorg", "mailto:jorg@example.org"}},
        {"no web site, no e-mail", "", "", "Stories.", false, false, true, {}},
        {"no description",
         "",
         "Write to J\xf6rg <jorg@example.org>",
         "",
         false,
         true,
         false,
         {"mailto:jorg@example.org"}},
        // Texts that are no addresses are shown and open nothing.
        {"no addresses", "Our site", "by post", "Stories.", true, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(g_launchLog);
        auto book = MakeBook("Harbour Book", c.website, c.email, c.description);
        about.Fill(book->Settings());
        Script script(about.Window());
        script.WaitShown().Do([&] {
            EXPECT_EQ(about.Window().get_title(), "About");
            EXPECT_FALSE(about.Window().get_resizable());
            EXPECT_EQ(about.TitleLabel().get_text(), "Harbour Book");
            EXPECT_EQ(about.AuthorLabel().get_text(), "J\xc3\xb6rg Writer");
            EXPECT_TRUE(about.OKButton().has_focus());
            EXPECT_EQ(PlaceOf(about.AuthorWebsiteLink()).Shown, c.websiteShown);
            EXPECT_EQ(PlaceOf(about.AuthorEmailLink()).Shown, c.emailShown);
            EXPECT_EQ(PlaceOf(about.DescriptionArea()).Shown, c.descriptionShown);
            // The button at the bottom end: right-aligned with the text
            // column's margin, below every line; nothing below it but the
            // margin.
            const Place ok = PlaceOf(about.OKButton());
            const int width = about.Window().get_window()->get_width();
            const int height = about.Window().get_window()->get_height();
            EXPECT_NEAR(width - ok.Right, 18, 2);
            EXPECT_NEAR(height - ok.Bottom, 18, 2);
            for (Gtk::Widget* line : std::vector<Gtk::Widget*>{
                     &about.TitleLabel(), &about.AuthorLabel(), &about.AuthorWebsiteLink(),
                     &about.AuthorEmailLink(), &about.ReaderLabel()}) {
                if (PlaceOf(*line).Shown) {
                    EXPECT_LE(PlaceOf(*line).Bottom, ok.Top);
                }
            }
            if (c.emailShown) {
                EXPECT_EQ(atk_object_get_role(about.AuthorEmailLink().get_accessible()->gobj()),
                          ATK_ROLE_LINK);
                EXPECT_EQ(std::string(atk_object_get_name(about.AuthorEmailLink().get_accessible()->gobj())),
                          about.AuthorEmailLabel().get_text().raw());
            }
            if (c.websiteShown)
                ClickWidget(about.AuthorWebsiteLabel());
            if (c.emailShown)
                ClickWidget(about.AuthorEmailLabel());
        });
        if (!c.launched.empty())
            script.WaitLaunched(c.launched.size());
        else
            // Nothing is to be opened: give a launch the time it would take.
            script.Then([n = 0]() mutable { return ++n > 25; });
        // Escape closes the box.
        script.Do([&] { Xdotool("key Escape"); });
        script.Start();
        about.ShowModal();
        EXPECT_TRUE(script.Finished());
        EXPECT_FALSE(about.Window().get_visible());
        EXPECT_EQ(LaunchedSoFar(), c.launched);
    }
}

// A title that wraps makes the box taller by its extra lines, wrapped
// between words; Enter on a focused link opens it as a click does.
TEST_F(Dialogs, AboutBoxGrowsWithItsTitle) {
    shell::TAboutBox about(parent_);
    int oneLineHeight = 0, oneLineTitle = 0;
    auto book = MakeBook("Harbour Book", "https://www.example.org/jorg");
    about.Fill(book->Settings());
    Script first(about.Window());
    first.WaitShown()
        .Do([&] {
            oneLineHeight = about.Window().get_window()->get_height();
            oneLineTitle = about.TitleLabel().get_allocated_height();
            EXPECT_EQ(about.TitleLabel().get_layout()->get_line_count(), 1);
            about.AuthorEmailLink().grab_focus();
            Xdotool("key Return");
        })
        .WaitLaunched(1)
        .Do([&] { about.OKButton().clicked(); });
    first.Start();
    about.ShowModal();
    EXPECT_TRUE(first.Finished());
    EXPECT_EQ(LaunchedSoFar(), (std::vector<std::string>{"mailto:jorg@example.org"}));

    auto longBook = MakeBook("The Long and Winding Harbour Road of Many Small Boats and Old Sailors",
                             "https://www.example.org/jorg");
    about.Fill(longBook->Settings());
    Script second(about.Window());
    second.WaitShown()
        .Do([&] {
            Gtk::Label& title = about.TitleLabel();
            const int lines = title.get_layout()->get_line_count();
            EXPECT_GE(lines, 2);
            EXPECT_EQ(about.Window().get_window()->get_height() - oneLineHeight,
                      title.get_allocated_height() - oneLineTitle);
            // Every line of the title ends at the end of a word.
            const Glib::ustring text = title.get_text();
            auto layout = title.get_layout();
            for (int i = 0; i + 1 < lines; ++i) {
                const int end = layout->get_line(i + 1)->get_start_index();
                const char* bytes = text.c_str();
                EXPECT_EQ(bytes[end - 1], ' ') << "line " << i;
            }
        })
        .Do([&] { about.Window().close(); });
    second.Start();
    about.ShowModal();
    EXPECT_TRUE(second.Finished());
}

// The message dialog widens for a long caption, and a caption too long for
// any width is cut after a word, never inside one; Escape closes it.
TEST_F(Dialogs, MessageCaptionIsNeverCutInsideAWord) {
    shell::TMessageForm form(parent_);
    const std::string longer = "My long book of harbour stories";
    const std::string longest =
        "My long book of harbour stories, of boats, of sailors, of nets and of the weather, told again";
    int width = 0;
    Script script(form.Window());
    script.WaitShown().Do([&] {
        EXPECT_EQ(form.Window().get_title(), longer);
        width = form.Window().get_window()->get_width();
        EXPECT_GE(width, 396);
        Xdotool("key Escape");
    });
    script.Start();
    form.Execute(longer, "Hello.");
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(form.Window().get_visible());

    Script again(form.Window());
    again.WaitShown().Do([&] {
        const std::string title = form.Window().get_title();
        ASSERT_GE(title.size(), 4u);
        EXPECT_EQ(title.substr(title.size() - 3), "\xe2\x80\xa6");
        const std::string kept = title.substr(0, title.size() - 3);
        EXPECT_EQ(longest.compare(0, kept.size(), kept), 0) << title;
        // The cut is at a word's end.
        EXPECT_TRUE(longest[kept.size()] == ' ' || longest[kept.size()] == ',') << title;
        EXPECT_GT(form.Window().get_window()->get_width(), width);
        EXPECT_LE(form.Window().get_window()->get_width(), 640);
        form.Button1().clicked();
    });
    again.Start();
    form.Execute(longest, "Hello.");
    EXPECT_TRUE(again.Finished());
}

} // namespace

// The order matters: the code page and the handler's directories go into the environment before
// GTK starts, and GTK must be running before a test creates a window.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("FOLIOQUAY_CODEPAGE", "1252", 1);
    InstallHandler();
    // A dialog that never closes must not hold the test run for ever.
    alarm(300);
    Gtk::Main kit(argc, argv);
    const int result = RUN_ALL_TESTS();
    // The result is kept first, so the directory can be removed whether the tests passed or
    // failed.
    fs::remove_all(g_root);
    return result;
}
