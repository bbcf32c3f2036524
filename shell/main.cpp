// The reader's entry point and the owner of its parts: the book first and
// its page server, then the toolkit, then the three windows hidden, then the
// main window is shown and the loop runs; at the end the windows go, then
// the page server, then the book.

#include "viewer/Main.h"

#include "book/Book.h"
#include "browser/EmbeddedFonts.h"
#include "browser/PageBounds.h"
#include "platform/CodePage.h"
#include "platform/DisplayMode.h"
#include "platform/RuntimeFolder.h"
#include "platform/SessionBuses.h"
#include "platform/Translation.h"
#include "server/BookPageSource.h"
#include "server/HTTPServer.h"
#include "shell/AboutBox.h"
#include "shell/CommandLine.h"
#include "shell/MessageForm.h"
#include "shell/RecentBooks.h"
#include "shell/Signals.h"
#include "shell/SplashScreen.h"
#include "shell/StartWindow.h"
#include "viewer/ErrorBox.h"
#include "viewer/Screen.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <glib.h>
#include <glibmm/exceptionhandler.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <memory>

namespace {

// The toolkit. The window's shape, stacking and frame are X11's.
bool InitToolkit(int& argc, char**& argv) {
    g_set_prgname("folioquay");
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "folioquay: %s\n", platform::Tr("cannot open the display"));
        return false;
    }
    Gtk::Main::init_gtkmm_internals();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The helper that brings the desktop's display mode back if the reader
    // ends without doing so is this same program under another name.
    if (platform::IsDisplayModeGuard(argc, argv))
        return platform::RunDisplayModeGuard(argc, argv);

    // Every line of the log on standard error, the details that
    // G_MESSAGES_DEBUG asks for too (GLib writes those to standard output).
    g_log_writer_default_set_use_stderr(TRUE);

    // The reader's own texts follow the desktop's language; --help and
    // --version answer before anything is opened.
    platform::InitTranslations();
    if (const int status = shell::HandleCommandLine(argc, argv); status >= 0)
        return status;
    // Before any other thread: it may set the environment of the page
    // processes.
    browser::ChooseTilePainting();
    // The reader's private folder, gone with the reader however it ends,
    // and the font configuration in it through which the book's fonts
    // reach the reader's own processes and no other program.
    platform::MakePrivateRuntimeFolder();
    std::atexit([] { platform::RemovePrivateRuntimeFolder(); });
    browser::UseBookFontConfiguration();
    // A bus the session advertises but that is gone stops nothing: the
    // reader runs without it.
    platform::CheckSessionBuses(platform::PrivateRuntimeFolder());

    // Nothing of the program runs before this: main makes each part
    // itself, in the order below, and hands it to those that use it.

    // The book, before the toolkit. A book file that cannot be opened
    // ends the program here, with the system's message and no window.
    std::unique_ptr<book::TBook> book;
    try {
        book = std::make_unique<book::TBook>(book::BookPathFromArguments(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "folioquay: %s\n", e.what());
        return 1;
    }
    // Started without a book, a copy of the reader that carries none shows
    // the reader's own window, where a book is chosen.
    if (argc < 2 && !book->CarriesContainer()) {
        book.reset();
        if (!InitToolkit(argc, argv))
            return 1;
        return shell::RunStartWindow();
    }
    // A book that did not load is still shown, as "Invalid eBook"; the
    // reason goes to the terminal as well as into the window.
    if (!book->IsLoaded())
        std::fprintf(stderr, "folioquay: %s: %s\n", book->Path().c_str(), book->LoadError().c_str());
    // Every text of the book, in every window, is read in its own code page.
    if (book->MarkedCodePage() != 0)
        platform::CodePage::SetCurrent(book->MarkedCodePage());

    // The book's page server, on the port the book's storage key draws (the
    // same at every run while it can be bound): its GUID and its author's
    // key, or its file for an unsigned book, so no other book reaches its
    // origin. It listens only while the main window is the active form.
    server::BookPageSource pages(book->Pages());
    server::THTTPServer pageServer(pages, server::THTTPServer::BookPortDraw(book->StorageKey()));
    // The view asks for the first page only once the windows and its page
    // process have started: time enough for a large book's index.
    book->Pages().PrepareIndex();

    if (!InitToolkit(argc, argv))
        return 1;
    // An error that escapes a handler while the loop runs is shown in the
    // standard error box, and the program goes on.
    viewer::TErrorBox errorBox;
    Glib::add_exception_handler(sigc::mem_fun(errorBox, &viewer::TErrorBox::ShowCurrentException));
    // The program's forms, among which one is the active form.
    viewer::TScreen screen(errorBox);
    // From here on, a signal to end closes the book once the loop runs.
    std::unique_ptr<viewer::TMainForm> mainForm;
    shell::CloseOnSignals([&mainForm, &errorBox] {
        if (mainForm)
            errorBox.Guarded([&mainForm] { mainForm->CloseWithoutMessage(); });
    });

    // The splash screen, on screen before anything else is built.
    std::unique_ptr<shell::TSplashScreenController> splash;
    if (book->Settings().SplashEnabled)
        splash = std::make_unique<shell::TSplashScreenController>(book->Settings());

    // The windows, all hidden: the main window, the About box, the
    // message dialog.
    mainForm = std::make_unique<viewer::TMainForm>(*book, pageServer, screen, errorBox);
    errorBox.SetOwner(mainForm.get());
    auto aboutBox = std::make_unique<shell::TAboutBox>(*mainForm);
    auto messageForm = std::make_unique<shell::TMessageForm>(*mainForm);
    screen.AddForm(aboutBox->Window());
    screen.AddForm(messageForm->Window());
    mainForm->SetDialogs({
        [&messageForm](const std::string& caption, const std::string& text) {
            messageForm->Execute(caption, text);
        },
        [&aboutBox](const book::TBook& b) { aboutBox->Fill(b.Settings()); },
        [&aboutBox] { aboutBox->ShowModal(); },
    });

    // The splash screen asks the main window for the opening message.
    if (splash)
        splash->AskOpeningMessage = sigc::mem_fun(*mainForm, &viewer::TMainForm::PostOpeningMessage);

    // The splash screen that closes once the windows exist; one that
    // waits for a click or its time stays until the program ends.
    if (splash && book->Settings().SplashMode == 0)
        splash.reset();

    // Show the main window and run until it closes.
    mainForm->show();
    // A book named on the command line goes on the desktop's recent list,
    // once the first page was asked for: reading and writing the list's
    // file then overlaps the start of the page's process.
    if (argc > 1 && book->IsLoaded())
        shell::RememberBook(gtk_recent_manager_get_default(), book->Path(),
                            platform::AnsiToUtf8(book->Settings().Title),
                            platform::AnsiToUtf8(book->Settings().AuthorName));
    if (!mainForm->Closed())
        gtk_main();

    // Teardown: the windows (the main window's hide and destroy handlers run
    // now) and a splash screen still open; then, as main's own, the screen
    // and the error box, the page server, and the book last.
    mainForm->hide();
    screen.RemoveForm(messageForm->Window());
    screen.RemoveForm(aboutBox->Window());
    messageForm.reset();
    aboutBox.reset();
    errorBox.SetOwner(nullptr);
    mainForm.reset();
    splash.reset();
    return 0;
}
