#include "platform/SessionBuses.h"

#include "platform/Log.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// A value of an address, its %XX escapes undone; nothing when one is broken.
bool Unescape(std::string_view value, std::string& out) {
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 2 >= value.size())
            return false;
        const int high = g_ascii_xdigit_value(value[i + 1]), low = g_ascii_xdigit_value(value[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Whether a unix socket (abstract when its name is so marked) takes a
// connection now.
bool SocketAnswers(const std::string& name, bool abstract) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (name.empty() || name.size() + offset >= sizeof where.sun_path)
        return false;
    std::memcpy(where.sun_path + offset, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int result;
    while ((result = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), length)) != 0 &&
           errno == EINTR) {
    }
    ::close(fd);
    return result == 0;
}

// Whether one address (no ';') can be reached.
bool OneAddressReachable(std::string_view entry) {
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos)
        return false;
    if (entry.substr(0, colon) != "unix")
        return true;
    std::string_view rest = entry.substr(colon + 1);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = pair.substr(0, equals);
        std::string value;
        if (!Unescape(pair.substr(equals + 1), value))
            return false;
        if (key == "path")
            return SocketAnswers(value, false);
        if (key == "abstract")
            return SocketAnswers(value, true);
        if (key == "dir" || key == "tmpdir" || key == "runtime")
            return true; // listening addresses: what a client gets is another
    }
    return false;
}

// The display's AT_SPI_BUS, where the accessibility bus's launcher names its
// bus on X11; empty without a display or the property.
std::string DisplayAccessibilityBus() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    std::string address;
    const Atom atom = XInternAtom(display, "AT_SPI_BUS", True);
    if (atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 8192, False, XA_STRING, &type,
                               &format, &items, &after, &data) == Success &&
            data && format == 8)
            address.assign(reinterpret_cast<const char*>(data), items);
        if (data)
            XFree(data);
    }
    XCloseDisplay(display);
    return address;
}

// What the session bus's org.a11y.Bus answers, if it runs: it is not
// started for the question.
std::string SessionAccessibilityBus() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session || session[0] == '\0')
        return {};
    GError* error = nullptr;
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
        session,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return {};
    }
    std::string address;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    if (reply) {
        const gchar* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        address = text ? text : "";
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    return address;
}

} // namespace

bool BusAddressReachable(std::string_view address) {
    while (!address.empty()) {
        const size_t semicolon = address.find(';');
        if (OneAddressReachable(address.substr(0, semicolon)))
            return true;
        address = semicolon == std::string_view::npos ? std::string_view() : address.substr(semicolon + 1);
    }
    return false;
}

void CheckSessionBuses(const std::string& privateFolder) {
    if (const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        session && session[0] != '\0' && !BusAddressReachable(session)) {
        g_warning("the session bus at %s cannot be reached: the reader runs without it", session);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    for (const std::string& address : {DisplayAccessibilityBus(), SessionAccessibilityBus()}) {
        if (address.empty() || BusAddressReachable(address))
            continue;
        g_warning(
            "the accessibility bus at %s cannot be reached: the reader runs without its accessibility bridge",
            address.c_str());
        // The toolkit's bridge in the reader, and the engine's in its page
        // processes (an empty address: no bus). The engine's sandbox still
        // starts its proxy for the bus it finds, and needs the bus's folder
        // for that: it is given one that exists, the reader's own, where
        // no bus answers. The only other thread by now is the bus
        // connection's worker, which reads no environment.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
        if (!privateFolder.empty())
            ::setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + privateFolder + "/no-accessibility-bus").c_str(),
                     1);
        return;
    }
}

} // namespace platform
