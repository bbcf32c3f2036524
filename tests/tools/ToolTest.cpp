// The two programs run as a user runs them: folioquay-pack on a folder and a
// settings file, folioquay-inspect on what it wrote and on damaged books.
#include "book/Book.h"
#include "tests/support/Pictures.h"
#include "tools/PackSteps.h"
#include "tools/pack/Pack.h"
#include "tools/pack/Sign.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// What a finished program left behind. exit stays at -1 when the program could not be started, and
// err then holds the reason from GLib instead of the program's own output.
struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs a program with the book code page fixed, so that the texts the
// inspect tool converts do not depend on the test machine's locale.
Result RunProgram(std::vector<std::string> args) {
    // argv holds pointers into the strings of args. The parameter is taken by value, so that
    // storage belongs to this call and outlives the child's start.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    // The argument vector must end with a null pointer, which is how the spawn call finds its end.
    argv.push_back(nullptr);
    // The variable is set in a copy of the environment, so this process keeps its own. Whatever a
    // test put there with setenv, such as XDG_CONFIG_HOME, is copied along and reaches the child.
    // g_environ_setenv takes over the array it is given, so only the returned pointer is freed.
    gchar** env = g_environ_setenv(g_get_environ(), "FOLIOQUAY_CODEPAGE", "1252", TRUE);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    Result r;
    // The call waits for the program to end and collects both output streams. Without a search
    // flag argv[0] has to be a path to the program, so callers pass full paths such as /bin/bash.
    if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status,
                     &error)) {
        // A program ended by a signal is reported the way a shell does it, as 128 plus the
        // signal's number: signal 9 gives 137. A crash thus never looks like one of the tools' own
        // exit codes 0, 1 and 2.
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The texts are taken as C strings, so output after a NUL byte would be lost. Tests that
        // compare stored bytes read the file and do not go through here.
        r.out = out;
        r.err = err;
    } else {
        r.err = error->message;
        g_clear_error(&error);
    }
    // g_free accepts a null pointer, so this also serves the case where nothing was started and no
    // output was allocated.
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return r;
}

// The tool's path goes in front of the arguments, so a test writes only what a user would type
// after the program name.
Result Pack(std::vector<std::string> args) {
    args.insert(args.begin(), PACK_TOOL);
    return RunProgram(std::move(args));
}

// For the commands that take just a book. extract needs a folder as well, so its tests call
// RunProgram themselves.
Result Inspect(const std::string& command, const std::string& book) {
    return RunProgram({INSPECT_TOOL, command, book});
}

// The value of one top-level member of the inspect tool's JSON, as text.
std::string Member(const std::string& json, const std::string& name) {
    // The line break and the two spaces of indent tie the match to the start of a top-level line.
    // A key of the same name inside an array, such as Width within SkinButtons, is therefore not
    // found by mistake.
    std::string key = "\n  \"" + name + "\": ";
    size_t at = json.find(key);
    if (at == std::string::npos)
        return "<missing>";
    at += key.size();
    // A value ends with its line. If no line break follows, find gives npos and substr takes the
    // rest of the text.
    size_t end = json.find('\n', at);
    std::string value = json.substr(at, end - at);
    // Only the comma between members is dropped; the JSON quotes and escapes stay. A line holding
    // "Title": "src", gives "src" with its quotes, which is why the expected texts carry them too.
    if (!value.empty() && value.back() == ',')
        value.pop_back();
    return value;
}

// A file that is missing gives an empty string, so a test that must know whether the file exists
// asks fs::exists as well.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Missing parent folders are made first, so tests can name nested paths directly. An existing file
// is replaced, and the temporary stream closes it before the call returns, ready for a tool to
// read.
void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Gives each test an empty folder of its own and its own place for the author's key. Nothing a
// test packs, signs or unpacks below dir_ is seen by another one.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/tools-test-XXXXXX";
        // A fatal check: without the folder, dir_ would stay empty and the later paths would point
        // elsewhere.
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // The author's key the packer makes on first use stays in the test.
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    // remove_all deletes a symbolic link itself and does not go through it, so the tests that make
    // links lose nothing outside this folder.
    void TearDown() override { fs::remove_all(dir_); }

    // A small source folder: a sub-folder, a name with a space and one with
    // a letter outside ASCII.
    fs::path Source() {
        // Four pages, a number the PageCount checks rely on. index.html gives the default start
        // page, and the empty file checks that a page without content is kept.
        fs::path src = dir_ / "src";
        Write(src / "index.html", "<h1>Start</h1>");
        Write(src / "sub" / "two words.htm", "<p>two</p>");
        Write(src / "caf\xC3\xA9.html", "<p>caf\xC3\xA9</p>");
        Write(src / "empty.txt", "");
        return src;
    }

    // Every path a test writes starts here. It is set in SetUp and removed with all its content in
    // TearDown.
    fs::path dir_;
};

// Free fonts of Debian's fonts-dejavu-core.
const char* const kSansFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// A second, different font, so that the order of the stored fonts can be checked and not just
// their number.
const char* const kSerifFont = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// File names here are relative, and WriteArt puts the files beside book.ini, from where the packer
// must find them. Flags are spelled true, yes and 1, and the toolbar list mixes names, numbers and
// a name with a picture, so one run covers each way of writing them.
const char* kFullSettings = R"([Book]
BookGuid=3F2504E0-4F89-11D3-9A0C-0305E82C3301
Title=Café guide
AuthorName=Ann Author
Description=First line\nsecond line
AuthorEmail=ann@example.org
AuthorWebsite=www.example.org
Icon=art/book.ico
DisplayMode=1
ResolutionCode=3
ScreenWidth=1280
ScreenHeight=1024
ScreenBitsPerPixel=32
Fonts=art/a.ttf;art/b.ttf
InterfaceKind=0
Maximized=false
WindowWidth=1000
WindowHeight=720
BorderStyleCode=2
ShowSystemMenu=true
ShowMaximizeButton=yes
ShowMinimizeButton=1
ToolbarVisible=true
ToolbarPosition=3
ToolbarFlat=true
ToolbarButtonWidth=40
ToolbarButtonHeight=36
ToolbarColor=0xFF00000F
ToolbarButtons=Back, 1, home:art/home.bmp, 7
DisableContextMenu=true
DisableCopy=true
DisableViewSource=true
DisablePrint=true
ContextMenuMessage=No menu here
SplashEnabled=true
SplashMode=2
SplashDuration=3
SplashImage=art/splash.png
ShowOpeningMessage=true
OpeningMessage=Welcome
StayOnTop=true
DisableScreenSaver=true
RememberLastPage=true
ShowClosingMessage=true
ClosingMessage=Goodbye
EscapeCloses=true
StartPage=/sub/two words.htm
)";

// base must be the folder that holds the settings file, as those files name their pictures and
// fonts as art/NAME.
void WriteArt(const fs::path& base) {
    Write(base / "art" / "book.ico", testsupport::MakeIco(16, 16, testsupport::Fill(16, 16, 0xFF336699)));
    // Real fonts: the packer takes in only what the reader can use.
    Write(base / "art" / "a.ttf", ReadAll(kSansFont));
    // Copies of installed fonts: if the font package is missing, ReadAll gives empty files here
    // and the packer has no font to take in.
    Write(base / "art" / "b.ttf", ReadAll(kSerifFont));
    Write(base / "art" / "home.bmp", testsupport::MakeBmp(16, 16, testsupport::Fill(16, 16, 0x00FF00)));
    Write(base / "art" / "splash.png", testsupport::MakePng(20, 10, testsupport::Fill(20, 10, 0xFFFFFFFF)));
    // At 64 by 48 the skin has room for the BrowserRect of 4, 20, 60, 44 used by the tests. The 12
    // by 8 button gives the Width and Height that the inspect tool later reports.
    Write(base / "art" / "skin.png", testsupport::MakePng(64, 48, testsupport::Fill(64, 48, 0xFF000000)));
    Write(base / "art" / "button.png", testsupport::MakePng(12, 8, testsupport::Fill(12, 8, 0xFFFF0000)));
}

TEST_F(ToolTest, PackThenInspectShowsEverySetting) {
    fs::path src = Source();
    WriteArt(dir_);
    Write(dir_ / "book.ini", kFullSettings);
    fs::path book = dir_ / "out.book";
    Result packed = Pack({src, "-o", book, "--settings", dir_ / "book.ini"});
    ASSERT_EQ(packed.exit, 0) << packed.err;
    // The temporary file beside the output must be gone after a successful run.
    EXPECT_FALSE(fs::exists(dir_ / "out.book.tmp"));

    Result info = Inspect("info", book);
    ASSERT_EQ(info.exit, 0) << info.err;
    const std::string& j = info.out;
    // Raw JSON text as Member returns it, so strings keep their quotes. ToolbarColor shows the
    // signed reading of 0xFF00000F, which is -16777201, and a button's Hint comes from its kind,
    // as the settings give none.
    const std::pair<const char*, const char*> expected[] = {
        {"IsLoaded", "true"},
        {"HeaderOffset", "0"},
        {"BookGuid", "\"3F2504E0-4F89-11D3-9A0C-0305E82C3301\""},
        {"Title", "\"Caf\xC3\xA9 guide\""},
        {"AuthorName", "\"Ann Author\""},
        {"Description", "\"First line\\nsecond line\""},
        {"AuthorEmail", "\"ann@example.org\""},
        {"AuthorWebsite", "\"www.example.org\""},
        {"HasIcon", "true"},
        {"DisplayMode", "1"},
        {"ResolutionCode", "3"},
        {"ScreenWidth", "1280"},
        {"ScreenHeight", "1024"},
        {"ScreenBitsPerPixel", "32"},
        {"FontCount", "2"},
        {"InterfaceKind", "0"},
        {"Maximized", "false"},
        {"WindowWidth", "1000"},
        {"WindowHeight", "720"},
        {"BorderStyleCode", "2"},
        {"ShowSystemMenu", "true"},
        {"ShowMaximizeButton", "true"},
        {"ShowMinimizeButton", "true"},
        {"ToolbarVisible", "true"},
        {"ToolbarPosition", "3"},
        {"ToolbarFlat", "true"},
        {"ToolbarButtonWidth", "40"},
        {"ToolbarButtonHeight", "36"},
        {"ToolbarColor", "-16777201"},
        {"ToolbarButtons", "[{\"Kind\": 0, \"Hint\": \"Back\", \"HasBitmap\": false}, "
                           "{\"Kind\": 1, \"Hint\": \"Forward\", \"HasBitmap\": false}, "
                           "{\"Kind\": 4, \"Hint\": \"Home\", \"HasBitmap\": true}, "
                           "{\"Kind\": 7, \"Hint\": \"\", \"HasBitmap\": false}]"},
        {"SkinButtons", "[]"},
        {"DisableContextMenu", "true"},
        {"DisableCopy", "true"},
        {"DisableViewSource", "true"},
        {"DisablePrint", "true"},
        {"ContextMenuMessage", "\"No menu here\""},
        {"SplashEnabled", "true"},
        {"SplashMode", "2"},
        {"SplashDuration", "3"},
        {"SplashImage", "{\"Width\": 20, \"Height\": 10}"},
        {"ShowOpeningMessage", "true"},
        {"OpeningMessage", "\"Welcome\""},
        {"StayOnTop", "true"},
        {"DisableScreenSaver", "true"},
        {"RememberLastPage", "true"},
        {"ShowClosingMessage", "true"},
        {"ClosingMessage", "\"Goodbye\""},
        {"EscapeCloses", "true"},
        {"PageCount", "4"},
        {"StartPage", "\"/sub/two words.htm\""},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(Member(j, name), value) << name;

    // Texts and page names are stored in the book's code page.
    book::TBook b(book.string());
    // One byte E9 stands for the accented letter in code page 1252. The inspect tool turned it
    // back into the two UTF-8 bytes C3 A9, which the table above expects.
    EXPECT_EQ(b.Settings().Title, "Caf\xE9 guide");
    // Pages are sorted by path, and /caf... comes before /empty.txt, so this is entry 0.
    EXPECT_EQ(b.Pages().FindEntry("/caf\xE9.html"), 0);
    EXPECT_EQ(b.Settings().FontStreams, (std::vector<std::string>{ReadAll(kSansFont), ReadAll(kSerifFont)}));

    // Sorted by path; size and CRC-32 of each inflated page.
    Result list = Inspect("list", book);
    ASSERT_EQ(list.exit, 0) << list.err;
    auto line = [](const std::string& content, const std::string& path) {
        // Eight hex digits and the closing NUL.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", pack::Crc32(content));
        return std::to_string(content.size()) + "\t" + crc + "\t" + path + "\n";
    };
    // The listed size and CRC belong to the inflated page, not the stored stream. For the empty
    // page the size is 0, and it is still listed.
    EXPECT_EQ(list.out, line("<p>caf\xC3\xA9</p>", "/caf\xC3\xA9.html") + line("", "/empty.txt") +
                            line("<h1>Start</h1>", "/index.html") + line("<p>two</p>", "/sub/two words.htm"));
    EXPECT_EQ(Inspect("check", book).exit, 0);
}

TEST_F(ToolTest, SkinnedWindowSettings) {
    fs::path src = Source();
    WriteArt(dir_);
    // A skin button is KIND:LEFT:TOP:PICTURE. The first gives its kind by name, where Close is 9.
    // The second uses the number 5, a hexadecimal Left (0x10 is 16) and a negative Top, and all
    // three forms must read back as plain numbers.
    Write(dir_ / "skin.ini", "[Book]\nInterfaceKind=1\nSkinImage=art/skin.png\nBrowserRect=4, 20, 60, 44\n"
                             "SkinButtons=Close:50:2:art/button.png; 5:0x10:-3:art/button.png\n"
                             "Reserved38=0\nReserved39=1,2,3,4,5,6,7,8\nReserved58=0\nReserved59=x\n");
    fs::path book = dir_ / "skin.book";
    Result packed = Pack({src, "-o", book, "--settings", dir_ / "skin.ini"});
    ASSERT_EQ(packed.exit, 0) << packed.err;
    Result info = Inspect("info", book);
    EXPECT_EQ(Member(info.out, "IsLoaded"), "true");
    // The pictures went through the packer and were decoded again by the reader, so their sizes
    // come from the stored bytes and not from the settings.
    EXPECT_EQ(Member(info.out, "SkinImage"), "{\"Width\": 64, \"Height\": 48}");
    EXPECT_EQ(Member(info.out, "BrowserRect"), "[4, 20, 60, 44]");
    EXPECT_EQ(Member(info.out, "SkinButtons"),
              "[{\"Kind\": 9, \"Left\": 50, \"Top\": 2, \"Width\": 12, \"Height\": 8}, "
              "{\"Kind\": 5, \"Left\": 16, \"Top\": -3, \"Width\": 12, \"Height\": 8}]");
    // Without a StartPage setting the index page is the first page.
    EXPECT_EQ(Member(info.out, "StartPage"), "\"/index.html\"");
}

// One settings file with a mistake of every kind: each is reported with its
// line, all in one run, and no book is written.
TEST_F(ToolTest, EverySettingsMistakeIsReportedWithItsLine) {
    fs::path src = Source();
    WriteArt(dir_);
    // The order of the rows matters: each becomes one line of the file, and the loop below counts
    // the line numbers along with them. Some messages stop early, where a path or a longer
    // explanation follows.
    const struct {
        const char* line;
        const char* message; // after "FILE:LINE: "
    } cases[] = {
        {"Titel=typo", "unknown key \"Titel\"; did you mean \"Title\"?"},
        {"ToolbarVisible=maybe", "ToolbarVisible: \"maybe\" is not true or false"},
        {"Maximized=300", "Maximized: \"300\" is not true or false"},
        {"ToolbarButtons=Back, Forwrd",
         "ToolbarButtons: unknown toolbar button \"Forwrd\"; did you mean \"Forward\"? "
         "(known: Back, Forward, Stop, Refresh, Home, Find, Print, About, Close, Search, Bookmarks)"},
        {"SkinButtons=Clos:1:2:art/button.png",
         "SkinButtons: unknown skin button \"Clos\"; did you mean \"Close\"?"},
        {"WindowWidth=-5", "WindowWidth: -5 is out of range (100 to 32767)"},
        {"WindowHeight=99999999999", "WindowHeight: 99999999999 is out of range (100 to 32767)"},
        {"ToolbarButtonWidth=wide", "ToolbarButtonWidth: \"wide\" is not a number"},
        {"ToolbarPosition=middle",
         "ToolbarPosition: \"middle\" is not one of 0 to 3 or top, left, right, bottom"},
        {"ToolbarColor=blue", "ToolbarColor: \"blue\" is not a colour (#RRGGBB"},
        {"Icon=art/missing.ico", "Icon: cannot open "},
        {"SplashImage=art/home.bmp", "SplashImage: "},
        {"BrowserRect=1,2,3", "BrowserRect: left, top, right, bottom are expected"},
        {"Reserved39=1,2", "Reserved39: eight byte values are expected"},
        {"Description=a \\q b", "Description: a backslash starts \\s, \\n, \\t, \\r or \\\\ only"},
        {"Title=twice", "Title: set twice (first on line "},
        {"just words", "not a setting: KEY=VALUE is expected, not \"just words\""},
        {"StartPage=nowhere.html", "StartPage: \"/nowhere.html\" is not a page of the book"},
        {"[Other]", "group [Other] is not read: settings go in [Book]"},
    };
    std::string settings = "# every kind of mistake\n[Book]\nTitle=First\n";
    for (const auto& c : cases)
        settings += std::string(c.line) + "\n";
    const fs::path ini = dir_ / "book.ini";
    Write(ini, settings);
    Result r = Pack({src, "-o", dir_ / "bad.book", "--settings", ini});
    EXPECT_EQ(r.exit, 2);
    // Must match the number of lines in front of the cases. Another line in the text above needs a
    // higher start here.
    int line = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string expected = ini.string() + ":" + std::to_string(line++) + ": " + c.message;
        // The expected text holds the file, line and start of the message together, so a right
        // message with a wrong line number fails.
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    }
    // One line per mistake and nothing besides: a mistake must not cause a second message, and the
    // packer must not stop at the first one.
    EXPECT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), std::size(cases)) << r.err;
    // Neither the book nor its temporary file may stay behind when the settings are refused.
    EXPECT_FALSE(fs::exists(dir_ / "bad.book"));
    EXPECT_FALSE(fs::exists(dir_ / "bad.book.tmp"));

    // Mistakes of the whole file.
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } files[] = {
        {"no group", "Title=x\n", "book.ini:1: Title: settings go in a [Book] group, which must come first"},
        {"another group", "[Other]\n", "book.ini:0: no [Book] group"},
        {"not UTF-8", "[Book]\nTitle=caf\xE9\n", "book.ini:2: the file is not UTF-8 text"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // The same path is written again for each case, so the file holds only the text under
        // test.
        Write(ini, f.text);
        Result bad = Pack({src, "-o", dir_ / "bad.book", "--settings", ini});
        EXPECT_EQ(bad.exit, 2);
        EXPECT_NE(bad.err.find(f.message), std::string::npos) << bad.err;
    }
    // A settings file that does not exist gives exit 2, like a mistake in one, and the message
    // must name the file.
    Result missing = Pack({src, "-o", dir_ / "bad.book", "--settings", dir_ / "none.ini"});
    EXPECT_EQ(missing.exit, 2);
    EXPECT_NE(missing.err.find("none.ini"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dir_ / "bad.book"));

    // Without -o the command line itself is wrong, which is exit 2. On the next line the command
    // is well formed but its source folder does not exist, which is exit 1.
    EXPECT_EQ(Pack({src}).exit, 2);
    EXPECT_EQ(Pack({(dir_ / "nowhere").string(), "-o", dir_ / "x.book"}).exit, 1);
}

TEST_F(ToolTest, DefaultsMakeAUsableBook) {
    fs::path src = Source();
    // In the first case Title comes from the folder's name, src. In the last one Maximized=1 means
    // no window size is stored, so the inspect tool shows WindowWidth as 0 and not the default
    // 1000.
    const struct {
        const char* name;
        // A null pointer leaves out the --settings option altogether, which is not the same as an
        // empty settings file.
        const char* settings; // nullptr: none
        std::vector<std::pair<const char*, const char*>> expected;
    } cases[] = {
        {"no settings",
         nullptr,
         {{"Title", "\"src\""},
          {"InterfaceKind", "0"},
          {"Maximized", "false"},
          {"WindowWidth", "1000"},
          {"WindowHeight", "720"},
          {"BorderStyleCode", "2"},
          {"ShowSystemMenu", "true"},
          {"ShowMaximizeButton", "true"},
          {"ShowMinimizeButton", "true"},
          {"ToolbarVisible", "true"},
          {"ToolbarPosition", "0"},
          {"ToolbarButtonWidth", "24"},
          {"ToolbarButtonHeight", "24"},
          {"ToolbarButtons", "[{\"Kind\": 0, \"Hint\": \"Back\", \"HasBitmap\": false}, "
                             "{\"Kind\": 1, \"Hint\": \"Forward\", \"HasBitmap\": false}, "
                             "{\"Kind\": 4, \"Hint\": \"Home\", \"HasBitmap\": false}, "
                             "{\"Kind\": 3, \"Hint\": \"Refresh\", \"HasBitmap\": false}, "
                             "{\"Kind\": 5, \"Hint\": \"Find\", \"HasBitmap\": false}, "
                             "{\"Kind\": 6, \"Hint\": \"Print\", \"HasBitmap\": false}, "
                             "{\"Kind\": 9, \"Hint\": \"Close\", \"HasBitmap\": false}]"},
          {"RememberLastPage", "true"},
          {"StartPage", "\"/index.html\""},
          {"CodePage", "1252"}}},
        {"keys left out keep their defaults",
         "[Book]\nTitle=Mine\nToolbarButtons=Home,Close\nStartPage=sub/two words.htm\nToolbarColor=#336699\n",
         {{"Title", "\"Mine\""},
          {"WindowWidth", "1000"},
          {"ToolbarVisible", "true"},
          {"ToolbarButtons", "[{\"Kind\": 4, \"Hint\": \"Home\", \"HasBitmap\": false}, "
                             "{\"Kind\": 9, \"Hint\": \"Close\", \"HasBitmap\": false}]"},
          {"ToolbarColor", "10053171"}, // #336699 stored as 0x00996633
          {"StartPage", "\"/sub/two words.htm\""}}},
        {"named codes",
         "[Book]\nToolbarPosition=Bottom\nBorderStyleCode=tool\nToolbarVisible=yes\nMaximized=1\n",
         {{"ToolbarPosition", "3"}, {"BorderStyleCode", "3"}, {"Maximized", "true"}, {"WindowWidth", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes to the same output, so this also packs over a book that already exists.
        std::vector<std::string> args = {src, "-o", dir_ / "plain.book"};
        if (c.settings != nullptr) {
            Write(dir_ / "book.ini", c.settings);
            args.insert(args.end(), {"--settings", dir_ / "book.ini"});
        }
        Result r = Pack(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        Result info = Inspect("info", dir_ / "plain.book");
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(Member(info.out, name), value) << name;
    }
}

// A book packed without a BookGuid keeps one identity across rebuilds, and
// two books from folders of one name (each "html" of the system's manuals)
// do not share an identity, hence neither their state nor their storage.
TEST_F(ToolTest, DerivedBookGuidTellsBooksOfOneFolderNameApart) {
    // Packs a folder and reads the identity back from the finished book. EXPECT is used because an
    // ASSERT returns without a value and cannot stand in a function that returns a string.
    auto guid = [&](const fs::path& src, const char* out) {
        Result r = Pack({src, "-o", dir_ / out});
        EXPECT_EQ(r.exit, 0) << r.err;
        return Member(Inspect("info", dir_ / out).out, "BookGuid");
    };
    // Both folders are named html and both hold an index.html, so an identity made from the
    // folder's name alone would be the same for the two.
    const fs::path first = dir_ / "one" / "html", second = dir_ / "two" / "html";
    Write(first / "index.html", "<h1>Library</h1>");
    Write(first / "library" / "os.html", "<p>os</p>");
    Write(second / "index.html", "<h1>Manual</h1>");
    Write(second / "manual-core.html", "<p>core</p>");

    const std::string a = guid(first, "a.book");
    // The output has another name than before, so the name of the book file must play no part in
    // the identity either.
    EXPECT_EQ(guid(first, "again.book"), a) << "a rebuilt book keeps its identity";
    // The new page lies in the existing sub-folder library, so the names at the top level stay as
    // they were.
    Write(first / "library" / "sys.html", "<p>sys</p>");
    EXPECT_EQ(guid(first, "edition.book"), a) << "a page added below the top level keeps it too";
    EXPECT_NE(guid(second, "b.book"), a) << "another folder of the same name";
}

// The packer stores the book in 1252 when every text fits, in UTF-8 when
// one does not (and says so), or in the code page asked for; the book
// carries its code page.
TEST_F(ToolTest, TheBookCarriesItsCodePage) {
    // Three scripts, none of which fits code page 1252. They are written as UTF-8 bytes, so that
    // the test does not depend on how this source file is read by the compiler.
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";    // 日本語
    const std::string greek = "\xCE\xBA\xCE\xB1\xCF\x86\xCE\xAD";           // καφέ
    const std::string russian = "\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0"; // книга
    // A case with exit 0 gives the code page the book must carry and the exact bytes of its title.
    // A case with exit 2 writes no book, so its codePage of 0 and empty storedTitle are not looked
    // at.
    const struct {
        const char* name;
        std::string title;
        std::string page; // below the source folder
        std::vector<std::string> options;
        int exit;
        int codePage;
        std::string message; // in the packer's error output
        std::string storedTitle;
    } cases[] = {
        {"ASCII and Latin fit 1252", "Caf\xC3\xA9", "index.html", {}, 0, 1252, "", "Caf\xE9"},
        {"Japanese goes to UTF-8",
         japanese,
         japanese + ".html",
         {},
         0,
         65001,
         "Title holds \"\xE6\x97\xA5\", which code page 1252 lacks: the book's texts are stored as UTF-8",
         japanese},
        {"a page name alone",
         "Plain",
         greek + ".html",
         {},
         0,
         65001,
         "page name /" + greek + ".html holds",
         "Plain"},
        {"asked for 1251",
         "\xD0\x9F\xD1\x80\xD0\xB8",
         russian + ".html",
         {"--codepage", "1251"},
         0,
         1251,
         "",
         "\xCF\xF0\xE8"},
        {"asked for 932",
         japanese,
         "index.html",
         {"--codepage", "932"},
         0,
         932,
         "",
         "\x93\xFA\x96\x7B\x8C\xEA"},
        {"932 lacks the accent",
         japanese + " r\xC3\xA9sum\xC3\xA9",
         "index.html",
         {"--codepage", "932"},
         2,
         0,
         ":2: Title: \"\xC3\xA9\" is not in code page 932",
         ""},
        {"1252 lacks a page name",
         "Plain",
         russian + ".html",
         {"--codepage", "1252"},
         2,
         0,
         "page name /" + russian + ".html: \"\xD0\xBA\" is not in code page 1252",
         ""},
        {"an unknown code page",
         "Plain",
         "index.html",
         {"--codepage", "4242"},
         2,
         0,
         "code page 4242 is not known",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path src = dir_ / "src";
        // The folder is emptied so that only this case's page is in it. A name left from the case
        // before could force another code page.
        fs::remove_all(src);
        Write(src / c.page, "<p>page</p>");
        Write(dir_ / "book.ini", "[Book]\nTitle=" + c.title + "\n");
        fs::path book = dir_ / "cp.book";
        // The old book must go, or the check that a refused case writes nothing would find the one
        // from an earlier case.
        fs::remove(book);
        std::vector<std::string> args = {src, "-o", book, "--settings", dir_ / "book.ini"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = Pack(args);
        ASSERT_EQ(r.exit, c.exit) << r.err;
        // No message expected means no output at all on standard error. A book that fits its code
        // page is packed silently, and only the switch to UTF-8 is announced.
        if (c.message.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The exit code was already checked, so a refused case needs only the proof that no book
        // exists.
        if (c.exit != 0) {
            EXPECT_FALSE(fs::exists(book));
            continue;
        }
        book::TBook b(book.string());
        ASSERT_TRUE(b.IsLoaded()) << b.LoadError();
        // The code page travels inside the book as text in the field Reserved3, for example
        // codepage=1252. The reader takes it from there, which the two checks compare.
        EXPECT_EQ(b.MarkedCodePage(), c.codePage);
        EXPECT_EQ(b.Settings().Reserved3, "codepage=" + std::to_string(c.codePage));
        EXPECT_EQ(b.Settings().Title, c.storedTitle);
        Result info = Inspect("info", book);
        EXPECT_EQ(Member(info.out, "CodePage"), std::to_string(c.codePage));
        // Whatever the stored bytes are, the inspect tool must give back the UTF-8 text of the
        // settings file, so this tests the way there and back.
        EXPECT_EQ(Member(info.out, "Title"), "\"" + c.title + "\"");
        // The page is found under its name in the book's own code page.
        std::string name;
        // Entries are kept as bytes of the book's code page, so a UTF-8 name has to be converted
        // before the lookup. The folder holds one page, hence entry 0.
        ASSERT_TRUE(b.TextCodePage().FromUtf8("/" + c.page, name));
        EXPECT_EQ(b.Pages().FindEntry(name), 0);
    }
}

// A UTF-8 book finds a page whatever letter case and composition the
// request has.
TEST_F(ToolTest, Utf8BookLooksNamesUpWithUnicodeCaseFolding) {
    // No page is called index.html and there are three of them, so the settings have to name the
    // start page.
    fs::path src = dir_ / "src";
    Write(src / "caf\xC3\xA9.html", "cafe");                             // café, composed
    Write(src / "\xCE\xBA\xCE\xB1\xCF\x86\xCE\xAD.html", "greek");       // καφέ
    Write(src / "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.html", "nihongo"); // 日本語
    Write(dir_ / "u.ini", "[Book]\nStartPage=/caf\xC3\xA9.html\n");
    ASSERT_EQ(Pack({src, "-o", dir_ / "u.book", "--codepage", "65001", "--settings", dir_ / "u.ini"}).exit,
              0);
    book::TBook b((dir_ / "u.book").string());
    // All rows but the last two must find a page although their bytes differ in part from the
    // stored name: other letter case, or an e followed by a combining accent instead of the single
    // letter. Folding does not drop accents, so /cafe.html stays unknown.
    const struct {
        const char* request;
        const char* page; // nullptr: not found
    } cases[] = {
        {"/caf\xC3\xA9.html", "cafe"},
        {"/CAF\xC3\x89.HTML", "cafe"},
        {"/cafe\xCC\x81.html", "cafe"},                      // decomposed
        {"/\xCE\x9A\xCE\x91\xCE\xA6\xCE\x88.html", "greek"}, // ΚΑΦΈ
        {"/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.HTML", "nihongo"},
        {"/cafe.html", nullptr},
        {"/caf\xE9.html", nullptr}, // the same name in 1252 bytes is not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::string page;
        // The result says whether the page was found. After a miss the output string must still be
        // empty, which the next line checks.
        EXPECT_EQ(b.Pages().ExtractPage(c.request, page), c.page != nullptr);
        EXPECT_EQ(page, c.page != nullptr ? c.page : "");
    }
}

TEST_F(ToolTest, ExeIsTheReaderFollowedByTheBook) {
    fs::path src = Source();
    // The script ends with exit 0, so the shell stops there and never tries to read the book's
    // bytes behind it as commands.
    const std::string stub = "#!/bin/sh\necho stub reader\nexit 0\n";
    Write(dir_ / "reader", stub);
    fs::path exe = dir_ / "guide";
    Result r = Pack({src, "-o", exe, "--exe", "--reader", dir_ / "reader"});
    ASSERT_EQ(r.exit, 0) << r.err;

    std::string bytes = ReadAll(exe);
    EXPECT_EQ(bytes.compare(0, stub.size(), stub), 0);
    // The trailer holds the length of the program in front, 34 bytes for this script, and the
    // book's magic follows right at that offset.
    EXPECT_EQ(pack::GetInt32(bytes, bytes.size() - 4), static_cast<int32_t>(stub.size()));
    EXPECT_EQ(bytes.substr(stub.size(), 6), "KVR300");
    // Write made the stub without the execute permission, so the packer has to set it on the
    // output itself.
    EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);

    Result info = Inspect("info", exe);
    EXPECT_EQ(Member(info.out, "IsLoaded"), "true");
    // The reader side finds the same offset through the trailer, without being told that a program
    // stands in front.
    EXPECT_EQ(Member(info.out, "HeaderOffset"), std::to_string(stub.size()));
    EXPECT_EQ(Member(info.out, "PageCount"), "4");
    // The single-file book still runs as the program it was copied from.
    EXPECT_EQ(RunProgram({exe}).out, "stub reader\n");

    // A reader that was asked for but does not exist is exit 1, and the message names it.
    Result missing = Pack({src, "-o", dir_ / "g2", "--exe", "--reader", dir_ / "no-reader"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.err.find("no-reader"), std::string::npos);
}

// Without --reader, --exe copies the reader beside the packer that runs (as
// /proc/self/exe names it, through links), else, for the build tree's own
// packer only, the reader built there, else the installed one: a packer
// copied or installed elsewhere never takes the build tree's reader.
TEST_F(ToolTest, ExeTakesTheReaderBesideThePacker) {
    const fs::path src = Source();
    // kit gets a packer with a reader beside it, lone gets a packer only. A search that looked in
    // the current folder or along the path of this test would treat both alike.
    const fs::path kit = dir_ / "kit";
    const fs::path lone = dir_ / "lone";
    for (const fs::path& folder : {kit, lone}) {
        fs::create_directories(folder);
        fs::copy_file(PACK_TOOL, folder / "folioquay-pack");
        fs::permissions(folder / "folioquay-pack", fs::perms::owner_all);
    }
    // A small script is enough, as the packer only has to copy it. Its text tells this reader
    // apart from the built and the installed one.
    Write(kit / "folioquay", "#!/bin/sh\necho the reader beside the packer\n");
    fs::permissions(kit / "folioquay", fs::perms::owner_all);
    fs::create_directories(dir_ / "elsewhere");
    // The link's own folder holds no reader, so the right one is found only if the packer resolves
    // the link to kit first.
    fs::create_symlink(kit / "folioquay-pack", dir_ / "elsewhere" / "folioquay-pack");
    const fs::path installed = INSTALLED_READER;
    // What the last two cases must give depends on the machine, so the test looks for both readers
    // before it fills the table.
    const bool haveInstalled = fs::is_regular_file(installed);
    const bool haveBuilt = fs::is_regular_file(READER_PROGRAM);

    const struct {
        const char* name;
        fs::path packer;
        fs::path reader; // the one it must copy; empty: none is found
    } cases[] = {
        {"a copy beside a reader", kit / "folioquay-pack", kit / "folioquay"},
        {"a link to that copy", dir_ / "elsewhere" / "folioquay-pack", kit / "folioquay"},
        {"a copy alone", lone / "folioquay-pack", haveInstalled ? installed : fs::path()},
        {"the build tree's packer", PACK_TOOL,
         haveBuilt       ? fs::path(READER_PROGRAM)
         : haveInstalled ? installed
                         : fs::path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path exe = dir_ / "guide";
        // Removed before each case, so that a case that must fail does not find the output of the
        // one before.
        fs::remove(exe);
        // Run directly and not through Pack, since the path by which the packer is started is the
        // very thing under test.
        Result r = RunProgram({c.packer, src, "-o", exe, "--exe"});
        if (c.reader.empty()) {
            EXPECT_EQ(r.exit, 1);
            // The message must list the places that were searched, in order, and name the option
            // that helps.
            EXPECT_NE(r.err.find("no reader to copy (looked for " + (lone / "folioquay").string() + ", " +
                                 installed.string() + "); give it with --reader"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(exe));
            continue;
        }
        ASSERT_EQ(r.exit, 0) << r.err;
        const fs::path expected = dir_ / "expected";
        fs::remove(expected);
        // The expected file is made by naming the reader with --reader. If the search chose the
        // same reader, the two outputs are equal byte for byte.
        ASSERT_EQ(Pack({src, "-o", expected, "--exe", "--reader", c.reader}).exit, 0);
        // Compared inside EXPECT_TRUE, so a failure does not print two whole programs.
        EXPECT_TRUE(ReadAll(exe) == ReadAll(expected));
    }
}

// A real reader is copied without its debug sections, and the closing note
// gives the sizes.
TEST_F(ToolTest, ExeCarriesTheReaderWithoutDebugSections) {
    const fs::path reader = READER_PROGRAM;
    // A build without the reader program has nothing to strip, so the test is skipped and not
    // failed.
    if (!fs::exists(reader))
        GTEST_SKIP() << "the reader is not built";
    fs::path exe = dir_ / "guide";
    Result r = Pack({Source(), "-o", exe, "--exe", "--reader", reader});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string bytes = ReadAll(exe);
    // The trailer's number is the header's offset, which equals the length of the reader as it was
    // copied. That makes it the size after the debug sections were taken out.
    const auto readerPart = static_cast<uint64_t>(pack::GetInt32(bytes, bytes.size() - 4));
    EXPECT_LT(readerPart, fs::file_size(reader));
    char note[64];
    // A megabyte here is 1e6 bytes and one decimal is shown, so 2345678 bytes would read 2.3 MB.
    std::snprintf(note, sizeof note, "(reader %.1f MB without debug sections",
                  static_cast<double>(readerPart) / 1e6);
    EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
    // What is left is still the program: it answers --version.
    Result version = RunProgram({exe, "--version"});
    EXPECT_EQ(version.exit, 0) << version.err;
    EXPECT_NE(version.out.find("folioquay"), std::string::npos) << version.out;
}

// The page names of a book with the size and bytes' CRC of each, as list
// prints them.
std::string ListLine(const std::string& content, const std::string& path) {
    // Shared by the tests below as the exact form of one line: size, tab, eight hex digits, tab,
    // path. ListLine("body{}", "/real/theme.css") begins with 6, the size of the plain content.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", pack::Crc32(content));
    return std::to_string(content.size()) + "\t" + crc + "\t" + path + "\n";
}

TEST_F(ToolTest, LinksArePackedUnderTheirOwnNamesAndHiddenFilesLeftOut) {
    fs::path src = dir_ / "src";
    Write(src / "index.html", "<p>start</p>");
    Write(src / "real" / "theme.css", "body{}");
    Write(dir_ / "outside" / "jquery.js", "var jq;");
    // create_symlink makes no parent folders, so this one has to exist first.
    fs::create_directories(src / "_static");
    // Relative to a file in the folder, absolute to one outside it, and a
    // link to a folder, as documentation packages ship them.
    fs::create_symlink("../real/theme.css", src / "_static" / "theme.css");
    // The target lies outside the source folder and is still packed, under the link's own name and
    // not the target's.
    fs::create_symlink(dir_ / "outside" / "jquery.js", src / "_static" / "jquery.js");
    // A link to a folder brings all files below it a second time, under /alias, so body{} is
    // listed three times in all.
    fs::create_symlink("real", src / "alias");
    Write(src / ".buildinfo", "build");
    Write(src / ".git" / "config", "[core]");
    Write(src / "real" / ".hidden.html", "secret");

    // Lists are in byte order of the paths, so _ (5F) stands before the small letters. In the
    // second list the names starting with a dot (2E) come before both.
    const std::string visible =
        ListLine("var jq;", "/_static/jquery.js") + ListLine("body{}", "/_static/theme.css") +
        ListLine("body{}", "/alias/theme.css") + ListLine("<p>start</p>", "/index.html") +
        ListLine("body{}", "/real/theme.css");
    // A hidden file inside a linked folder appears under both names, and a hidden folder brings
    // the files in it.
    const std::string withHidden =
        ListLine("build", "/.buildinfo") + ListLine("[core]", "/.git/config") +
        ListLine("var jq;", "/_static/jquery.js") + ListLine("body{}", "/_static/theme.css") +
        ListLine("secret", "/alias/.hidden.html") + ListLine("body{}", "/alias/theme.css") +
        ListLine("<p>start</p>", "/index.html") + ListLine("secret", "/real/.hidden.html") +
        ListLine("body{}", "/real/theme.css");
    const struct {
        std::vector<std::string> options;
        std::string list;
    } cases[] = {
        {{}, visible},
        {{"--include-hidden"}, withHidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        std::vector<std::string> args = {src, "-o", dir_ / "links.book"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = Pack(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        // Links that resolve are nothing to warn about, and neither is leaving hidden files out.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Inspect("list", dir_ / "links.book").out, c.list);
    }
    Result help = Pack({"--help"});
    EXPECT_EQ(help.exit, 0);
    for (const char* option : {"--include-hidden", "--skip-broken-links"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST_F(ToolTest, BrokenLinksAreErrorsOrSkippedWithAWarning) {
    // link is the path of the link inside the source folder and target the text stored in it,
    // which a relative link counts from its own folder. The two folder links in sub lead back to a
    // folder that contains them, so following them would never end.
    const struct {
        const char* name;
        const char* link;   // below the source folder
        const char* target; // as the link holds it
        const char* message;
    } cases[] = {
        {"dangling", "gone.html", "nowhere.html", "gone.html -> nowhere.html: broken link"},
        {"dangling in a sub-folder", "sub/gone.css", "../missing/gone.css",
         "sub/gone.css -> ../missing/gone.css"},
        {"itself", "self.html", "self.html", "self.html -> self.html: link loop"},
        {"a folder above", "sub/up", "..", "sub/up: link loop"},
        {"the folder itself", "sub/here", ".", "sub/here: link loop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path src = dir_ / "src";
        // Each case starts from a fresh folder, so its broken link is the only one.
        fs::remove_all(src);
        Write(src / "index.html", "<p>start</p>");
        Write(src / "sub" / "page.html", "<p>page</p>");
        fs::create_symlink(c.target, src / c.link);
        fs::path book = dir_ / "broken.book";
        fs::remove(book);

        // Packed twice: without the option the link stops the run with exit 1 and no book, with it
        // the same link becomes a warning and the book is written.
        Result refused = Pack({src, "-o", book});
        EXPECT_EQ(refused.exit, 1);
        // Each message begins with the link's path below the source folder, so joining it to src
        // with a slash gives the full text the packer prints.
        EXPECT_NE(refused.err.find((src / c.message).string()), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--skip-broken-links"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(book));

        Result skipped = Pack({src, "-o", book, "--skip-broken-links"});
        ASSERT_EQ(skipped.exit, 0) << skipped.err;
        EXPECT_NE(skipped.err.find("warning: skipped " + (src / c.message).string()), std::string::npos)
            << skipped.err;
        // Only the broken link is missing from the book, and both real pages are still there.
        EXPECT_EQ(Inspect("list", book).out,
                  ListLine("<p>start</p>", "/index.html") + ListLine("<p>page</p>", "/sub/page.html"));
    }
}

// What the packer cannot read, or leaves out, it names with the system's
// reason. The tests run as root, who may read anything: the cases are
// paths that fail for everyone.
TEST_F(ToolTest, UnreadableSourcesAreNamedWithTheirCause) {
    const fs::path src = dir_ / "src";
    Write(src / "index.html", "<p>start</p>");
    const fs::path book = dir_ / "causes.book";
    const fs::path dangling = dir_ / "dangling";
    fs::create_symlink(dir_ / "nowhere", dangling);
    // A single name of 300 characters is longer than the 255 bytes Linux file systems commonly
    // allow, so the system refuses it for root as well.
    const fs::path tooLong = dir_ / std::string(300, 'n');
    const fs::path aFile = src / "index.html";
    const fs::path pipe = src / "pipe.html";
    // err is compared whole and not searched, so these rows also prove that nothing else was
    // printed. A system reason follows only where a call failed: the plain file that is not a
    // folder has none.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exit;
        std::string err;
    } cases[] = {
        {"a source that is a dangling link",
         {dangling, "-o", book},
         1,
         "folioquay-pack: " + dangling.string() + " is not a folder: No such file or directory\n"},
        {"a source name too long",
         {tooLong, "-o", book},
         1,
         "folioquay-pack: " + tooLong.string() + " is not a folder: File name too long\n"},
        {"a source that is a file",
         {aFile, "-o", book},
         1,
         "folioquay-pack: " + aFile.string() + " is not a folder\n"},
        {"settings that are a folder",
         {src, "-o", book, "--settings", dir_},
         2,
         "cannot read " + dir_.string() + ": Is a directory\n"},
        {"a named pipe among the pages",
         {src, "-o", book},
         0,
         "folioquay-pack: warning: left out " + pipe.string() + ": a named pipe, not a file\n"},
    };
    // The pipe is in place for all cases, but the first four fail before the pages are taken in,
    // so only the last one mentions it. Opening a pipe without a writer would block, so the packer
    // has to notice its kind beforehand.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(book);
        const Result r = Pack(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(book), c.exit == 0);
    }
    // The book left at the end is that of the last case, and the pipe is not among its pages.
    EXPECT_EQ(Inspect("list", book).out, ListLine("<p>start</p>", "/index.html"));
}

// Pages compressed and read for links on many threads give the very bytes
// and the very warnings, in page order, of the serial packer. The large
// first page keeps one worker busy while the others go on far ahead.
TEST_F(ToolTest, ParallelPackingGivesTheSerialBytes) {
    fs::path src = dir_ / "src";
    std::string big;
    // Adds paragraphs until the page reaches 3 MiB. Each link goes to one of the 300 pages written
    // below: for i = 310 the page number is 10 and the folder 10 % 7 = 3, giving d3/page10.html.
    // All of these links therefore resolve.
    for (int i = 0; big.size() < (size_t{3} << 20); ++i)
        big += "<p>paragraph <a href=\"d" + std::to_string(i % 300 % 7) + "/page" + std::to_string(i % 300) +
               ".html\">" + std::to_string(i * 7919 % 100003) + "</a></p>\n";
    // The one broken link stands at the very end, so its warning is ready only after the whole
    // page has been read and must still be printed first.
    Write(src / "big.html", big + "<a href=\"gone.html\">gone</a>");
    Write(src / "empty.html", "");
    Write(src / "index.html", "<a href=\"big.html\">big</a>");
    // Page i links to page i + 7, which lies in the same folder because both leave the same rest
    // by 7. Pages 293 to 299 point past the end and give 7 broken links. Every fifth page also
    // names a missing picture, 60 in all. The filler gives pages of many lengths, up to 4999
    // bytes.
    for (int i = 0; i < 300; ++i)
        Write(src / ("d" + std::to_string(i % 7)) / ("page" + std::to_string(i) + ".html"),
              "<a href=\"page" + std::to_string(i + 7) + ".html\">next</a>" +
                  (i % 5 == 0 ? "<img src=\"missing" + std::to_string(i) + ".png\">" : "") +
                  std::string(static_cast<size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26)) +
                  std::to_string(i));
    const std::string serial = (dir_ / "serial.book").string();
    // One job is the reference that the parallel runs are held against.
    const Result serialRun = Pack({src, "-o", serial, "--jobs", "1"});
    ASSERT_EQ(serialRun.exit, 0) << serialRun.err;
    // The big page's last link, the links past the last pages and the
    // missing pictures, then their sum.
    EXPECT_EQ(std::count(serialRun.err.begin(), serialRun.err.end(), '\n'), 1 + 7 + 60 + 1) << serialRun.err;
    // From two workers up to far more than most machines have cores, as the result must not depend
    // on the number.
    for (const char* jobs : {"2", "8", "64"}) {
        SCOPED_TRACE(jobs);
        const fs::path parallel = dir_ / "parallel.book";
        Result r = Pack({src, "-o", parallel, "--jobs", jobs});
        ASSERT_EQ(r.exit, 0) << r.err;
        // Not a terminal: no progress line.
        EXPECT_EQ(r.err.find('\r'), std::string::npos);
        // The whole text is compared, so warnings from different workers must come out in page
        // order and not in the order they were found.
        EXPECT_EQ(r.err, serialRun.err);
        EXPECT_TRUE(ReadAll(parallel) == ReadAll(serial));
    }
    // 300 numbered pages and big.html, empty.html and index.html.
    EXPECT_EQ(Inspect("check", serial).out, "ok: 303 pages, 0 fonts\n");
}

// A book unpacked and packed again is the same book, byte for byte: the
// sample book, a book of every setting, a skinned one, books in UTF-8 and
// in a double-byte code page, one with hidden pages.
TEST_F(ToolTest, ExtractThenPackGivesTheSameBook) {
    WriteArt(dir_);
    Write(dir_ / "full.ini", kFullSettings);
    // Reserved58=7 leaves out Reserved59, SplashMode=click leaves out the duration, and
    // ResolutionCode=6 stores no screen size. Extract must write a settings file that brings back
    // the same choice of fields, not only the same values.
    Write(dir_ / "skin.ini", "[Book]\nInterfaceKind=1\nSkinImage=art/skin.png\nBrowserRect=4, 20, 60, 44\n"
                             "SkinButtons=Close:50:2:art/button.png; 5:0x10:-3:art/button.png\n"
                             "Reserved38=0\nReserved39=1,2,3,4,5,6,7,8\nReserved58=7\nReserved53=9\n"
                             "DisplayMode=1\nResolutionCode=6\nSplashEnabled=true\nSplashMode=click\n"
                             "SplashImage=art/splash.png\n");
    Write(dir_ / "utf8.ini",
          "[Book]\nStartPage=/\xE6\x97\xA5\xE6\x9C\xAC/"
          "index.html\nTitle=\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xCE\xBA\xCE\xB1\xCF\x86\xCE\xAD "
          "r\xC3\xA9sum\xC3\xA9\nDescription=two\\nlines with \\ttab and \\\\ and \\send \\s\n"
          "ShowClosingMessage=true\nClosingMessage=\xCE\xB1\xCE\xBD\xCF\x84\xCE\xAF\xCE\xBF\n");
    // The code page is asked for inside the settings file here and not with --codepage, and it
    // must come back from the extracted file in the same way.
    Write(dir_ / "sjis.ini", "[Book]\nCodePage=932\nTitle=\xE6\x97\xA5\xE6\x9C\xAC\nStartPage=/"
                             "\xE6\x97\xA5\xE6\x9C\xAC/index.html\n");
    const fs::path src = Source();
    const fs::path japanese = dir_ / "japanese";
    Write(japanese / "\xE6\x97\xA5\xE6\x9C\xAC" / "index.html", "<p>ja</p>");
    // Read byte by byte, the second half of this character looks like a backslash, so names have
    // to be handled as whole characters when they are turned into file names and back.
    Write(japanese / "\xE3\x82\xBD.html", "<p>so</p>"); // a trail byte of 5C in Shift-JIS
    Write(japanese / ".hidden" / "x.html", "<p>hidden</p>");

    // An empty source stands for the ready-made sample book, which is not packed here first.
    const struct {
        const char* name;
        fs::path source;
        std::vector<std::string> options;
    } cases[] = {
        {"sample book", "", {}},
        {"every setting", src, {"--settings", (dir_ / "full.ini").string()}},
        {"skinned", src, {"--settings", (dir_ / "skin.ini").string()}},
        {"UTF-8", japanese, {"--settings", (dir_ / "utf8.ini").string(), "--include-hidden"}},
        {"Shift-JIS", japanese, {"--settings", (dir_ / "sjis.ini").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path original = dir_ / "original.book";
        // Packed again with the key it was signed with.
        if (c.source.empty()) {
            original = SAMPLE_BOOK;
            // Signatures are part of the bytes, so the sample can only come back identical when
            // its own key signs it. The child process gets the variable through the copied
            // environment.
            setenv("FOLIOQUAY_AUTHOR_KEY", SAMPLE_AUTHOR_KEY, 1);
        } else {
            // The other books use the key in the test's own configuration folder, for the first
            // packing and the second.
            unsetenv("FOLIOQUAY_AUTHOR_KEY");
            std::vector<std::string> args = {c.source, "-o", original};
            args.insert(args.end(), c.options.begin(), c.options.end());
            Result packed = Pack(args);
            ASSERT_EQ(packed.exit, 0) << packed.err;
        }
        const fs::path out = dir_ / "unpacked";
        // extract refuses a folder that already holds something, so the result of the case before
        // has to go.
        fs::remove_all(out);
        Result extracted = RunProgram({INSPECT_TOOL, "extract", original, out});
        ASSERT_EQ(extracted.exit, 0) << extracted.err;
        const std::string ini = ReadAll(out / "book.ini");
        std::vector<std::string> again = {out / "pages", "-o", dir_ / "again.book", "--settings",
                                          out / "book.ini"};
        // The extracted settings file mentions the option when the book holds hidden pages.
        // Without it the second packing would leave them out and the bytes would differ.
        if (ini.find("--include-hidden") != std::string::npos)
            again.push_back("--include-hidden");
        Result repacked = Pack(again);
        ASSERT_EQ(repacked.exit, 0) << repacked.err << ini;
        // On a failure the settings file is printed and not the two books, as it shows which field
        // was lost.
        EXPECT_TRUE(ReadAll(dir_ / "again.book") == ReadAll(original)) << ini;
        // Follows from equal bytes when all is well. When they differ, these two checks tell
        // whether a setting or a page is the cause.
        EXPECT_EQ(Inspect("info", dir_ / "again.book").out, Inspect("info", original).out);
        EXPECT_EQ(Inspect("list", dir_ / "again.book").out, Inspect("list", original).out);
    }
    // The variable belongs to the whole process and would otherwise sign the books of tests that
    // run later.
    unsetenv("FOLIOQUAY_AUTHOR_KEY");
}

TEST_F(ToolTest, ExtractNeverWritesOutsideItsFolder) {
    // Built with the library and not the packer, since these names could not come from files in a
    // real folder.
    pack::BookSpec fixture;
    // The good pages stand among the refused ones, so the test also shows that a bad name does not
    // stop the rest. The NUL name needs its length of 10, or the string would end at the fourth
    // character.
    fixture.Pages = {{"/ok.html", "ok"},
                     {"/../evil.html", "evil"},
                     {"/sub/../../evil2.html", "evil"},
                     {"//etc/evil3", "evil"},
                     {"/a/./b.html", "dot"},
                     {"/folder/", "slash"},
                     {std::string("/nul\0.html", 10), "nul"},
                     {"ok.html", "no slash"},
                     {"/ok.html", "again"},
                     {"/x", "a page"},
                     {"/x/y", "below a page"},
                     {"/" + std::string(300, 'n') + ".html", "too long"},
                     {"/sub/fine.html", "fine"}};
    const fs::path book = dir_ / "hostile.book";
    Write(book, pack::BuildContainer(fixture));
    const fs::path out = dir_ / "out" / "inner";
    Result r = RunProgram({INSPECT_TOOL, "extract", book, out});
    // Exit 1 means that some pages were left out while the others were written.
    EXPECT_EQ(r.exit, 1) << r.err;
    // Each row looks for the name and for the reason separately in the whole output. A NUL byte in
    // a name is shown as \x00, so the message stays readable.
    const struct {
        const char* name;
        const char* why;
    } refused[] = {
        {"/../evil.html", "a \"..\" folder"},
        {"/sub/../../evil2.html", "a \"..\" folder"},
        {"//etc/evil3", "an empty folder name"},
        {"/a/./b.html", "a \".\" folder"},
        {"/folder/", "ends with \"/\""},
        {"/nul\\x00.html", "a NUL byte"},
        {"page ok.html", "does not begin with \"/\""},
        {"/ok.html is not written", "an earlier page has the same name"},
        {"/x/y is not written", "the folder x is a file"},
        {"nnnn.html is not written", "File name too long"},
    };
    for (const auto& f : refused) {
        SCOPED_TRACE(f.name);
        EXPECT_NE(r.err.find(f.name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(f.why), std::string::npos) << r.err;
    }
    // Two pages are called /ok.html, and the first one wins: the file must hold ok and not again.
    EXPECT_EQ(ReadAll(out / "pages" / "ok.html"), "ok");
    EXPECT_EQ(ReadAll(out / "pages" / "sub" / "fine.html"), "fine");
    // /x became a file, so /x/y, which needs a folder of that name, cannot be written and must not
    // replace it.
    EXPECT_EQ(ReadAll(out / "pages" / "x"), "a page");
    EXPECT_NE(ReadAll(out / "book.ini").find("[Book]"), std::string::npos);
    // The places where the names would lead if their parts were simply joined to the folder: from
    // out/pages, /../evil.html would be out/evil.html.
    for (const fs::path& p : {dir_ / "evil.html", dir_ / "out" / "evil.html", dir_ / "out" / "evil2.html",
                              fs::path("/etc/evil3"), out / "evil.html"})
        EXPECT_FALSE(fs::exists(p)) << p;

    // A folder that already holds something is refused.
    Result again = RunProgram({INSPECT_TOOL, "extract", book, out});
    // The first run left files in the folder. Exit 2 tells this refusal apart from the exit 1 of a
    // run that skipped some pages.
    EXPECT_EQ(again.exit, 2);
    EXPECT_NE(again.err.find("is not an empty folder"), std::string::npos) << again.err;
}

// A folder with a reference of every kind, good and broken: the inspect
// tool lists the broken ones and the unreached pages, the packer warns of
// them (or refuses with --strict), both resolving as the page server does.
TEST_F(ToolTest, LinkCheckFindsEveryKindOfBrokenReference) {
    const fs::path src = dir_ / "src";
    // Most references here are good and must not be reported: escaped and raw spaces, percent and
    // entity forms of one accented letter, other letter case, a plus sign that stays a plus.
    // Addresses with a scheme or host, bare fragments and anything in an HTML comment are not
    // looked up at all.
    Write(src / "index.html", R"html(<!DOCTYPE html>
<html><head>
<link rel="stylesheet" href="style/main.css">
<style>@import "style/missing-import.css"; body { background: url('img/bg.png') }</style>
<meta http-equiv="refresh" content="5; url=sub/next.html">
<script src="js/app.js"></script>
</head>
<body style="background-image: url(img/inline-missing.png)">
<a href="sub/page%20two.html#top">escaped space</a> <a href="sub/page two.html">raw space</a>
<a href="missing.html">broken</a>
<a href="https://example.org/x.html">external</a> <a href="mailto:ann@example.org">mail</a>
<a href="#frag">fragment</a> <a href="javascript:void(0)">script</a> <a href="//cdn.example/x.js">host</a>
<img src="img/a.png" srcset="img/a-2x.png 2x, img/missing-3x.png 3x"><img src="data:image/png;base64,AAAA">
<a href="caf%C3%A9.html">escaped UTF-8</a> <a href="caf&#233;.html">raw UTF-8</a>
<a href="a+b.html">plus</a> <a href="100%25.html">percent</a> <a href="/ABSOLUTE.HTML">letter case</a>
<a href="../../escape.html">above the root</a> <iframe src="frame.html"></iframe>
<video poster="img/poster-missing.png"><source src="media/clip.webm"></video>
<object data="obj/missing.svg"></object> <a href="sub/?q=1">folder</a>
<a href="docs">folder's index</a> <a href="old/">folder's .htm index</a>
<!-- <a href="commented.html"> -->
</body></html>)html");
    // References in a style sheet count from the sheet's own folder, so ../img/a.png means
    // /img/a.png. A url inside a CSS comment or a quoted string is no reference, and one with
    // spaces inside the brackets is.
    Write(src / "style" / "main.css", "@import url(\"base.css\");\n.x { background: url(../img/a.png) }\n"
                                      "/* url(commented-out.png) */ .y { content: \"url(not-a-link)\" }\n"
                                      ".z { background: url( missing-in-css.png ) }\n");
    Write(src / "style" / "base.css", "body {}");
    // Each of these is the target of a good reference above, apart from orphan.html, to which
    // nothing links. docs and old hold an index page, so a link to the folder finds it.
    for (const char* page : {"img/a.png", "img/a-2x.png", "img/bg.png", "sub/next.html", "caf\xC3\xA9.html",
                             "a+b.html", "100%.html", "absolute.html", "frame.html", "media/clip.webm",
                             "js/app.js", "orphan.html", "docs/index.html", "old/index.htm"})
        Write(src / page, "x");
    Write(src / "sub" / "page two.html",
          "<a href=\"../index.html\">back</a><a href=\"../nowhere/\">gone</a>");

    // Page, tab, then the reference as it stands in the page and not as resolved. sub/?q=1 is here
    // because sub has no index page, while docs and old/ have one.
    const std::vector<std::string> broken = {
        "/index.html\tstyle/missing-import.css",
        "/index.html\timg/inline-missing.png",
        "/index.html\tmissing.html",
        "/index.html\timg/missing-3x.png",
        "/index.html\t../../escape.html",
        "/index.html\timg/poster-missing.png",
        "/index.html\tobj/missing.svg",
        "/index.html\tsub/?q=1",
        "/style/main.css\tmissing-in-css.png",
        "/sub/page two.html\t../nowhere/",
    };
    const fs::path book = dir_ / "links.book";
    // With --verbose the packer prints one line for each reference; the run further down without
    // it groups them by missing file. Broken references alone do not stop the packing, so the exit
    // code is 0.
    Result packed = Pack({src, "-o", book, "--verbose"});
    ASSERT_EQ(packed.exit, 0) << packed.err;
    for (const std::string& line : broken) {
        // Splits the shared list into page and reference, so that the packer's warnings and the
        // inspect tool's lines are checked against the same ten facts.
        const size_t tab = line.find('\t');
        const std::string warning = "warning: " + line.substr(0, tab) + " refers to " + line.substr(tab + 1) +
                                    ", which the book does not hold";
        EXPECT_NE(packed.err.find(warning), std::string::npos) << warning << "\n" << packed.err;
    }
    // Each reference, then the sum.
    EXPECT_EQ(static_cast<size_t>(std::count(packed.err.begin(), packed.err.end(), '\n')), broken.size() + 1)
        << packed.err;
    EXPECT_NE(packed.err.find("warning: 10 references to 10 files the book does not hold\n"),
              std::string::npos)
        << packed.err;

    Result links = Inspect("links", book);
    // Broken references give exit 1 here, although the same book was packed with exit 0.
    EXPECT_EQ(links.exit, 1);
    std::vector<std::string> lines;
    std::istringstream out(links.out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    std::vector<std::string> expected = broken;
    // Pages that cannot be reached from the start page are listed in the same output with their
    // own first word.
    expected.push_back("unreached\t/orphan.html");
    // Both sides are sorted, so only the set of lines is checked and not their order.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << links.out;

    Result grouped = Pack({src, "-o", dir_ / "grouped.book"});
    EXPECT_NE(grouped.err.find("warning: /missing.html is not in the book: 1 reference, from /index.html\n"),
              std::string::npos)
        << grouped.err;
    EXPECT_NE(grouped.err.find("(--verbose lists each)"), std::string::npos) << grouped.err;

    // --strict turns the warnings into a refusal: exit 1 and no file, though the folder is the
    // same.
    Result strict = Pack({src, "-o", dir_ / "strict.book", "--strict"});
    EXPECT_EQ(strict.exit, 1);
    EXPECT_NE(strict.err.find("10 broken references (--strict): no book written"), std::string::npos)
        << strict.err;
    EXPECT_FALSE(fs::exists(dir_ / "strict.book"));
    // Without the check nothing is printed, even for this folder full of broken references.
    Result unchecked = Pack({src, "-o", dir_ / "unchecked.book", "--no-link-check"});
    EXPECT_EQ(unchecked.exit, 0);
    EXPECT_EQ(unchecked.err, "");

    // Mended, the book is sound: exit 0, only the unreached page is listed.
    pack::BookSpec sound;
    // Every page is reached: the index links to b.html, and /A.PNG finds /a.png because letter
    // case does not count. So neither a broken nor an unreached line appears.
    sound.Pages = {
        {"/index.html", "<a href=\"b.html\">b</a>"}, {"/b.html", "<img src=\"/A.PNG\">"}, {"/a.png", ""}};
    Write(dir_ / "sound.book", pack::BuildContainer(sound));
    Result good = Inspect("links", dir_ / "sound.book");
    EXPECT_EQ(good.exit, 0);
    EXPECT_EQ(good.out, "");
}

// The packer's steps called in-process make the program's book, byte for
// byte, and each can be looked at on the way.
TEST_F(ToolTest, PackStepsInProcessMakeTheProgramsBook) {
    const fs::path src = Source();
    tools::PackRequest request;
    request.Source = src;
    request.Output = dir_ / "steps.book";
    std::vector<std::string> notes;
    // Collects each message the steps would print. The list has to stay empty, as the same folder
    // packs without a warning.
    const tools::PackNote note = [&notes](const std::string& line) { notes.push_back(line); };
    // The steps build on each other: the plan is made first, its texts are stored in a code page,
    // then the book is written, checked and published. Each works on what the one before left in
    // plan or in the temporary file.
    tools::PackPlan plan = tools::PlanBook(request, note);
    EXPECT_EQ(plan.Settings.StartPage, "/index.html");
    EXPECT_EQ(plan.Names.size(), 4u);
    // No code page is asked for, so the step chooses one: all texts of this folder fit 1252.
    tools::StoreTexts(plan, std::nullopt, note);
    EXPECT_EQ(plan.CodePage, 1252);
    const fs::path temp = dir_ / "steps.book.tmp";
    tools::PackOptions options;
    options.Jobs = 3;
    // The file lies below XDG_CONFIG_HOME, which SetUp points into the test folder. The program
    // run below uses the same key file, without which the signatures and so the bytes would
    // differ.
    options.AuthorKey = pack::DefaultAuthorKeyFile();
    tools::WriteBook(plan, temp, {}, options);
    // The written file is opened by the reader and compared with the plan while it still has its
    // temporary name. An empty result means nothing was found, and only then does it go to its
    // final place.
    EXPECT_TRUE(tools::CheckWritten(book::TBook(temp.string()), plan, note).empty());
    tools::PublishBook(temp, request);
    EXPECT_TRUE(notes.empty());

    ASSERT_EQ(Pack({src, "-o", dir_ / "program.book"}).exit, 0);
    // Three jobs here and the program's own default there: the bytes must not depend on how many
    // were used.
    EXPECT_TRUE(ReadAll(dir_ / "steps.book") == ReadAll(dir_ / "program.book"));
}

// The packer signs every book with the author's key, made on first use in
// the author's configuration folder and readable by the author alone; the
// reader keys the book's storage on that key wherever the book lies, and
// another author's book under the same GUID gets a key of its own.
TEST_F(ToolTest, BooksAreSignedWithTheAuthorsKey) {
    const fs::path src = Source();
    const fs::path keyFile = dir_ / "config" / "Tessan" / "Folioquay" / "author-ed25519.key";
    // The key must not exist yet, or the test would not show that the first packing makes it.
    ASSERT_FALSE(fs::exists(keyFile));
    ASSERT_EQ(Pack({src, "-o", dir_ / "first.book"}).exit, 0);
    ASSERT_TRUE(fs::exists(keyFile));
    // The mask takes all permission bits, so the check fails when group or others have any right,
    // not only when the owner lacks one.
    EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string key = ReadAll(keyFile);
    ASSERT_EQ(Pack({src, "-o", dir_ / "second.book"}).exit, 0);
    // The second packing must use the existing key and not write a new one: with a changed key the
    // author's earlier books would no longer share their storage with later ones.
    EXPECT_EQ(ReadAll(keyFile), key);

    const book::TBook first((dir_ / "first.book").string()), second((dir_ / "second.book").string());
    ASSERT_TRUE(first.Signed());
    // The two books lie at different paths, so the key cannot contain the path.
    EXPECT_EQ(first.StorageKey(), second.StorageKey());
    EXPECT_NE(first.StorageKey().find(first.Settings().BookGuid + "~ed25519:"), std::string::npos);

    // Another configuration folder has no key yet, so the packer makes a second one and acts as
    // another author.
    setenv("XDG_CONFIG_HOME", (dir_ / "other-author").c_str(), 1);
    ASSERT_EQ(Pack({src, "-o", dir_ / "other.book"}).exit, 0);
    const book::TBook other((dir_ / "other.book").string());
    EXPECT_TRUE(other.Signed());
    // Same source folder, hence the same derived GUID. The difference on the next line can
    // therefore only come from the signing key.
    EXPECT_EQ(other.Settings().BookGuid, first.Settings().BookGuid);
    EXPECT_NE(other.StorageKey(), first.StorageKey());
}

// What the reader would refuse to open is found by the packer, named by
// its setting and line, and never left on disk; what the reader opens but
// a reader cannot use is a warning.
TEST_F(ToolTest, BooksTheReaderWouldRefuseAreNeverWritten) {
    const fs::path src = Source();
    WriteArt(dir_);
    Write(dir_ / "art" / "notes.txt", "not a font at all");
    // The eight signature bytes are right and only the rest is garbage. A check of the first bytes
    // would let this file pass, so the packer must really decode it.
    Write(dir_ / "art" / "broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage after the signature");
    // Two pages and no index.html, so there is no page the packer could take as the first without
    // being told.
    const fs::path twoPages = dir_ / "two";
    Write(twoPages / "broken.html", "<p>b</p>");
    Write(twoPages / "later.html", "<p>l</p>");
    const std::string skin = "InterfaceKind=1\nSkinImage=art/skin.png\nBrowserRect=0, 0, 64, 40\n";
    // In the last row the 12 by 8 Home button at 10,10 ends at 22,18, inside the 64 by 40 page
    // area, and is warned about. Close at 50,42 begins below the area's lower edge at 40 and is
    // not. A warning still gives exit 0 and a book.
    const struct {
        const char* name;
        fs::path source;
        std::string settings; // after "[Book]\n"
        int exit;
        std::string message; // a line of standard error
    } cases[] = {
        {"a splash without its picture", src, "SplashEnabled=true\n", 2,
         "book.ini:2: SplashEnabled: the book shows a SplashImage, but no SplashImage setting names its "
         "picture"},
        {"a skin without its picture", src, "InterfaceKind=1\n", 2,
         "book.ini:2: InterfaceKind: the book shows a SkinImage, but no SkinImage setting names its picture"},
        {"a font that is no font", src, "Fonts=art/a.ttf;art/notes.txt\n", 2,
         "book.ini:2: Fonts: " + (dir_ / "art" / "notes.txt").string() +
             " is not a font file (TrueType, OpenType or Type 1)"},
        {"a picture that does not decode", src, "SplashEnabled=true\nSplashImage=art/broken.png\n", 2,
         "book.ini:3: SplashImage: " + (dir_ / "art" / "broken.png").string() +
             ": the reader cannot show this picture: "},
        {"no start page among several", twoPages, "Title=Two\n", 2,
         "book.ini: StartPage: the book has no /index.html; name its first page with StartPage=/PAGE.html"},
        {"a skin button under the page", src,
         skin + "SkinButtons=Home:10:10:art/button.png;Close:50:42:art/button.png\n", 0,
         "folioquay-pack: warning: book.ini:5: SkinButtons: button 1 (Home at 10,10) lies wholly under "
         "BrowserRect "
         "(0, 0, 64, 40): the page covers it and it cannot be clicked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(dir_ / "book.ini", "[Book]\n" + c.settings);
        const fs::path book = dir_ / "out.book";
        fs::remove(book);
        const Result r = Pack({c.source, "-o", book, "--settings", dir_ / "book.ini"});
        EXPECT_EQ(r.exit, c.exit) << r.err;
        // The path of the test folder differs on each run. It is cut from the name of the settings
        // file, so the table can hold fixed messages.
        const std::string err =
            std::regex_replace(r.err, std::regex(dir_.string() + "/book.ini"), "book.ini");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Exit 0 and an existing book go together: a refused case must leave neither the book nor,
        // as the next line checks, a temporary file.
        EXPECT_EQ(fs::exists(book), c.exit == 0);
        EXPECT_FALSE(fs::exists(dir_ / "out.book.tmp"));
    }
    // One page alone is the start page.
    const fs::path one = dir_ / "one";
    // The same situation as the two-page case above but with a single page, where there is no
    // doubt which one comes first.
    Write(one / "only.html", "<p>o</p>");
    ASSERT_EQ(Pack({one, "-o", dir_ / "one.book"}).exit, 0);
    EXPECT_EQ(Member(Inspect("info", dir_ / "one.book").out, "StartPage"), "\"/only.html\"");
}

// Documentation folders: hundreds of references into one file that is
// missing (kept compressed beside its name), and links a browser never
// fetches.
TEST_F(ToolTest, BrokenLinksAreGroupedByWhatTheyMiss) {
    const fs::path src = dir_ / "src";
    // The first two links are of kinds that a browser does not load, so their missing targets must
    // not be reported. The icon is loaded and counts.
    std::string index =
        "<link rev=\"made\" href=\"docs-list@example.org\"><link rel=\"next\" href=\"gone.html\">"
        "<link rel=\"icon\" href=\"icon.png\">";
    // Forty references that differ only in the fragment. They all miss one file, so they belong in
    // one warning.
    for (int i = 0; i < 40; ++i)
        index += "<a href=\"whatsnew/changelog.html#v" + std::to_string(i) + "\">v</a>";
    Write(src / "index.html", index);
    // Five more pages miss the same file, which makes 40 + 5 = 45 references from six pages. The
    // warning names three pages and counts the other three.
    for (int i = 0; i < 5; ++i)
        Write(src / ("p" + std::to_string(i) + ".html"), "<a href=\"whatsnew/changelog.html#x\">x</a>");
    // A gzip file of "<p>changes</p>".
    Write(src / "whatsnew" / "changelog.html.gz",
          std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x29\xb0\x4b\xce\x48\xcc\x4b\x4f\x2d"
                      "\xb6\xd1\x2f\xb0\x03\x00\x17\xf2\xe3\x5d\x0e\x00\x00\x00",
                      34));

    Result packed = Pack({src, "-o", dir_ / "a.book"});
    ASSERT_EQ(packed.exit, 0) << packed.err;
    // The file missed most often comes first, and the sum is 45 + 1 = 46 references to 2 files.
    // The hint about --gunzip appears only for the file that has a .gz beside it.
    const std::vector<std::string> lines = {
        "folioquay-pack: warning: /whatsnew/changelog.html is not in the book: 45 references, from "
        "/index.html, "
        "/p0.html, /p1.html and 3 more pages; changelog.html.gz is beside it in the source folder (--gunzip "
        "stores it decompressed)",
        "folioquay-pack: warning: /icon.png is not in the book: 1 reference, from /index.html",
        "folioquay-pack: warning: 46 references to 2 files the book does not hold (--verbose lists each)",
    };
    std::string expected;
    for (const std::string& line : lines)
        expected += line + "\n";
    // Compared whole, so any further warning, for instance about gone.html, fails the test.
    EXPECT_EQ(packed.err, expected);

    // With --gunzip the file is stored under its name without .gz, so all 45 references resolve
    // and only the icon's warning is left. The sum uses the singular for one.
    Result gunzipped = Pack({src, "-o", dir_ / "b.book", "--gunzip"});
    ASSERT_EQ(gunzipped.exit, 0) << gunzipped.err;
    EXPECT_EQ(gunzipped.err, lines[1] +
                                 "\nfolioquay-pack: warning: 1 reference to 1 file the book does not hold "
                                 "(--verbose lists each)\n");
    book::TBook b((dir_ / "b.book").string());
    std::string page;
    ASSERT_TRUE(b.Pages().ExtractPage("/whatsnew/changelog.html", page));
    // The page comes back as plain text, so the gzip layer was removed before the book's own
    // compression was added.
    EXPECT_EQ(page, "<p>changes</p>");
}

TEST_F(ToolTest, CheckAndListReportDamage) {
    pack::BookSpec sound;
    sound.Pages = {{"/a.html", "alpha"}, {"/b.html", "beta"}};

    pack::BookSpec damaged = sound;
    // Two kinds of damage: this stream begins correctly and breaks off after 12 bytes, while the
    // next page holds bytes that were never a stream. Both must be found by inflating, as the
    // directory entries themselves are in order.
    damaged.Pages.push_back(
        {"/cut.html", pack::Payload::Raw(pack::Deflate(std::string(5000, 'x')).substr(0, 12))});
    damaged.Pages.push_back({"/junk.html", pack::Payload::Raw("not zlib at all")});

    pack::BookSpec badFont = sound;
    // The pages stay intact and a good font follows the bad one, so the check must report exactly
    // one damaged part.
    badFont.FontStreams = {pack::Payload::Raw("garbage"), "good font"};

    pack::BookSpec badMagic = sound;
    badMagic.Magic = "KVR299";

    // Exit 0 is a whole book, 1 a book that loads with damaged parts, and 2 one that does not load
    // at all.
    const struct {
        const char* name;
        std::string bytes;
        int exit;
        std::vector<std::string> lines; // each must be in the check output
    } cases[] = {
        {"sound", pack::BuildContainer(sound), 0, {"ok: 2 pages"}},
        {"damaged pages", pack::BuildContainer(damaged), 1, {"page /cut.html: ", "page /junk.html: "}},
        {"damaged font", pack::BuildContainer(badFont), 1, {"font: "}},
        {"bad magic", pack::BuildContainer(badMagic), 2, {"not loadable: "}},
        {"too short", "abc", 2, {"not loadable: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path book = dir_ / "case.book";
        Write(book, c.bytes);
        Result check = Inspect("check", book);
        EXPECT_EQ(check.exit, c.exit) << check.out << check.err;
        for (const auto& l : c.lines)
            EXPECT_NE(check.out.find(l), std::string::npos) << check.out;
        size_t lines = static_cast<size_t>(std::count(check.out.begin(), check.out.end(), '\n'));
        // With damage there is one line for each damaged part and no ok line. In the other cases
        // the output is a single line, either ok or the reason the book does not load.
        EXPECT_EQ(lines, c.exit == 1 ? c.lines.size() : 1u) << check.out;
    }

    // A book that does not load still says where its trailer puts the
    // header, and why it stopped there.
    fs::path stubbed = dir_ / "stubbed.book";
    // 77 bytes in front give the header an offset other than 0, so the value shown below must come
    // from the trailer and is no default.
    Write(stubbed, pack::BuildContainer(badMagic, std::string(77, 'x')));
    Result info = Inspect("info", stubbed);
    EXPECT_EQ(Member(info.out, "IsLoaded"), "false") << info.out;
    EXPECT_EQ(Member(info.out, "HeaderOffset"), "77") << info.out;
    EXPECT_NE(Member(info.out, "LoadError").find("magic"), std::string::npos) << info.out;

    fs::path book = dir_ / "damaged.book";
    Write(book, pack::BuildContainer(damaged));
    Result list = Inspect("list", book);
    // list goes on past damaged pages and still ends with 0: it marks them in place of size and
    // CRC, and judging the book is left to check.
    EXPECT_EQ(list.exit, 0);
    // The good page alpha has 5 bytes, so its line must still be there.
    EXPECT_NE(list.out.find("5\t"), std::string::npos);
    EXPECT_NE(list.out.find("-\tdamaged\t/cut.html\n-\tdamaged\t/junk.html\n"), std::string::npos)
        << list.out;

    Result missing = Inspect("check", (dir_ / "no-such.book").string());
    // A missing file is reported on standard error, while check writes its findings about a book
    // to standard output.
    EXPECT_EQ(missing.exit, 2);
    EXPECT_NE(missing.err.find("no-such.book"), std::string::npos);
    EXPECT_EQ(Inspect("info", (dir_ / "no-such.book").string()).exit, 2);
    // extract needs a folder to write into.
    EXPECT_EQ(Inspect("extract", book).exit, 2);
}

TEST_F(ToolTest, ListWritesControlBytesOfNamesEscaped) {
    // A name can hold any byte; on a terminal none may act or forge a line.
    const struct {
        // stored is the name's bytes in the book and listed the text the tool must print. A
        // backslash is itself escaped as \x5C, so a name holding the characters \x41 cannot be
        // taken for an escaped byte. The byte E9 is no control byte and is converted from code
        // page 1252 to UTF-8.
        std::string stored;
        std::string listed;
    } names[] = {
        {"/\x1b[2J\x1b]0;title\x07.html", "/\\x1B[2J\\x1B]0;title\\x07.html"},
        {"/a\nforged\tline\r.html", "/a\\x0Aforged\\x09line\\x0D.html"},
        {"/del\x7f.html", "/del\\x7F.html"},
        {"/back\\x41slash.html", "/back\\x5Cx41slash.html"},
        {"/caf\xe9 plain.html", "/caf\xc3\xa9 plain.html"},
    };
    pack::BookSpec fixture;
    for (const auto& n : names)
        fixture.Pages.push_back({n.stored, "x"});
    // A damaged page takes another way through list and check, and its name has to be escaped
    // there too.
    fixture.Pages.push_back({"/cut\x1b.html", pack::Payload::Raw("not zlib")});
    fs::path book = dir_ / "names.book";
    Write(book, pack::BuildContainer(fixture));

    Result list = Inspect("list", book);
    ASSERT_EQ(list.exit, 0) << list.err;
    std::string expected;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", pack::Crc32("x"));
    for (const auto& n : names)
        expected += std::string("1\t") + crc + "\t" + n.listed + "\n";
    expected += "-\tdamaged\t/cut\\x1B.html\n";
    EXPECT_EQ(list.out, expected);

    Result check = Inspect("check", book);
    EXPECT_EQ(check.exit, 1);
    // The line is cut at the first colon, so the test fixes the name and leaves the reason behind
    // it open.
    EXPECT_EQ(check.out.substr(0, check.out.find(':')), "page /cut\\x1B.html");
}

} // namespace

namespace {

// A book of entries that all point to the page stream of the first: its
// plain bytes are plain, the other entries' own streams are left unused.
std::string SharedStreamBook(const std::vector<std::string>& names, const std::string& deflated) {
    // The book is first built in the normal way, with a small stream of its own for each entry,
    // and then the entries are redirected. Their lengths do not change, so every other offset in
    // the book stays valid.
    pack::BookSpec spec;
    for (size_t i = 0; i < names.size(); ++i)
        spec.Pages.push_back({names[i], i == 0 ? pack::Payload::Raw(deflated) : pack::Payload("x")});
    pack::Layout layout;
    std::string bytes = pack::BuildContainer(spec, {}, &layout);
    // Starts at 1, since entry 0 already points to the shared stream. The offset field follows the
    // name's length and bytes: for /bomb-1.html, 12 bytes long, it stands 4 + 12 = 16 bytes into
    // the entry.
    for (size_t i = 1; i < names.size(); ++i)
        pack::PutInt32(bytes, layout.EntryOffsets[i] + 4 + names[i].size(), layout.DataOffsets[0]);
    return bytes;
}

// A sanitizer's shadow memory takes more address space than any cap.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
// With an empty cap the command runs without a limit, so the shared-stream test still works in
// such a build. The test that depends on the limit skips itself through kSanitized.
constexpr const char* kCap = "";
#else
constexpr bool kSanitized = false;
// The space at the end is needed, as the tool's path is joined directly behind it.
constexpr const char* kCap = "/usr/bin/prlimit --as=3221225472 ";
#endif

// The command run under an address-space cap of 3 GiB, as a hostile book
// meets a user's limits; the output is counted, not kept.
Result Capped(const std::string& command, const fs::path& book, const std::string& rest = "") {
    // bash and not sh, because callers read PIPESTATUS. rest is added without quotes, so it can
    // hold a pipe or a folder name, while the tool and the book are quoted.
    return RunProgram(
        {"/bin/bash", "-c",
         std::string(kCap) + "'" INSPECT_TOOL "' " + command + " '" + book.string() + "' " + rest});
}

} // namespace

// Eight entries point to one stream that inflates to 256 MiB (a 261 KB
// book): each command inflates it at most once, finds the book past its
// budget, says so, and extract writes nothing. Sixteen entries sharing an
// 8 MiB page are a sound book: listed, checked and unpacked as sixteen
// hard links to one file.
TEST_F(ToolTest, SharedStreamsAreInflatedOnceWithinTheBudget) {
    std::vector<std::string> eight;
    for (int i = 0; i < 8; ++i)
        eight.push_back("/bomb-" + std::to_string(i) + ".html");
    const fs::path bomb = dir_ / "bomb.book";
    // 268435456 zero bytes at the highest compression level. One inflation alone already passes
    // the limit of 67108864 bytes, four times over.
    Write(bomb, SharedStreamBook(eight, pack::Deflate(std::string(size_t{256} << 20, '\0'), 9)));
    // Makes sure the book really is small, since the allowance is also measured by the size of the
    // file.
    ASSERT_LT(fs::file_size(bomb), 300000u);

    // check gives its verdict on the book, so this counts as damage with exit 1. list and links
    // cannot do their work and end with 2.
    const struct {
        const char* command;
        int exit;
        const char* said; // on standard output for check, else on standard error
    } bombCases[] = {
        {"check", 1, "book: its pages inflate to more than 67108864 bytes"},
        {"list", 2, "its pages inflate to more than 67108864 bytes (100 times the book file's size"},
        {"links", 2, "its pages inflate to more than 67108864 bytes"},
    };
    for (const auto& c : bombCases) {
        SCOPED_TRACE(c.command);
        // head keeps a flood of output from filling the test's memory. A pipe normally returns the
        // status of its last command, so the tool's own is passed on through PIPESTATUS[0].
        Result direct = Capped(c.command, bomb, "| head -c 4096; exit ${PIPESTATUS[0]}");
        EXPECT_EQ(direct.exit, c.exit) << direct.out << direct.err;
        EXPECT_NE((std::string(c.command) == "check" ? direct.out : direct.err).find(c.said),
                  std::string::npos)
            << direct.out << direct.err;
    }
    const fs::path out = dir_ / "bomb-out";
    Result extracted = Capped("extract", bomb, out.string());
    EXPECT_EQ(extracted.exit, 2) << extracted.err;
    EXPECT_NE(extracted.err.find("nothing is written"), std::string::npos) << extracted.err;
    // The limit is found before anything is created, so not even the empty folder may exist.
    EXPECT_FALSE(fs::exists(out));

    std::vector<std::string> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back("/sub/page-" + std::to_string(i) + ".html");
    // Sixteen pages of 8 MiB would come to 128 MiB, beyond the limit, if each entry were counted.
    // Counted as the one stream they share, they are well within it.
    const std::string plain = "<a href=\"page-1.html\">" + std::string(size_t{8} << 20, ' ') + "</a>";
    const fs::path sound = dir_ / "shared.book";
    Write(sound, SharedStreamBook(sixteen, pack::Deflate(plain, 9)));
    Result check = Inspect("check", sound);
    EXPECT_EQ(check.exit, 0) << check.out;
    EXPECT_EQ(check.out, "ok: 16 pages, 0 fonts\n");
    Result list = Inspect("list", sound);
    EXPECT_EQ(list.exit, 0) << list.err;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", pack::Crc32(plain));
    std::string expected;
    for (const std::string& name : sixteen)
        expected += std::to_string(plain.size()) + "\t" + crc + "\t" + name + "\n";
    EXPECT_EQ(list.out, expected);
    // Every page links to page 1, and only the start page reaches it.
    Result links = Inspect("links", sound);
    EXPECT_EQ(links.exit, 0) << links.err;
    // Sixteen pages less the start page and page 1, to which the shared content links, leave 14
    // that nothing reaches.
    EXPECT_EQ(static_cast<size_t>(std::count(links.out.begin(), links.out.end(), '\n')), 14u) << links.out;
    EXPECT_EQ(links.out.find("unreached\t/sub/page-1.html"), std::string::npos) << links.out;
    Result unpacked = RunProgram({INSPECT_TOOL, "extract", sound, dir_ / "shared-out"});
    ASSERT_EQ(unpacked.exit, 0) << unpacked.err;
    struct stat first {};
    ASSERT_EQ(::stat((dir_ / "shared-out" / "pages" / "sub" / "page-0.html").c_str(), &first), 0);
    // One file with sixteen names: the content is on disk once, and the equal inode below shows
    // that the last page is one of those names.
    EXPECT_EQ(first.st_nlink, 16u);
    EXPECT_EQ(static_cast<size_t>(first.st_size), plain.size());
    struct stat last {};
    ASSERT_EQ(::stat((dir_ / "shared-out" / "pages" / "sub" / "page-15.html").c_str(), &last), 0);
    EXPECT_EQ(last.st_ino, first.st_ino);
}

// A directory that claims 10^8 entries, in a sparse file of 800 MB: every
// command walks it within a 3 GiB address space, naming each entry (list,
// links) or the first damaged ones and the count of the rest (check).
TEST_F(ToolTest, AHundredMillionEntriesFitInThreeGibibytes) {
    if (kSanitized)
        GTEST_SKIP() << "no address-space cap holds a sanitized build";
    // The header of an empty book is built normally and cut off where the directory begins. A
    // directory with the wanted count is then put in its place.
    pack::Layout layout;
    std::string head = pack::BuildContainer(pack::BookSpec{}, {}, &layout);
    head.resize(layout.HeaderOffset + layout.DirectoryOffset);
    // An entry without a name takes 8 bytes, 4 for a zero length and 4 for its offset. So 10^8 of
    // them fill 800000000 bytes, all zero, which the file system need not store.
    constexpr int32_t kEntries = 100000000;
    head += std::string(4, '\0');
    // Four bytes are added first and then overwritten, as PutInt32 writes into existing bytes.
    pack::PutInt32(head, head.size() - 4, kEntries);
    const fs::path book = dir_ / "huge.book";
    Write(book, head);
    // Entries of no name pointing to the header, then an empty start page
    // and the trailer (header offset 0): zeros all along.
    fs::resize_file(book, head.size() + uint64_t{kEntries} * 8 + 4 + 4);

    // grep keeps the one line that matters, and the tool's own status is returned in place of
    // grep's.
    Result info = Capped("info", book, "| grep PageCount; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(info.exit, 0) << info.err;
    EXPECT_EQ(info.out, "  \"PageCount\": 100000000,\n");
    // The last two lines are the end of the named entries and the count of the rest. 99990000 are
    // left over, so check names the first 10000 and only counts after that.
    Result check = Capped("check", book, "| tail -n 2; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(check.exit, 1) << check.err;
    EXPECT_EQ(check.out, "page : page stream runs past the end\nand 99990000 more damaged pages\n")
        << check.err;
    // uniq folds equal lines into one with a count, so a hundred million lines never have to be
    // held by the test. A single line that differed would show up as a second group.
    Result list = Capped("list", book, "| uniq -c; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(list.exit, 0) << list.err;
    EXPECT_EQ(list.out, "100000000 -\tdamaged\t\n") << list.err;
    // One less than the number of entries, as one of them counts as reached.
    Result links = Capped("links", book, "| uniq -c; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(links.exit, 0) << links.err;
    EXPECT_EQ(links.out, "99999999 unreached\t\n") << links.err;
}

// extract writes only into a folder of the user's own that nobody else may
// write to, and holds each folder it made by its descriptor: another user
// cannot swap one for a link, and a swap by the same user leads nowhere.
TEST_F(ToolTest, ExtractTakesOnlyAFolderOfItsOwnAndFollowsNoSwap) {
    pack::BookSpec fixture;
    // Many files in one folder, so that extract is still writing when the second process at the
    // end of this test exchanges the folder.
    for (int i = 0; i < 20000; ++i)
        fixture.Pages.push_back({"/sub/" + std::to_string(i) + ".html", "page"});
    const fs::path book = dir_ / "many.book";
    Write(book, pack::BuildContainer(fixture));
    // mkdtemp made the folder for its owner alone. The second user has to enter it and read the
    // book, but must not be able to write here.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(book, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);

    fs::create_directory(dir_ / "empty");
    fs::create_symlink(dir_ / "empty", dir_ / "link");
    fs::create_directory(dir_ / "open");
    // Set afterwards and not left to the creation, where the umask could take away the write
    // permission that this case needs.
    fs::permissions(dir_ / "open", fs::perms::all);
    Write(dir_ / "file", "x");
    const struct {
        const char* name;
        fs::path dir;
        const char* why;
    } refused[] = {
        {"a link", dir_ / "link", "exists and is not an empty folder"},
        {"writable by all", dir_ / "open", "may be written by other users (mode 0777)"},
        {"a file", dir_ / "file", "exists and is not an empty folder"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Result r = RunProgram({INSPECT_TOOL, "extract", book, c.dir});
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
    // The folder behind the link and the open one must both still be empty, so the refusal came
    // before any writing.
    EXPECT_TRUE(fs::is_empty(dir_ / "empty"));
    EXPECT_TRUE(fs::is_empty(dir_ / "open"));

    // The refusals above are already checked at this point. Only the part with a second user is
    // skipped.
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "the second user needs root and setpriv";
    // The second user's own folders: the one it hands out and the one it
    // wants the pages in.
    const std::string asNobody = "/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    const fs::path victim = dir_ / "victim";
    const fs::path theirs = dir_ / "theirs";
    for (const fs::path& p : {victim, theirs}) {
        fs::create_directory(p);
        // Done through chown as a program, which takes the user and group by name.
        ASSERT_EQ(RunProgram({"/bin/chown", "nobody:nogroup", p}).exit, 0);
    }
    // It swaps DIR/pages for a link to its folder as soon as it appears.
    auto swapper = [&](const fs::path& out) {
        // The loop waits without a pause, so the swap follows the folder's creation as closely as
        // possible. The folder is kept as pages.real, where the pages can be counted later. The
        // timeout ends the loop when the folder never appears, and the last & lets the tool run
        // beside it.
        return "timeout 60 " + asNobody + "/bin/bash -c 'until [ -d " + out.string() +
               "/pages ]; do :; done; mv " + out.string() + "/pages " + out.string() +
               "/pages.real && ln -s " + victim.string() + " " + out.string() + "/pages' & ";
    };
    auto filesBelow = [](const fs::path& p) {
        size_t n = 0;
        // Errors go to ec and do not throw: for a folder that cannot be opened the loop does not
        // run and the count is 0. The iterator does not follow links to folders, so only files
        // really below p are counted.
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(p, ec))
            n += e.is_regular_file(ec) ? 1 : 0;
        return n;
    };
    // Into the other user's folder: refused before anything is written.
    Result intoTheirs =
        RunProgram({"/bin/bash", "-c",
                    swapper(theirs) + "'" INSPECT_TOOL "' extract " + book.string() + " " + theirs.string() +
                        "; status=$?; kill %1 2>/dev/null; wait; exit $status"});
    // The tool's status is saved before kill and wait, which would replace it. The swapper has to
    // be stopped here because the folder it waits for is never made.
    EXPECT_EQ(intoTheirs.exit, 2);
    EXPECT_NE(intoTheirs.err.find("belongs to another user"), std::string::npos) << intoTheirs.err;
    EXPECT_TRUE(fs::is_empty(theirs));
    // Run as that user into its own folder, with the swap racing it: every
    // page lands in the folder that was made, none in the one linked to.
    const fs::path own = theirs / "out";
    // Here wait is enough without kill, since the folder does appear. It also makes sure that the
    // swap has finished before the folders are looked at.
    Result raced = RunProgram({"/bin/bash", "-c",
                               swapper(own) + asNobody + "'" INSPECT_TOOL "' extract " + book.string() + " " +
                                   own.string() + "; status=$?; wait; exit $status"});
    EXPECT_EQ(raced.exit, 0) << raced.err;
    // Without the swap the victim folder would be empty anyway and the checks below would prove
    // nothing.
    EXPECT_TRUE(fs::is_symlink(own / "pages")) << "the swap did not happen";
    EXPECT_EQ(filesBelow(victim), 0u);
    // All pages are in the folder under its new name: the tool kept writing to the folder it had
    // opened and did not look the path up again.
    EXPECT_EQ(filesBelow(own / "pages.real"), 20000u);
}

// Both tools answer --help and --version on standard output with status 0;
// --help-settings names every key of the field table with its type and
// default, and shows an example of each composite one.
TEST_F(ToolTest, HelpVersionAndEverySetting) {
    for (const char* tool : {PACK_TOOL, INSPECT_TOOL}) {
        SCOPED_TRACE(tool);
        Result help = RunProgram({tool, "--help"});
        EXPECT_EQ(help.exit, 0);
        // rfind with position 0 matches only at the very start, so the usage line must be the
        // first thing printed.
        EXPECT_EQ(help.out.rfind("usage: folioquay-", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        Result version = RunProgram({tool, "--version"});
        EXPECT_EQ(version.exit, 0);
        // The name shown must equal the program's file name, so the two tools cannot show each
        // other's.
        EXPECT_EQ(version.out, fs::path(tool).filename().string() + " 3.0.0\n");
    }
    EXPECT_NE(RunProgram({INSPECT_TOOL, "--help"}).out.find("100 times the book file's size"),
              std::string::npos);

    Result settings = RunProgram({PACK_TOOL, "--help-settings"});
    ASSERT_EQ(settings.exit, 0) << settings.err;
    const std::string& text = settings.out;
    // The field table drives the loop, so a field added there without a help text fails here. The
    // line break before the key and the bracket after it keep a key from matching inside a longer
    // one.
    for (const book::TFieldDef& f : book::kContainerFields) {
        SCOPED_TRACE(f.SettingKey);
        EXPECT_NE(text.find("\n" + std::string(f.SettingKey) + " ("), std::string::npos);
    }
    // Samples of each part of the help: a range, named codes with their numbers, defaults,
    // examples of composite values and the condition under which a field is stored. StartPage and
    // CodePage are checked only up to the type.
    const struct {
        const char* line; // as it stands in the help
    } shown[] = {
        {"\nWindowWidth (number), default 1000\n"},
        {"    Values: 100 to 32767.\n"},
        {"\nToolbarPosition (code), default top\n"},
        {"    Values: top (0), left (1), right (2), bottom (3), or 0 to 3.\n"},
        {"\nToolbarButtons (toolbar buttons), default Back, Forward, Home, Refresh, Find, Print, Close\n"},
        {"    Example: ToolbarButtons=Back, Forward:art/forward.bmp, Home, Print, Close\n"},
        {"    Example: SkinButtons=Close:600:4:art/close.png; Back:16:4:art/back.png\n"},
        {"    Example: BrowserRect=12, 40, 620, 460\n"},
        {"\nToolbarColor (colour), default 0xFF00000F\n"},
        {"    Stored only when InterfaceKind is 1 (skinned).\n"},
        {"\nStartPage (page name)"},
        {"\nCodePage (code page)"},
    };
    for (const auto& s : shown)
        EXPECT_NE(text.find(s.line), std::string::npos) << s.line << "\n" << text;
    // The examples are settings the packer takes (files aside).
    const fs::path src = Source();
    // Each value here needs no other file, so the packer can be run on them as they are.
    Write(dir_ / "examples.ini",
          "[Book]\nToolbarColor=#D4D0C8\nInterfaceKind=0\nToolbarButtons=Back, Home\n");
    EXPECT_EQ(Pack({src, "-o", dir_ / "examples.book", "--settings", dir_ / "examples.ini"}).exit, 0);
}
