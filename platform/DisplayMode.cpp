#include "platform/DisplayMode.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

std::optional<size_t> ChooseDisplayMode(const std::vector<DisplayModeInfo>& modes, int width, int height) {
    std::optional<size_t> best;
    for (size_t i = 0; i < modes.size(); ++i) {
        if (modes[i].Width != width || modes[i].Height != height)
            continue;
        if (!best || modes[i].Refresh > modes[*best].Refresh)
            best = i;
    }
    return best;
}

double RefreshRate(unsigned long dotClock, unsigned hTotal, unsigned vTotal, unsigned long flags) {
    double lines = vTotal;
    if (flags & RR_DoubleScan)
        lines *= 2;
    if (flags & RR_Interlace)
        lines /= 2;
    if (hTotal == 0 || lines <= 0)
        return 0;
    return static_cast<double>(dotClock) / (static_cast<double>(hTotal) * lines);
}

ScreenBox ScreenAround(const std::vector<ScreenBox>& boxes, int minWidth, int minHeight, int maxWidth,
                       int maxHeight) {
    // The screen's origin is always the root window's; only its far edges move.
    int right = 0, bottom = 0;
    for (const ScreenBox& b : boxes) {
        right = std::max(right, b.X + b.Width);
        bottom = std::max(bottom, b.Y + b.Height);
    }
    ScreenBox s;
    s.Width = std::clamp(right, minWidth, std::max(minWidth, maxWidth));
    s.Height = std::clamp(bottom, minHeight, std::max(minHeight, maxHeight));
    return s;
}

namespace {

// ---- holders for what Xrandr hands out ----

struct ResourcesFree {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputFree {
    void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcFree {
    void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputFree>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcFree>;

// Xlib's error handler is one for the whole process, and the toolkit keeps
// its own there. While a trap is set, errors on our connection are counted;
// those of any other connection go on to the handler that was there before.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        outer_ = current_;
        savedErrors_ = errors_;
        current_ = this;
        errors_ = 0;
        previous_ = XSetErrorHandler(&Handler);
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
        current_ = outer_;
        errors_ = savedErrors_;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    bool Failed() {
        XSync(display_, False);
        return errors_ != 0;
    }

private:
    static int Handler(Display* display, XErrorEvent* event) {
        if (current_ && display == current_->display_) {
            ++errors_;
            return 0;
        }
        return current_ && current_->previous_ ? current_->previous_(display, event) : 0;
    }

    Display* display_;
    ErrorTrap* outer_ = nullptr;
    int savedErrors_ = 0;
    XErrorHandler previous_ = nullptr;
    static inline ErrorTrap* current_ = nullptr;
    static inline int errors_ = 0;
};

Resources GetResources(Display* display, Window root, bool current) {
    // The current resources need RandR 1.3; the other call probes the
    // outputs, which is slow but what 1.2 offers.
    return Resources(current ? XRRGetScreenResourcesCurrent(display, root)
                             : XRRGetScreenResources(display, root));
}

const XRRModeInfo* FindMode(const XRRScreenResources& res, RRMode id) {
    for (int i = 0; i < res.nmode; ++i)
        if (res.modes[i].id == id)
            return &res.modes[i];
    return nullptr;
}

bool Sideways(Rotation rotation) {
    return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
}

// The output whose mode the book's size replaces.
RROutput PickOutput(Display* display, Window root, const XRRScreenResources& res) {
    auto usable = [&](RROutput id) {
        OutputInfo o(XRRGetOutputInfo(display, const_cast<XRRScreenResources*>(&res), id));
        return o && o->connection == RR_Connected && o->crtc != 0;
    };
    RROutput primary = XRRGetOutputPrimary(display, root);
    if (primary && usable(primary))
        return primary;
    for (int i = 0; i < res.noutput; ++i)
        if (usable(res.outputs[i]))
            return res.outputs[i];
    return 0;
}

int Scaled(int pixels, int refPixels, int refMm) {
    // Keeps the screen's resolution in dots per inch; a screen without a
    // physical size is taken as 96 dpi.
    if (refPixels > 0 && refMm > 0)
        return static_cast<int>(static_cast<long long>(pixels) * refMm / refPixels);
    return static_cast<int>(std::lround(pixels * 25.4 / 96));
}

} // namespace

// What is changed and what comes back: one CRTC's configuration and the size
// of the screen around it.
struct DesktopState {
    RRCrtc Crtc = 0;
    RRMode Mode = 0;
    int X = 0, Y = 0;
    Rotation Rot = RR_Rotate_0;
    std::vector<RROutput> Outputs;
    int ScreenWidth = 0, ScreenHeight = 0, ScreenMmWidth = 0, ScreenMmHeight = 0;

    std::vector<std::string> Encode() const {
        std::vector<std::string> out = {std::to_string(Crtc),
                                        std::to_string(Mode),
                                        std::to_string(X),
                                        std::to_string(Y),
                                        std::to_string(Rot),
                                        std::to_string(ScreenWidth),
                                        std::to_string(ScreenHeight),
                                        std::to_string(ScreenMmWidth),
                                        std::to_string(ScreenMmHeight)};
        for (RROutput o : Outputs)
            out.push_back(std::to_string(o));
        return out;
    }

    static std::optional<DesktopState> Decode(int count, char** fields) {
        std::vector<long long> v;
        for (int i = 0; i < count; ++i) {
            errno = 0;
            char* end = nullptr;
            long long n = std::strtoll(fields[i], &end, 10);
            if (errno || end == fields[i] || *end)
                return std::nullopt;
            v.push_back(n);
        }
        if (v.size() < 10)
            return std::nullopt;
        DesktopState s;
        s.Crtc = static_cast<RRCrtc>(v[0]);
        s.Mode = static_cast<RRMode>(v[1]);
        s.X = static_cast<int>(v[2]);
        s.Y = static_cast<int>(v[3]);
        s.Rot = static_cast<Rotation>(v[4]);
        s.ScreenWidth = static_cast<int>(v[5]);
        s.ScreenHeight = static_cast<int>(v[6]);
        s.ScreenMmWidth = static_cast<int>(v[7]);
        s.ScreenMmHeight = static_cast<int>(v[8]);
        for (size_t i = 9; i < v.size(); ++i)
            s.Outputs.push_back(static_cast<RROutput>(v[i]));
        return s;
    }
};

namespace {

// Sets one CRTC and then the screen to the size wanted (at least the box
// around every CRTC). A screen that must grow for the CRTC grows first; one
// that shrinks, after. The server is held meanwhile, so that no client sees
// the half-done state. Returns whether the server took all of it.
bool Apply(Display* display, bool currentResources, const DesktopState& target, int wantWidth, int wantHeight,
           int wantMmWidth, int wantMmHeight) {
    Window root = DefaultRootWindow(display);
    ErrorTrap trap(display);
    XGrabServer(display);
    bool ok = false;
    if (Resources res = GetResources(display, root, currentResources)) {
        const XRRModeInfo* mode = FindMode(*res, target.Mode);
        int minW = 1, minH = 1, maxW = 32767, maxH = 32767;
        XRRGetScreenSizeRange(display, root, &minW, &minH, &maxW, &maxH);
        Window r;
        int gx, gy;
        unsigned gw = 0, gh = 0, border, depth;
        XGetGeometry(display, root, &r, &gx, &gy, &gw, &gh, &border, &depth);
        const int curW = static_cast<int>(gw), curH = static_cast<int>(gh);
        const int curMmW = DisplayWidthMM(display, DefaultScreen(display));
        const int curMmH = DisplayHeightMM(display, DefaultScreen(display));

        std::vector<ScreenBox> boxes;
        for (int i = 0; i < res->ncrtc; ++i) {
            if (res->crtcs[i] == target.Crtc)
                continue;
            CrtcInfo c(XRRGetCrtcInfo(display, res.get(), res->crtcs[i]));
            if (c && c->mode)
                boxes.push_back({c->x, c->y, static_cast<int>(c->width), static_cast<int>(c->height)});
        }
        if (mode) {
            int w = static_cast<int>(mode->width), h = static_cast<int>(mode->height);
            if (Sideways(target.Rot))
                std::swap(w, h);
            boxes.push_back({target.X, target.Y, w, h});
        }
        const ScreenBox needed = ScreenAround(boxes, minW, minH, maxW, maxH);

        int nowW = curW, nowH = curH;
        if (mode && (needed.Width > curW || needed.Height > curH)) {
            nowW = std::max(curW, needed.Width);
            nowH = std::max(curH, needed.Height);
            XRRSetScreenSize(display, root, nowW, nowH, Scaled(nowW, curW, curMmW),
                             Scaled(nowH, curH, curMmH));
        }
        Status status =
            mode ? XRRSetCrtcConfig(display, res.get(), target.Crtc, CurrentTime, target.X, target.Y,
                                    target.Mode, target.Rot, const_cast<RROutput*>(target.Outputs.data()),
                                    static_cast<int>(target.Outputs.size()))
                 : RRSetConfigFailed;
        if (status == RRSetConfigSuccess) {
            const int finalW = std::clamp(std::max(wantWidth, needed.Width), minW, std::max(minW, maxW));
            const int finalH = std::clamp(std::max(wantHeight, needed.Height), minH, std::max(minH, maxH));
            if (finalW != nowW || finalH != nowH)
                XRRSetScreenSize(display, root, finalW, finalH,
                                 wantMmWidth > 0 ? wantMmWidth : Scaled(finalW, curW, curMmW),
                                 wantMmHeight > 0 ? wantMmHeight : Scaled(finalH, curH, curMmH));
            ok = true;
        } else if (nowW != curW || nowH != curH) {
            XRRSetScreenSize(display, root, curW, curH, curMmW, curMmH);
        }
    }
    XUngrabServer(display);
    return !trap.Failed() && ok;
}

bool ApplyDesktop(Display* display, bool currentResources, const DesktopState& saved) {
    return Apply(display, currentResources, saved, saved.ScreenWidth, saved.ScreenHeight, saved.ScreenMmWidth,
                 saved.ScreenMmHeight);
}

} // namespace

struct DisplayModeSwitch::State {
    Display* Dpy = nullptr;
    bool CurrentResources = false; // RandR 1.3 or later
    std::optional<DesktopState> Saved;
    int GuardSocket = -1;
    pid_t GuardPid = -1;

    void StartGuard();
    void DismissGuard();
};

void DisplayModeSwitch::State::StartGuard() {
    // Our end is closed on exec, so that no other program the reader starts
    // keeps it open; the guard's end becomes its descriptor 3.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    int childEnd = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    if (childEnd < 0) {
        close(sv[0]);
        return;
    }
    std::vector<std::string> args = {kDisplayModeGuardName, DisplayString(Dpy)};
    for (std::string& field : Saved->Encode())
        args.push_back(std::move(field));
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
    // It holds none of the reader's terminal or pipes: whoever reads the
    // reader's output must see its end when the reader ends.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // This very program: the book's executable is the reader itself.
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(childEnd);
    if (rc != 0) {
        close(sv[0]);
        return;
    }
    GuardSocket = sv[0];
    GuardPid = pid;
}

void DisplayModeSwitch::State::DismissGuard() {
    if (GuardSocket < 0)
        return;
    // No signal when the guard is gone already.
    (void)send(GuardSocket, "D", 1, MSG_NOSIGNAL);
    close(GuardSocket);
    GuardSocket = -1;
    // The guard leaves at once on the word; it is reaped here so that no
    // zombie stays behind, but never waited for long.
    for (int i = 0; i < 200; ++i) {
        pid_t r = waitpid(GuardPid, nullptr, WNOHANG);
        if (r == GuardPid || (r < 0 && errno != EINTR))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    GuardPid = -1;
}

DisplayModeSwitch::DisplayModeSwitch(std::unique_ptr<State> state) : state_(std::move(state)) {}

DisplayModeSwitch::~DisplayModeSwitch() {
    Restore();
    XCloseDisplay(state_->Dpy);
}

bool DisplayModeSwitch::Switched() const {
    return state_->Saved.has_value();
}

std::unique_ptr<DisplayModeSwitch> DisplayModeSwitch::Open(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 2)) {
        XCloseDisplay(display);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->Dpy = display;
    state->CurrentResources = major > 1 || minor >= 3;
    return std::unique_ptr<DisplayModeSwitch>(new DisplayModeSwitch(std::move(state)));
}

DisplayModeResult DisplayModeSwitch::SetMode(int width, int height) {
    Display* display = state_->Dpy;
    Window root = DefaultRootWindow(display);
    std::optional<DesktopState> desktop;
    RRMode chosen = 0;
    {
        ErrorTrap trap(display);
        Resources res = GetResources(display, root, state_->CurrentResources);
        if (!res)
            return DisplayModeResult::Unavailable;
        RROutput output = PickOutput(display, root, *res);
        OutputInfo out(output ? XRRGetOutputInfo(display, res.get(), output) : nullptr);
        CrtcInfo crtc(out ? XRRGetCrtcInfo(display, res.get(), out->crtc) : nullptr);
        if (!crtc || !crtc->mode)
            return DisplayModeResult::Unavailable;
        // The CRTC's size on the screen is rotated already; its modes are not.
        const bool sideways = Sideways(crtc->rotation);
        if (static_cast<int>(crtc->width) == width && static_cast<int>(crtc->height) == height)
            return DisplayModeResult::Unchanged;

        std::vector<DisplayModeInfo> modes;
        bool another = false;
        for (int i = 0; i < out->nmode; ++i) {
            const XRRModeInfo* m = FindMode(*res, out->modes[i]);
            if (!m)
                continue;
            int w = static_cast<int>(m->width), h = static_cast<int>(m->height);
            if (sideways)
                std::swap(w, h);
            modes.push_back({m->id, w, h, RefreshRate(m->dotClock, m->hTotal, m->vTotal, m->modeFlags)});
            another = another || m->id != crtc->mode;
        }
        // An output with nothing else to show (a virtual framebuffer's) cannot
        // change its mode at all.
        if (!another)
            return DisplayModeResult::Unavailable;
        std::optional<size_t> pick = ChooseDisplayMode(modes, width, height);
        if (!pick)
            return DisplayModeResult::NoSuchMode;
        chosen = modes[*pick].Id;

        DesktopState d;
        d.Crtc = out->crtc;
        d.Mode = crtc->mode;
        d.X = crtc->x;
        d.Y = crtc->y;
        d.Rot = crtc->rotation;
        d.Outputs.assign(crtc->outputs, crtc->outputs + crtc->noutput);
        Window r;
        int gx, gy;
        unsigned gw = 0, gh = 0, border, depth;
        XGetGeometry(display, root, &r, &gx, &gy, &gw, &gh, &border, &depth);
        d.ScreenWidth = static_cast<int>(gw);
        d.ScreenHeight = static_cast<int>(gh);
        d.ScreenMmWidth = DisplayWidthMM(display, DefaultScreen(display));
        d.ScreenMmHeight = DisplayHeightMM(display, DefaultScreen(display));
        if (trap.Failed())
            return DisplayModeResult::Unavailable;
        desktop = std::move(d);
    }

    // The first switch keeps the desktop's own state; a later one replaces
    // only the book's mode.
    const bool first = !state_->Saved;
    if (first) {
        state_->Saved = desktop;
        state_->StartGuard();
    }
    DesktopState target = *desktop;
    target.Mode = chosen;
    // The screen shrinks to the new picture; its physical size keeps the
    // desktop's dots per inch.
    if (Apply(display, state_->CurrentResources, target, 0, 0, 0, 0))
        return DisplayModeResult::Switched;
    if (first) {
        ApplyDesktop(display, state_->CurrentResources, *state_->Saved);
        state_->Saved.reset();
        state_->DismissGuard();
    }
    return DisplayModeResult::Refused;
}

void DisplayModeSwitch::Restore() {
    if (!state_->Saved)
        return;
    ApplyDesktop(state_->Dpy, state_->CurrentResources, *state_->Saved);
    state_->Saved.reset();
    state_->DismissGuard();
}

// ---- the guard ----

bool IsDisplayModeGuard(int argc, char** argv) {
    return argc >= 1 && argv[0] && std::string_view(argv[0]) == kDisplayModeGuardName;
}

int RunDisplayModeGuard(int argc, char** argv) {
    // The reader's terminal and process group may be sent signals that end
    // the reader: the guard must outlive it to do its one job.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        signal(sig, SIG_IGN);
    // Nothing of the reader's stays open here but the socket (3) and the
    // standard streams.
    close_range(4, ~0U, 0);
    if (argc < 3)
        return 2;
    const std::string displayName = argv[1];
    std::optional<DesktopState> saved = DesktopState::Decode(argc - 2, argv + 2);
    if (!saved)
        return 2;
    for (;;) {
        char word = 0;
        ssize_t n = read(3, &word, 1);
        if (n == 1 && word == 'D')
            return 0; // the reader brought the mode back itself
        if (n == 1 || (n < 0 && errno == EINTR))
            continue;
        break; // the reader is gone without a word
    }
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return 1;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    bool ok = false;
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor))
        ok = ApplyDesktop(display, major > 1 || minor >= 3, *saved);
    XCloseDisplay(display);
    return ok ? 0 : 1;
}

} // namespace platform
