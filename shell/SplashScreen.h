#pragma once

// The book's splash screen: its picture in a borderless window above all
// others, from the earliest moment of start-up until it closes in the way
// the book's SplashMode chooses. Closing it asks the main window for the
// opening message.

#include <cstdint>
#include <functional>
#include <gtkmm/image.h>
#include <gtkmm/window.h>
#include <memory>
#include <string>

namespace book {
struct TBookSettings;
}

namespace shell {

// A timer owned by a window, looked up among the window's parts by name.
struct TWindowTimer {
    std::string Name;
    bool Enabled = false;
    uint32_t Interval = 0; // milliseconds
    sigc::connection Source;
};

// The splash window: the picture fills it; clicks and close requests go to
// whoever the controller connected. Once released it does nothing more.
class TSplashWindow : public Gtk::Window {
public:
    TSplashWindow();
    ~TSplashWindow() override;

    Gtk::Image Picture;
    TWindowTimer Timer;
    std::function<void()> OnClick;
    std::function<void(bool& canClose)> OnCloseQuery;

    // Cuts the window off from its handlers and its timer and queues its
    // destruction until the main loop next runs; until then it stays on
    // screen. Safe from inside its own event handlers.
    static void Release(std::unique_ptr<TSplashWindow> window);

protected:
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_delete_event(GdkEventAny* event) override;

private:
    bool pressed_ = false;
};

class TSplashScreenController {
public:
    // Stores the book, then builds and shows the window.
    explicit TSplashScreenController(const book::TBookSettings& book);
    // Closes the splash screen, if it is still open.
    virtual ~TSplashScreenController();
    TSplashScreenController(const TSplashScreenController&) = delete;
    TSplashScreenController& operator=(const TSplashScreenController&) = delete;

    void BuildSplashWindow();
    // Releases the window, if there is one, and asks the main window for the
    // opening message when the book has one.
    void CloseSplash();

    void SplashClick();
    void SplashCloseQuery(bool& CanClose);
    void SplashTimer();

    // The splash window while it exists; none once CloseSplash released it.
    std::unique_ptr<TSplashWindow> SplashWindow;
    // Asks the main window for the opening message: nothing until start-up
    // connects it, and nothing once the main window is gone.
    sigc::slot<void> AskOpeningMessage;

private:
    const book::TBookSettings& book_;
};

} // namespace shell
