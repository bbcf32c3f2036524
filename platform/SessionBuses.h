#pragma once

// The session's message buses as the reader finds them at its start. The
// web engine's sandbox hands each bus it knows of to its page processes
// through a proxy of its own, and it ends the whole program when that proxy
// cannot reach its bus. A bus that is advertised but gone (its socket
// removed with the runtime folder it lived in, while the display still
// names it) must not stop the reader: it runs without that bus instead,
// with a warning.

#include <string>
#include <string_view>

namespace platform {

// Whether a D-Bus server address ("unix:path=...,guid=...;tcp:...") can be
// reached: one of its unix sockets takes a connection, or it names a
// transport other than unix sockets, which is taken as it is.
bool BusAddressReachable(std::string_view address);

// Looks at the session bus (DBUS_SESSION_BUS_ADDRESS) and the accessibility
// bus (the display's AT_SPI_BUS, and what the session bus's org.a11y.Bus
// answers, without starting it). A session bus that cannot be reached is
// dropped from the environment; an accessibility bus that cannot be reached
// turns the accessibility bridge off for this run, in the reader and in its
// page processes. Each is one warning. privateFolder is the reader's private
// runtime folder (platform/RuntimeFolder.h), where the engine is pointed to
// no accessibility bus. Call it before the toolkit starts.
void CheckSessionBuses(const std::string& privateFolder);

} // namespace platform
