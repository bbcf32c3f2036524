/*
 * Converts between page paths, browser addresses and raw request targets. A target is first
 * decoded leniently, dropping bad escapes, and its result is then meant for DecodeUrlPath, which
 * stops with a message at the first bad one. Two further decoders start again from the raw target
 * and give the fallback names that ResolvePagePath tries. No state is shared between calls:
 * results go into return values or the caller's strings.
 */
#include "server/PageAddress.h"

#include <cstring>

namespace server {
namespace {

// Gives -1 for a character that is no hex digit, so callers must test the sign before combining
// two digits.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first decoding never writes more bytes than it reads, so out may be in.
// "%00" drops out like a malformed escape: a zero byte would end the path
// for everything after this layer.
size_t DecodeTargetBytes(const char* in, size_t length, char* out, bool plusIsSpace = true) {
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = in[i];
        if (c == '+' && plusIsSpace) {
            out[n++] = ' ';
        } else if (c != '%') {
            out[n++] = c;
        } else if (length - i >= 3) {
            const int h = HexValue(in[i + 1]);
            const int l = HexValue(in[i + 2]);
            // h | l is zero only when both digits are 0. "%41" gives 4 * 16 + 1 = 65, an "A".
            if (h >= 0 && l >= 0 && (h | l) != 0)
                out[n++] = static_cast<char>(h * 16 + l);
            // Skips both characters even when they were no hex digits, so "a%zzb" becomes "ab".
            i += 2;
        } else {
            break; // an escape cut short by the end drops out with the rest
        }
    }
    return n;
}

} // namespace

std::string AddressPrefix(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string PageAddress(int port, std::string_view path) {
    std::string address = AddressPrefix(port);
    address.append(path);
    return address;
}

std::string PagePathFromAddress(int port, std::string_view address) {
    // Only the length of the prefix counts, its text is not compared: for port 8080 the first 21
    // characters go.
    const size_t skip = AddressPrefix(port).size();
    if (address.size() <= skip)
        return {};
    return std::string(address.substr(skip));
}

std::optional<std::string> DecodeUrlPath(std::string_view text, std::string& error) {
    std::string out;
    if (!DecodeUrlPath(text, out, error))
        return std::nullopt;
    return out;
}

bool DecodeUrlPath(std::string_view text, std::string& out, std::string& error) {
    // The path is read as a zero-terminated string: a zero byte ends it.
    text = text.substr(0, text.find('\0'));
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            // Tested before the hex digits, so "%%41" gives "%41" and not an error.
            out += '%';
            ++i;
        } else if (i + 2 < text.size()) {
            const int h = HexValue(text[i + 1]);
            const int l = HexValue(text[i + 2]);
            if (h < 0 || l < 0) {
                // Positions in messages count from 1: "a%zz" fails at position 2. out keeps what
                // was decoded before the failure.
                error = "Invalid URL encoded character (";
                error.append(text.substr(i, 3));
                error += ") at position " + std::to_string(i + 1);
                return false;
            }
            out += static_cast<char>(h * 16 + l);
            i += 2;
        } else {
            error = "Error decoding URL style (%XX) encoded string at position " + std::to_string(i + 1);
            return false;
        }
    }
    return true;
}

size_t DecodeRequestTarget(char* text) {
    // The query is cut before decoding, so a "%3F" in the path becomes a "?" in the name instead
    // of starting a query.
    if (char* query = std::strchr(text, '?'); query != nullptr)
        *query = '\0';
    const size_t length = DecodeTargetBytes(text, std::strlen(text), text);
    text[length] = '\0';
    return length;
}

std::string DecodeRequestTarget(std::string_view target) {
    target = target.substr(0, target.find('\0'));
    target = target.substr(0, target.find('?'));
    std::string out(target.size(), '\0');
    out.resize(DecodeTargetBytes(target.data(), target.size(), out.data()));
    return out;
}

void DecodeTargetOnce(std::string_view target, std::string& out) {
    target = target.substr(0, target.find('\0'));
    target = target.substr(0, target.find('?'));
    // Sized for the longest possible result, then shrunk to the bytes written. target must not
    // view out, whose content changes before target is read.
    out.resize(target.size());
    out.resize(DecodeTargetBytes(target.data(), target.size(), out.data(), false));
}

void DecodeTargetKeepingMalformed(std::string_view target, std::string& out) {
    target = target.substr(0, target.find('\0'));
    target = target.substr(0, target.find('?'));
    out.clear();
    out.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        const char c = target[i];
        // The second digit is read only after the first proved valid. In "100%.html" the "." gives
        // -1, so the "%" is copied and reading goes on at the ".".
        const int h = c == '%' && i + 2 < target.size() ? HexValue(target[i + 1]) : -1;
        const int l = h >= 0 ? HexValue(target[i + 2]) : -1;
        // "%00" stays as it stands: a zero byte would end the path.
        if (l >= 0 && (h | l) != 0) {
            out += static_cast<char>(h * 16 + l);
            i += 2;
        } else {
            out += c;
        }
    }
}

std::string FolderLocation(std::string_view target) {
    const size_t query = target.find('?');
    std::string raw(target.substr(0, query));
    // The slash goes before the query: "/a b?x=1" becomes "/a%20b/?x=1".
    raw += '/';
    if (query != std::string_view::npos)
        raw.append(target.substr(query));
    std::string location;
    location.reserve(raw.size());
    for (const char c : raw) {
        // Unsigned, so that bytes from 0x80 up compare and index kHex correctly: 0xE9 becomes
        // "%E9".
        const auto b = static_cast<unsigned char>(c);
        // "%" is not in this list, so escapes already in the target are not escaped twice. Line
        // breaks are escaped and cannot end a header line.
        if (b <= 0x20 || b >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\') {
            constexpr char kHex[] = "0123456789ABCDEF";
            location += '%';
            location += kHex[b >> 4];
            location += kHex[b & 15];
        } else {
            location += c;
        }
    }
    return location;
}

} // namespace server
