#pragma once

#include "platform/CodePage.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// "http://127.0.0.1:" + port, the start of every page address.
std::string AddressPrefix(int port);
// The browser address of a page path; nothing is escaped.
std::string PageAddress(int port, std::string_view path);
// The address less the first AddressPrefix(port).size() characters; empty
// when the address is no longer than that.
std::string PagePathFromAddress(int port, std::string_view address);

// The page server's second decoding of a request path. On a malformed escape
// returns nothing and sets error to the failure's message.
std::optional<std::string> DecodeUrlPath(std::string_view text, std::string& error);
// The same into out (replacing its content, keeping its capacity); returns
// false with error set on a malformed escape.
bool DecodeUrlPath(std::string_view text, std::string& out, std::string& error);

// The first decoding, which the HTTP layer applies to a request target before
// the page server sees it: the query (from the first "?") is cut off, "+"
// becomes a space and "%XX" of value 1 to 255 becomes that byte. It never
// fails: a malformed escape, and "%00", drop out together with the (at most
// two) characters after the "%". Works in place on a zero-terminated text and
// returns the new length; the result is never longer.
size_t DecodeRequestTarget(char* text);
std::string DecodeRequestTarget(std::string_view target);
// The target decoded once as web servers do: the query cut off, "%XX" of
// value 1 to 255 made that byte, "+" kept; a malformed escape and "%00" drop
// out as in the first decoding. Replaces out's content.
void DecodeTargetOnce(std::string_view target, std::string& out);

// The target decoded once with its malformed escapes kept: the query cut
// off, "%XX" of value 1 to 255 made that byte, "+" kept, and a "%" that
// starts no such escape (and "%00") kept as it stands, as a web view sends
// a name like "100%.html" written raw in a link. Replaces out's content.
void DecodeTargetKeepingMalformed(std::string_view target, std::string& out);

// The page a request reaches, as the page server finds it: the path after
// both decodings; when no page has that name and it holds bytes outside
// ASCII, the same read as UTF-8 and converted to the book's code page
// (codePage); when still nothing is found or the second decoding failed,
// the target decoded once ("+" kept, "%25" a "%"), since a web view escapes
// a page's name that way; last, the target decoded once with its malformed
// escapes kept ("100%.html" as sent). found(path) is called with each name
// in turn until it returns true. Returns whether one did; otherwise error
// holds the second decoding's message when it failed (a 500), or is empty
// (a 404).
template <typename Found>
bool ResolvePagePath(std::string_view documentPath, std::string_view target,
                     const platform::CodePage& codePage, Found&& found, std::string& error) {
    thread_local std::string decoded, other, literal;
    error.clear();
    const bool decodedOk = DecodeUrlPath(documentPath, decoded, error);
    if (decodedOk) {
        if (found(std::string_view(decoded)))
            return true;
        const bool nonAscii = std::any_of(decoded.begin(), decoded.end(),
                                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (nonAscii && codePage.FromUtf8(decoded, other) && other != decoded &&
            found(std::string_view(other)))
            return true;
    }
    if (!target.empty()) {
        DecodeTargetOnce(target, other);
        if (!(decodedOk && other == decoded) && found(std::string_view(other))) {
            error.clear();
            return true;
        }
        // Only a target with a malformed escape gives a name of its own here.
        DecodeTargetKeepingMalformed(target, literal);
        if (literal != other && !(decodedOk && literal == decoded) && found(std::string_view(literal))) {
            error.clear();
            return true;
        }
    }
    return false;
}
// The same from the target alone, as a link in a page names it.
template <typename Found>
bool ResolveTarget(std::string_view target, const platform::CodePage& codePage, Found&& found,
                   std::string& error) {
    const std::string documentPath = DecodeRequestTarget(target);
    return ResolvePagePath(documentPath, target, codePage, std::forward<Found>(found), error);
}

// What a request reaches, as a web server answers for folders: a page; a
// folder named with its trailing slash, answered with its index page; a
// folder named without it, which the server sends to the slash form; or
// nothing.
enum class TReach { None, Page, FolderIndex, Folder };

// The folder's index pages, in the order they are tried.
inline constexpr std::string_view kFolderIndexes[] = {"index.html", "index.htm"};

// ResolvePagePath, then, when no page has the name, the same names read as
// folders: found is called with each name followed by (a "/" and) each
// index page's name. The last name found is the page (or index page) to
// answer with.
template <typename Found>
TReach ResolvePageOrIndex(std::string_view documentPath, std::string_view target,
                          const platform::CodePage& codePage, Found&& found, std::string& error) {
    if (ResolvePagePath(documentPath, target, codePage, found, error))
        return TReach::Page;
    bool slash = false;
    std::string index;
    std::string folderError;
    const bool folder = ResolvePagePath(
        documentPath, target, codePage,
        [&](std::string_view name) {
            const bool ends = !name.empty() && name.back() == '/';
            for (std::string_view page : kFolderIndexes) {
                index.assign(name);
                if (!ends)
                    index += '/';
                index.append(page);
                if (found(std::string_view(index))) {
                    slash = ends;
                    return true;
                }
            }
            return false;
        },
        folderError);
    if (!folder)
        return TReach::None;
    error.clear();
    return slash ? TReach::FolderIndex : TReach::Folder;
}
// The same from the target alone, as a link in a page names it.
template <typename Found>
TReach ResolveTargetOrIndex(std::string_view target, const platform::CodePage& codePage, Found&& found,
                            std::string& error) {
    const std::string documentPath = DecodeRequestTarget(target);
    return ResolvePageOrIndex(documentPath, target, codePage, std::forward<Found>(found), error);
}

// The address a folder's request is sent on to: the target's path with a
// "/" added, then its query; bytes that an address cannot hold raw are
// escaped.
std::string FolderLocation(std::string_view target);

} // namespace server
