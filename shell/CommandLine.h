#pragma once

// What the reader makes of its arguments before it opens anything: the
// first argument that is not an option names the book; --help and
// --version answer and end the program; any other option is an error.

namespace shell {

// Returns the exit status when the program ends here (0 after --help or
// --version, 2 for an option it does not know, with the usage on standard
// error), or -1 when the reader goes on to open the book.
int HandleCommandLine(int argc, char** argv);

} // namespace shell
