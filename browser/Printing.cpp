#include "browser/Printing.h"

#include "browser/Browser.h"
#include "platform/GObjectPtr.h"
#include "platform/Translation.h"

#include <cairo-pdf.h>
#include <cerrno>
#include <cstdlib>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <memory>
#include <pango/pangocairo.h>
#include <poppler.h>
#include <string>
#include <utility>
#include <webkit2/webkit2.h>

namespace browser {

namespace {

using platform::GObjectPtr;

struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Takes ownership of a string GLib allocated: copies it, then frees it. Null gives an empty
// string.
std::string TakeGString(gchar* s) {
    std::string result = s ? s : "";
    g_free(s);
    return result;
}

// The room the header and the footer take, between the paper's own margin
// and the page's content, in points.
constexpr double kLineRoom = 24.0;
constexpr const char* kLineFont = "Sans 8";

// The default printer, and the printer that writes into a file, which the
// view prints its PDF with. The latter is the file printer under whatever
// name the toolkit's translation gives it.
struct Printers {
    GObjectPtr<GtkPrinter> Default;
    GObjectPtr<GtkPrinter> File;
};

// The final TRUE makes the enumeration wait until it is complete, so the pointer to the local
// result stays valid for every call of the callback. A printer that was not found stays null,
// which Start checks.
Printers FindPrinters() {
    Printers found;
    gtk_enumerate_printers(
        [](GtkPrinter* printer, gpointer data) -> gboolean {
            auto* p = static_cast<Printers*>(data);
            if (!p->Default && gtk_printer_is_default(printer))
                p->Default.reset(GTK_PRINTER(g_object_ref(printer)));
            // The file printer is recognised by what it can do, virtual and accepting PDF, because
            // its name changes with the language. The first match is kept.
            if (!p->File && gtk_printer_is_virtual(printer) && gtk_printer_accepts_pdf(printer))
                p->File.reset(GTK_PRINTER(g_object_ref(printer)));
            // FALSE asks for the next printer; TRUE would end the enumeration early.
            return FALSE;
        },
        &found, nullptr, TRUE);
    return found;
}

// A free name print-N.pdf in the folder.
std::string KeptName(const std::string& folder) {
    // With print-1.pdf and print-2.pdf present the result is print-3.pdf. The name is only found
    // free, not reserved.
    for (int n = 1;; ++n) {
        std::string path = folder + "/print-" + std::to_string(n) + ".pdf";
        if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            return path;
    }
}

// One print, from the view's PDF to the printer. Lives on the heap while
// the main loop runs its steps and deletes itself at the end.
class TPrintJob {
public:
    TPrintJob(WebKitWebView* view, PrintOptions options, PrintFacts facts,
              std::function<void(const PrintOutcome&)> done)
        : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), options_(std::move(options)), facts_(std::move(facts)),
          done_(std::move(done)) {
        ++running_;
    }

    // The prints begun and not yet ended.
    static int Running() { return running_; }

    ~TPrintJob() {
        --running_;
        // What cannot be removed is left in the temporary folder; the log
        // says where.
        for (const std::string& file : {pagePdf_, composedPdf_})
            if (!file.empty() && g_remove(file.c_str()) != 0 && errno != ENOENT)
                g_debug("cannot remove %s: %s", file.c_str(), g_strerror(errno));
        if (!folder_.empty() && g_rmdir(folder_.c_str()) != 0)
            g_debug("cannot remove %s: %s", folder_.c_str(), g_strerror(errno));
        if (operation_)
            g_signal_handlers_disconnect_by_data(operation_.get(), this);
    }

    void Start() {
        Printers printers = FindPrinters();
        // The view prints its PDF through the printer that writes files.
        if (!printers.File)
            return Finish("no printer writes files");
        filePrinter_ = std::move(printers.File);
        printer_ = std::move(printers.Default);
        if (!printer_)
            return Ask("no default printer");
        if (options_.AskFirst)
            return Ask({});
        Run(nullptr, nullptr);
    }

private:
    // The print dialog, over the view's window: the printer, its settings
    // and the paper the reader chooses there, then the print.
    void Ask(const std::string& why) {
        if (!why.empty())
            g_message("printing: %s; the print dialog opens", why.c_str());
        outcome_.Asked = true;
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_.get()));
        GtkWindow* parent = top && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
        GtkWidget* dialog = gtk_print_unix_dialog_new(platform::Tr("Print"), parent);
        auto* unix = GTK_PRINT_UNIX_DIALOG(dialog);
        // Our pages are PDF: a file is written as one, and the paper and
        // orientation are chosen in the dialog.
        gtk_print_unix_dialog_set_manual_capabilities(unix, GTK_PRINT_CAPABILITY_GENERATE_PDF);
        gtk_print_unix_dialog_set_embed_page_setup(unix, TRUE);
        // The dialog starts on the default printer, else on the file, named
        // after the page.
        GObjectPtr<GtkPrintSettings> settings(jobSettings_ ? gtk_print_settings_copy(jobSettings_.get())
                                                           : gtk_print_settings_new());
        gtk_print_settings_set_printer(settings.get(),
                                       gtk_printer_get_name(printer_ ? printer_.get() : filePrinter_.get()));
        if (!gtk_print_settings_get(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI)) {
            std::string name = facts_.Title.empty() ? std::string("page") : facts_.Title;
            for (char& c : name)
                if (c == '/')
                    c = '-';
            const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
            gchar* path =
                g_build_filename(documents ? documents : g_get_home_dir(), (name + ".pdf").c_str(), nullptr);
            const std::string uri = TakeGString(g_filename_to_uri(path, nullptr, nullptr));
            g_free(path);
            if (!uri.empty())
                gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
        }
        gtk_print_unix_dialog_set_settings(unix, settings.get());
        // Not modal: a save dialog the page asked for at the same time
        // stays answerable, and the reader's windows take no grab from it.
        g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse), this);
        gtk_widget_show(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    static void OnDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
        auto* self = static_cast<TPrintJob*>(data);
        auto* unix = GTK_PRINT_UNIX_DIALOG(dialog);
        GtkPrinter* chosen = gtk_print_unix_dialog_get_selected_printer(unix);
        if (response != GTK_RESPONSE_OK || !chosen) {
            gtk_widget_destroy(GTK_WIDGET(dialog));
            self->outcome_.Cancelled = true;
            return self->Finish("the print dialog was closed");
        }
        self->printer_.reset(GTK_PRINTER(g_object_ref(chosen)));
        GObjectPtr<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(unix));
        GObjectPtr<GtkPageSetup> paper(
            GTK_PAGE_SETUP(g_object_ref(gtk_print_unix_dialog_get_page_setup(unix))));
        gtk_widget_destroy(GTK_WIDGET(dialog));
        self->Run(settings.get(), paper.get());
    }

    // The view's PDF on the paper given (the toolkit's default when none),
    // then the composed PDF on printer_ with the settings given (the
    // printer's own when none).
    void Run(GtkPrintSettings* chosenSettings, GtkPageSetup* paper) {
        outcome_.Printer = gtk_printer_get_name(printer_.get());
        if (chosenSettings)
            jobSettings_.reset(gtk_print_settings_copy(chosenSettings));
        if (folder_.empty()) {
            GError* error = nullptr;
            gchar* folder = g_dir_make_tmp("folioquay-print-XXXXXX", &error);
            if (!folder) {
                const std::string why = std::string("no temporary folder: ") + error->message;
                g_error_free(error);
                return Finish(why);
            }
            folder_ = TakeGString(folder);
            pagePdf_ = folder_ + "/page.pdf";
            composedPdf_ = folder_ + "/print.pdf";
        }
        failure_.clear();

        // Only the room for our two lines is added above and below the
        // content, inside the paper's own margins.
        setup_.reset(paper ? gtk_page_setup_copy(paper) : gtk_page_setup_new());
        paperTop_ = gtk_page_setup_get_top_margin(setup_.get(), GTK_UNIT_POINTS);
        paperBottom_ = gtk_page_setup_get_bottom_margin(setup_.get(), GTK_UNIT_POINTS);
        paperLeft_ = gtk_page_setup_get_left_margin(setup_.get(), GTK_UNIT_POINTS);
        paperRight_ = gtk_page_setup_get_right_margin(setup_.get(), GTK_UNIT_POINTS);
        gtk_page_setup_set_top_margin(setup_.get(), paperTop_ + kLineRoom, GTK_UNIT_POINTS);
        gtk_page_setup_set_bottom_margin(setup_.get(), paperBottom_ + kLineRoom, GTK_UNIT_POINTS);

        GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
        gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(filePrinter_.get()));
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        const std::string uri = TakeGString(g_filename_to_uri(pagePdf_.c_str(), nullptr, nullptr));
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());

        if (operation_)
            g_signal_handlers_disconnect_by_data(operation_.get(), this);
        operation_.reset(webkit_print_operation_new(view_.get()));
        webkit_print_operation_set_print_settings(operation_.get(), settings.get());
        webkit_print_operation_set_page_setup(operation_.get(), setup_.get());
        g_signal_connect(operation_.get(), "failed", G_CALLBACK(OnFailed), this);
        g_signal_connect(operation_.get(), "finished", G_CALLBACK(OnFinished), this);
        webkit_print_operation_print(operation_.get());
    }

    // The printer failed: once, the reader may choose another in the
    // dialog; after that the failure is the caller's to show.
    void PrinterFailed(const std::string& why) {
        job_.reset();
        if (outcome_.Asked)
            return Finish(why);
        // From the main loop: this runs inside the job's own callback.
        pendingWhy_ = why;
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* self = static_cast<TPrintJob*>(data);
                self->Ask(self->pendingWhy_);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // Only notes the reason. WebKit emits "finished" after "failed" as well, so ending the job
    // here too would end it twice.
    static void OnFailed(WebKitPrintOperation*, GError* error, gpointer data) {
        auto* self = static_cast<TPrintJob*>(data);
        self->failure_ = error && error->message ? error->message : "the view could not print";
    }

    static void OnFinished(WebKitPrintOperation*, gpointer data) {
        auto* self = static_cast<TPrintJob*>(data);
        // A reason left by OnFailed is what tells a failed print from a successful one here.
        if (!self->failure_.empty())
            return self->Finish(self->failure_);
        self->ComposeAndSend();
    }

    void ComposeAndSend() {
        std::string why = Compose();
        if (!why.empty())
            return Finish(why);
        if (const char* keep = std::getenv("FOLIOQUAY_PRINT_KEEP"); keep && *keep) {
            g_mkdir_with_parents(keep, 0700);
            const std::string kept = KeptName(keep);
            GObjectPtr<GFile> from(g_file_new_for_path(composedPdf_.c_str()));
            GObjectPtr<GFile> to(g_file_new_for_path(kept.c_str()));
            GError* copyError = nullptr;
            if (g_file_copy(from.get(), to.get(), G_FILE_COPY_NONE, nullptr, nullptr, nullptr, &copyError)) {
                outcome_.ComposedPdf = kept;
            } else {
                g_warning("the printed PDF is not kept as %s: %s", kept.c_str(), copyError->message);
                g_clear_error(&copyError);
            }
        }

        GObjectPtr<GtkPrintSettings> settings(jobSettings_ ? gtk_print_settings_copy(jobSettings_.get())
                                                           : gtk_print_settings_new());
        gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer_.get()));
        // A file is written as the PDF it is.
        if (gtk_printer_is_virtual(printer_.get()))
            gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        const std::string title = facts_.Title.empty() ? facts_.Address : facts_.Title;
        GObjectPtr<GtkPrintJob> job(
            gtk_print_job_new(title.c_str(), printer_.get(), settings.get(), setup_.get()));
        GError* error = nullptr;
        if (!gtk_print_job_set_source_file(job.get(), composedPdf_.c_str(), &error)) {
            why = error ? error->message : "the printer does not take the file";
            g_clear_error(&error);
            return PrinterFailed(why);
        }
        // The job holds itself while it is sent; we hold it as well, for the
        // callback that ends this print.
        job_ = std::move(job);
        gtk_print_job_send(
            job_.get(),
            [](GtkPrintJob*, gpointer data, const GError* sendError) {
                auto* self = static_cast<TPrintJob*>(data);
                if (sendError)
                    return self->PrinterFailed(sendError->message ? sendError->message
                                                                  : "the job was not sent");
                self->outcome_.Sent = true;
                self->Finish({});
            },
            this, nullptr);
    }

    // Draws every page of the view's PDF once more, with the header and the
    // footer, into the composed PDF. Returns why it failed, or nothing.
    std::string Compose() {
        // Poppler opens a document by URI, not by path.
        GError* error = nullptr;
        const std::string uri = TakeGString(g_filename_to_uri(pagePdf_.c_str(), nullptr, nullptr));
        GObjectPtr<PopplerDocument> document(poppler_document_new_from_file(uri.c_str(), nullptr, &error));
        if (!document) {
            std::string why = error ? error->message : "the view's PDF cannot be read";
            g_clear_error(&error);
            return why;
        }
        const int pages = poppler_document_get_n_pages(document.get());
        if (pages <= 0)
            return "the view printed no page";
        // The total has to be known before the first page is drawn, since "&P" may stand in any
        // header or footer.
        facts_.Pages = pages;

        // The size of 1 by 1 point is a placeholder; each page sets its own below.
        std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy> surface(
            cairo_pdf_surface_create(composedPdf_.c_str(), 1, 1));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return "the composed PDF cannot be written";
        std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
        for (int i = 0; i < pages; ++i) {
            GObjectPtr<PopplerPage> page(poppler_document_get_page(document.get(), i));
            if (!page)
                return "a page of the view's PDF cannot be read";
            double width = 0, height = 0;
            poppler_page_get_size(page.get(), &width, &height);
            // Cairo applies a new size to the current page only if nothing has been drawn on it
            // yet, so this comes before the rendering.
            cairo_pdf_surface_set_size(surface.get(), width, height);
            // Whatever the rendering changes in the drawing state, such as the transformation, is
            // undone before our lines are placed.
            cairo_save(cr.get());
            poppler_page_render_for_printing(page.get(), cr.get());
            cairo_restore(cr.get());
            // Poppler counts pages from 0, the reader from 1.
            facts_.Page = i + 1;
            // Each band lies between the paper's margin and the content. On a page 842 points high
            // with a bottom margin of 18, the footer's band starts at 842 - 18 - 24 = 800 and ends
            // at 818.
            DrawLine(cr.get(), ExpandPrintLine(options_.Header, facts_), width, paperTop_);
            DrawLine(cr.get(), ExpandPrintLine(options_.Footer, facts_), width,
                     height - paperBottom_ - kLineRoom);
            cairo_show_page(cr.get());
        }
        // The context is released first, then finishing writes out the rest of the file. The
        // status is read again afterwards because a write error may show only then.
        cr.reset();
        cairo_surface_finish(surface.get());
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return "the composed PDF cannot be written";
        return {};
    }

    // One header or footer line in the band that starts at top: the left
    // part cut short with an ellipsis where it would reach the others.
    void DrawLine(cairo_t* cr, const PrintLine& line, double pageWidth, double top) const {
        // The left and right margins were not widened, so a line spans the same width as the
        // content.
        const double left = paperLeft_, right = pageWidth - paperRight_;
        const double width = right - left;
        if (width <= 0)
            return;
        PangoFontDescription* font = pango_font_description_from_string(kLineFont);
        auto layoutOf = [&](const std::string& text) {
            PangoLayout* layout = pango_cairo_create_layout(cr);
            pango_layout_set_font_description(layout, font);
            pango_layout_set_text(layout, text.c_str(), -1);
            // A line break inside a title would otherwise start a second line and leave the band.
            pango_layout_set_single_paragraph_mode(layout, TRUE);
            return GObjectPtr<PangoLayout>(layout);
        };
        auto widthOf = [](PangoLayout* layout) {
            int w = 0, h = 0;
            pango_layout_get_size(layout, &w, &h);
            // Pango measures in units of 1/PANGO_SCALE of a point here, so sizes are divided by it
            // and the width set below is multiplied by it.
            return static_cast<double>(w) / PANGO_SCALE;
        };
        auto heightOf = [](PangoLayout* layout) {
            int w = 0, h = 0;
            pango_layout_get_size(layout, &w, &h);
            return static_cast<double>(h) / PANGO_SCALE;
        };
        auto draw = [&](PangoLayout* layout, double x) {
            // Centres the text vertically: a layout 12 points high starts 6 points below the top
            // of the 24-point band.
            cairo_move_to(cr, x, top + (kLineRoom - heightOf(layout)) / 2);
            pango_cairo_show_layout(cr, layout);
        };

        cairo_save(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        auto rightLayout = layoutOf(line.Right);
        auto centreLayout = layoutOf(line.Centre);
        // An empty part counts as no width and is not drawn.
        const double rightWidth = line.Right.empty() ? 0 : widthOf(rightLayout.get());
        const double centreWidth = line.Centre.empty() ? 0 : widthOf(centreLayout.get());
        if (!line.Right.empty())
            draw(rightLayout.get(), right - rightWidth);
        if (!line.Centre.empty())
            draw(centreLayout.get(), left + (width - centreWidth) / 2);
        if (!line.Left.empty()) {
            // Room for the left part, with 500 points between the margins: 488 alone, 408 beside a
            // right part of 80, and 188 beside a centre part of 100, as (500 - 100) / 2 - 12. The
            // centre is tested first because it is reached first.
            const double gap = 12;
            double room = width - gap;
            if (!line.Centre.empty())
                room = (width - centreWidth) / 2 - gap;
            else if (!line.Right.empty())
                room = width - rightWidth - gap;
            auto leftLayout = layoutOf(line.Left);
            // With no room at all the left part is left out; the centre and right parts are never
            // shortened.
            if (room > 0) {
                pango_layout_set_width(leftLayout.get(), static_cast<int>(room * PANGO_SCALE));
                pango_layout_set_ellipsize(leftLayout.get(), PANGO_ELLIPSIZE_END);
                draw(leftLayout.get(), left);
            }
        }
        cairo_restore(cr);
        pango_font_description_free(font);
    }

    // Ends the print from the main loop: Finish is called from inside the
    // view's and the job's own callbacks, whose objects this one holds.
    void Finish(const std::string& why) {
        // Call this once per job and return straight after it: a second call would queue a second
        // deletion of the same object.
        outcome_.Error = why;
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* self = static_cast<TPrintJob*>(data);
                // The callback and the outcome are taken out of the object first, since both are
                // needed after it is deleted.
                std::function<void(const PrintOutcome&)> done = std::move(self->done_);
                const PrintOutcome outcome = self->outcome_;
                // The files go before the caller hears of the end.
                delete self;
                if (done)
                    done(outcome);
                // The source must not run again, as its data pointer is gone.
                return G_SOURCE_REMOVE;
            },
            this);
    }

    static inline int running_ = 0;
    GObjectPtr<WebKitWebView> view_;
    PrintOptions options_;
    PrintFacts facts_;
    std::function<void(const PrintOutcome&)> done_;
    PrintOutcome outcome_;
    GObjectPtr<GtkPrinter> printer_;
    GObjectPtr<GtkPrinter> filePrinter_;
    GObjectPtr<GtkPrintSettings> jobSettings_;
    GObjectPtr<GtkPageSetup> setup_;
    GObjectPtr<WebKitPrintOperation> operation_;
    GObjectPtr<GtkPrintJob> job_;
    std::string folder_, pagePdf_, composedPdf_, failure_, pendingWhy_;
    double paperTop_ = 0, paperBottom_ = 0, paperLeft_ = 0, paperRight_ = 0;
};

} // namespace

// Goes through the pattern once, so an "&" inside an inserted title or address is not read as a
// code. For example "&w&b&p&b&d" gives the title left, the page number in the centre and the date
// right.
PrintLine ExpandPrintLine(std::string_view pattern, const PrintFacts& facts) {
    std::string parts[3];
    int part = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A single "&" at the very end has no code after it and is kept as text.
        if (c != '&' || i + 1 == pattern.size()) {
            parts[part] += c;
            continue;
        }
        switch (pattern[++i]) {
        case 'w':
            parts[part] += facts.Title;
            break;
        case 'u':
            parts[part] += facts.Address;
            break;
        case 'd':
            parts[part] += facts.Date;
            break;
        case 'p':
            parts[part] += std::to_string(facts.Page);
            break;
        case 'P':
            parts[part] += std::to_string(facts.Pages);
            break;
        case '&':
            parts[part] += '&';
            break;
        case 'b':
            // From the third "&b" on the code is dropped and the text goes on in the right part,
            // which keeps the index within the array.
            if (part < 2)
                ++part;
            break;
        default: // a code we do not know stays as it was written
            parts[part] += '&';
            parts[part] += pattern[i];
            break;
        }
    }
    // With one "&b" the second part is the right one, not the centre: "&u&b&d" puts the date on
    // the right.
    switch (part) {
    case 0:
        return {parts[0], {}, {}};
    case 1:
        return {parts[0], {}, parts[1]};
    default:
        return {parts[0], parts[1], parts[2]};
    }
}

std::string PrintHeader() {
    // TRANSLATORS: the right-hand part of every printed page's header: "&p"
    // becomes the page's number and "&P" the number of pages.
    return std::string("&w&b") + platform::Tr("Page &p of &P");
}

std::string PrintedAddress(std::string_view address, std::string_view serverPrefix) {
    // The size is tested first so that the index below is in range. The slash must follow at once,
    // or a prefix ending in port 80 would also match port 8080.
    if (address.size() <= serverPrefix.size() || address.substr(0, serverPrefix.size()) != serverPrefix ||
        address[serverPrefix.size()] != '/')
        return std::string(address);
    const std::string path(address.substr(serverPrefix.size()));
    // "/caf%C3%A9.htm" becomes readable, while "/caf%C9.htm" does not give UTF-8 and keeps its
    // escapes. A malformed escape gives null and also leaves the path as it was.
    gchar* plain = g_uri_unescape_string(path.c_str(), nullptr);
    std::string place = plain && g_utf8_validate(plain, -1, nullptr) ? plain : path;
    g_free(plain);
    return place;
}

std::string ShortDate() {
    GDateTime* now = g_date_time_new_now_local();
    std::string date = TakeGString(g_date_time_format(now, "%x"));
    g_date_time_unref(now);
    return date;
}

void PrintDocument(TBrowser& browser, const PrintOptions& options,
                   std::function<void(const PrintOutcome&)> done) {
    if (!browser.HasDocument()) {
        if (done) {
            PrintOutcome nothing;
            nothing.Quiet = true;
            nothing.Error = "no document";
            done(nothing);
        }
        return;
    }
    if (TPrintJob::Running() > 0) {
        g_debug("a print is under way: another is left out");
        if (done) {
            PrintOutcome nothing;
            nothing.Quiet = true;
            nothing.Error = "a print is under way";
            done(nothing);
        }
        return;
    }
    PrintFacts facts;
    facts.Title = browser.DocumentTitle();
    facts.Address = options.Address.empty() ? browser.Address() : options.Address;
    facts.Date = ShortDate();
    auto* job = new TPrintJob(browser.View(), options, std::move(facts), std::move(done));
    job->Start();
}

} // namespace browser
