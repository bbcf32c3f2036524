#include "shell/SplashScreen.h"

#include "book/Book.h"
#include "platform/Caption.h"
#include "platform/CodePage.h"
#include "shell/SplashRules.h"
#include "viewer/Main.h"

#include <algorithm>
#include <gdk/gdk.h>
#include <gdkmm/pixbuf.h>
#include <glib.h>
#include <glibmm/main.h>

namespace shell {

namespace {

// X11 keeps window sizes in 15 bits; a larger picture is shown cut.
int WindowSize(int v) {
    return std::clamp(v, 1, 32767);
}

// How long start-up waits at most for the window's first picture on screen.
constexpr gint64 kFirstPaintWait = gint64{3} * G_USEC_PER_SEC;

} // namespace

// ---- the window ----

TSplashWindow::TSplashWindow() : Gtk::Window(Gtk::WINDOW_TOPLEVEL) {
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
}

TSplashWindow::~TSplashWindow() {
    Timer.Source.disconnect();
}

void TSplashWindow::Release(std::unique_ptr<TSplashWindow> window) {
    if (!window)
        return;
    window->OnClick = nullptr;
    window->OnCloseQuery = nullptr;
    window->Timer.Source.disconnect();
    // Before the toolkit's own events: the window goes as soon as the loop
    // runs, before another click on it could be taken.
    Glib::signal_idle().connect_once([w = window.release()] { delete w; }, Glib::PRIORITY_HIGH);
}

bool TSplashWindow::on_button_press_event(GdkEventButton* event) {
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS)
        pressed_ = true;
    return true;
}

bool TSplashWindow::on_button_release_event(GdkEventButton* event) {
    // A click is a press and its release on the window.
    if (event->button != 1 || !pressed_)
        return true;
    pressed_ = false;
    const int w = get_width(), h = get_height();
    if (event->x >= 0 && event->y >= 0 && event->x < w && event->y < h && OnClick)
        OnClick();
    return true;
}

bool TSplashWindow::on_delete_event(GdkEventAny*) {
    bool canClose = true;
    if (!OnCloseQuery)
        return true; // released: it goes by itself
    OnCloseQuery(canClose);
    // A window of the program that may close is hidden, not destroyed: the
    // controller still holds it.
    if (canClose)
        hide();
    return true;
}

// ---- the controller ----

TSplashScreenController::TSplashScreenController(const book::TBookSettings& book) : book_(book) {
    BuildSplashWindow();
}

TSplashScreenController::~TSplashScreenController() {
    CloseSplash();
}

void TSplashScreenController::BuildSplashWindow() {
    const gint64 built = g_get_monotonic_time();
    const platform::Image& image = book_.SplashImage;

    // A plain window of the program, without an owner or a border.
    auto window = std::make_unique<TSplashWindow>();
    window->set_title(platform::ClippedCaption(platform::AnsiToUtf8(book_.Title)));
    window->set_decorated(false);
    window->set_skip_taskbar_hint(true);
    window->set_skip_pager_hint(true);

    // The picture's size.
    const int width = WindowSize(image.Width()), height = WindowSize(image.Height());
    window->set_resizable(false);
    window->set_size_request(width, height);
    window->set_default_size(width, height);

    // Centred on the box around all monitors, also past its edges when
    // the picture is larger; above every other window.
    const viewer::TScreenMetrics screen = viewer::MeasureScreen();
    window->move((screen.VirtualWidth - width) / 2, (screen.VirtualHeight - height) / 2);
    // Given as the user's position: window managers move a program's own
    // choice fully onto the screen, and a picture larger than the screen
    // must keep its centre.
    Gdk::Geometry fixed{};
    fixed.min_width = fixed.max_width = width;
    fixed.min_height = fixed.max_height = height;
    window->set_geometry_hints(*window, fixed, Gdk::HINT_MIN_SIZE | Gdk::HINT_MAX_SIZE | Gdk::HINT_USER_POS);
    window->set_keep_above(true);

    // Clicks and close requests go to the controller.
    window->OnClick = [this] { SplashClick(); };
    window->OnCloseQuery = [this](bool& canClose) { SplashCloseQuery(canClose); };

    // A copy of the picture fills the window.
    if (!image.Empty()) {
        auto view = Gdk::Pixbuf::create_from_data(image.Rgba().data(), Gdk::COLORSPACE_RGB, true, 8,
                                                  image.Width(), image.Height(), image.Width() * 4);
        window->Picture.set(view->copy());
    }
    window->Picture.set_halign(Gtk::ALIGN_START);
    window->Picture.set_valign(Gtk::ALIGN_START);
    window->add(window->Picture);

    // The timer closes the timed splash screen once.
    if (book_.SplashMode == kSplashTimed) {
        window->Timer.Name = "Timer";
        window->Timer.Interval = SplashTimerInterval(book_.SplashDuration);
        window->Timer.Enabled = true;
    }

    // Shown with the keyboard focus, and on screen before start-up goes
    // on: start-up runs no main loop until its end, so the first picture
    // is waited for here and the display is flushed.
    bool drawn = false;
    sigc::connection paint = window->signal_draw().connect(
        [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
            drawn = true;
            return false;
        },
        true);
    window->show_all();
    window->present();
    SplashWindow = std::move(window);
    {
        // Wakes the wait now and then, so that its end is seen even when
        // nothing else happens.
        sigc::connection tick = Glib::signal_timeout().connect([] { return true; }, 20);
        const gint64 deadline = g_get_monotonic_time() + kFirstPaintWait;
        while (!drawn && SplashWindow && g_get_monotonic_time() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        tick.disconnect();
    }
    paint.disconnect();
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_sync(display);

    // The timer counts from the build, but its event is first taken when the
    // main loop runs, never during the wait above.
    if (SplashWindow && SplashWindow->Timer.Enabled) {
        const gint64 elapsedMs = (g_get_monotonic_time() - built) / 1000;
        const auto remaining = static_cast<unsigned>(
            std::max<gint64>(0, static_cast<gint64>(SplashWindow->Timer.Interval) - elapsedMs));
        SplashWindow->Timer.Source = Glib::signal_timeout().connect(
            [this] {
                SplashTimer();
                return false;
            },
            remaining);
    }
}

void TSplashScreenController::SplashClick() {
    if (SplashClickCloses(book_.SplashMode))
        CloseSplash();
}

void TSplashScreenController::SplashCloseQuery(bool& CanClose) {
    const bool timerEnabled =
        SplashWindow && SplashWindow->Timer.Name == "Timer" && SplashWindow->Timer.Enabled;
    CanClose = SplashCloseAnswer(book_.SplashMode, timerEnabled, CanClose);
}

void TSplashScreenController::SplashTimer() {
    if (SplashWindow)
        SplashWindow->Timer.Enabled = false;
    CloseSplash();
}

void TSplashScreenController::CloseSplash() {
    if (SplashWindow)
        TSplashWindow::Release(std::move(SplashWindow));
    // Posted, never sent: the message is shown when the loop takes it.
    if (book_.SplashEnabled && book_.ShowOpeningMessage)
        AskOpeningMessage();
}

} // namespace shell
