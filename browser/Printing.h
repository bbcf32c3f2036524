#pragma once

// Printing the document on screen straight to the default printer, with the
// reader's header and footer on every page. The view prints into a PDF of
// its own; its pages are then drawn once more with the two lines added, and
// the result is sent to the printer. The print dialog (with its printer
// that writes a file) opens when asked for, when there is no default
// printer, and when the printer fails.

#include <functional>
#include <string>
#include <string_view>

namespace browser {

class TBrowser;

// In the header and footer, "&w" is the page title, "&u" the page address,
// "&d" the date in short form, "&p" the page number and "&P" the number of
// pages; "&&" is one "&". The text after "&b" is right-aligned (with two,
// the middle part is centred).
// The header's words are the reader's, in the desktop's language: the
// title on the left, "Page &p of &P" translated on the right.
std::string PrintHeader();
inline constexpr const char* kPrintFooter = "&u&b&d";

// What the footer's "&u" shows for the view's address: a page of the book
// as its place in the book (the path after the server's prefix, its
// escapes undone where they give UTF-8), any other address as it is.
std::string PrintedAddress(std::string_view address, std::string_view serverPrefix);

struct PrintFacts {
    std::string Title;   // UTF-8
    std::string Address; // UTF-8
    std::string Date;
    int Page = 1;
    int Pages = 1;
};

struct PrintLine {
    std::string Left, Centre, Right;
    bool operator==(const PrintLine&) const = default;
};

PrintLine ExpandPrintLine(std::string_view pattern, const PrintFacts& facts);

// Today in the locale's short date form.
std::string ShortDate();

struct PrintOptions {
    std::string Header = PrintHeader();
    std::string Footer = kPrintFooter;
    std::string Address;   // for "&u"; empty: the view's address
    bool AskFirst = false; // the print dialog before anything is printed
};

struct PrintOutcome {
    bool Sent = false;       // the job reached the printer
    bool Cancelled = false;  // the reader closed the print dialog
    bool Asked = false;      // the print dialog was shown
    bool Quiet = false;      // no document, or a print under way: no message
    std::string Printer;     // the printer's name, when there is one
    std::string ComposedPdf; // the kept copy of what was sent (see below)
    std::string Error;       // why nothing was printed
};

// Prints the browser's current document on the default printer. Returns at
// once; the work goes on in the main loop and done (optional) runs at its
// end. Without a default printer, and when the printer fails, the print
// dialog opens over the view's window for the reader to choose another
// printer (or a file); what the dialog cannot mend (no document, a view
// that cannot print, a second failure) ends the print with its Error, for
// the caller to show. One print at a time: another asked for meanwhile is
// left out (Quiet). done must not rely on the browser still existing.
//
// With FOLIOQUAY_PRINT_KEEP set to a folder, a copy of every composed PDF is
// kept there (print-1.pdf, print-2.pdf, ...), so that what went to the
// printer can be read back.
void PrintDocument(TBrowser& browser, const PrintOptions& options,
                   std::function<void(const PrintOutcome&)> done = {});

} // namespace browser
