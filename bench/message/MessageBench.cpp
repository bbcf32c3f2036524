// How long the message dialog takes to show a long message full of links:
// from Execute until the text box has drawn itself once, with its links
// found and marked, against the same text in a plain text view without
// links. Also the link detection alone, at two lengths, to show it grows
// in step with the text.
//   folioquay-bench-message [MEGABYTES] [LINKS] [oneline]
#include "shell/LinkDetect.h"
#include "shell/MessageForm.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtkmm.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Lines of ordinary prose with web and mail addresses in them, CR LF at
// their ends as book texts have them, until the text has the size and the
// number of links asked for.
std::string Message(size_t bytes, size_t links, bool oneLine) {
    std::string text;
    text.reserve(bytes + 256);
    const size_t perLink = bytes / links;
    std::string line;
    for (size_t i = 0; text.size() + line.size() < bytes; ++i) {
        const std::string address = i % 2 == 0 ? "http://www.example.com/c/" + std::to_string(i) + ".html"
                                               : "reader" + std::to_string(i) + "@example.org";
        std::string part = "see " + address + " and";
        while (part.size() + 1 < perLink)
            part += " more";
        line += part + " ";
        if (line.size() > 400 && !oneLine) {
            text += line + "\r\n";
            line.clear();
        }
    }
    text += line;
    text.resize(bytes);
    return text;
}

// Runs show, then waits for the first draw of widget, and returns the time
// from before show to that draw.
double TimeToFirstDraw(Gtk::Widget& widget, const std::function<void()>& show,
                       const std::function<void()>& close) {
    Clock::time_point start{}, drawn{};
    bool done = false;
    auto connection = widget.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            if (!done) {
                done = true;
                drawn = Clock::now();
                Glib::signal_idle().connect_once(close);
            }
            return false;
        },
        true);
    start = Clock::now();
    show();
    while (!done)
        Gtk::Main::iteration();
    connection.disconnect();
    return Ms(drawn - start);
}

} // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::strtod(argv[1], nullptr) : 4;
    const size_t links = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
    const bool oneLine = argc > 3 && std::string(argv[3]) == "oneline";
    Gtk::Main kit(argc, argv);
    const std::string text = Message(static_cast<size_t>(megabytes * (1 << 20)), links, oneLine);

    // Detection alone, at a quarter and at the whole length.
    const std::string quarter = text.substr(0, text.size() / 4);
    auto t0 = Clock::now();
    const size_t quarterLinks = shell::DetectLinks(quarter).size();
    auto t1 = Clock::now();
    const size_t found = shell::DetectLinks(text).size();
    auto t2 = Clock::now();

    Gtk::Window parent;
    parent.set_default_size(640, 480);
    parent.show();
    shell::TMessageForm form(parent);
    const double message = TimeToFirstDraw(
        form.MessageText().View(), [&] { form.Execute("Opening", text); }, [&] { form.Window().hide(); });

    // The reference: the same text, lines as the box shows them, in a plain
    // text view of the same size, nothing marked.
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            continue;
        lines += text[i];
    }
    Gtk::Window plain;
    plain.set_default_size(396, 210);
    Gtk::ScrolledWindow scroller;
    Gtk::TextView view;
    view.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    scroller.add(view);
    plain.add(scroller);
    scroller.show_all();
    const double reference = TimeToFirstDraw(
        view,
        [&] {
            view.get_buffer()->set_text(shell::BreakLongParagraphs(lines, 2048));
            plain.show();
        },
        [&] { plain.hide(); });

    std::printf("{\"megabytes\": %.2f, \"links\": %zu, \"detect_quarter_ms\": %.1f, \"quarter_links\": %zu, "
                "\"detect_ms\": %.1f, \"message_ms\": %.1f, \"plain_view_ms\": %.1f}\n",
                megabytes, found, Ms(t1 - t0), quarterLinks, Ms(t2 - t1), message, reference);
    return 0;
}
