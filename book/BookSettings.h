#pragma once

#include "book/Fields.h"
#include "platform/Image.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace book {

class TToolBarButton {
public:
    virtual ~TToolBarButton() = default;
    // Stores the kind and takes the command's name as the hint.
    void SetKind(uint8_t kind);

    uint8_t Kind = 0;
    bool HasBitmap = false;
    platform::Image Bitmap; // a BMP; its lower-left pixel's colour is transparent
    std::string Hint;
};

class TSkinButton {
public:
    virtual ~TSkinButton() = default;

    int32_t Top = -1000;
    platform::Image Image; // PNG
    uint8_t Kind = 0;
    int32_t Left = -1000;
};

struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

template <TEncoding E> struct TBookValueOf;
template <> struct TBookValueOf<TEncoding::String> { using Type = std::string; };
template <> struct TBookValueOf<TEncoding::Flag> { using Type = bool; };
template <> struct TBookValueOf<TEncoding::Byte> { using Type = uint8_t; };
template <> struct TBookValueOf<TEncoding::Code32> { using Type = uint8_t; };
template <> struct TBookValueOf<TEncoding::Int32> { using Type = int32_t; };
template <> struct TBookValueOf<TEncoding::Colour> { using Type = int32_t; };
template <> struct TBookValueOf<TEncoding::Icon> { using Type = platform::Image; };
template <> struct TBookValueOf<TEncoding::Fonts> { using Type = std::vector<std::string>; };
template <> struct TBookValueOf<TEncoding::Png> { using Type = platform::Image; };
template <> struct TBookValueOf<TEncoding::Rect> { using Type = TRect; };
template <> struct TBookValueOf<TEncoding::Bytes8> { using Type = std::array<uint8_t, 8>; };
template <> struct TBookValueOf<TEncoding::ToolbarButtons> {
    using Type = std::vector<std::unique_ptr<TToolBarButton>>;
};
template <> struct TBookValueOf<TEncoding::SkinButtons> {
    using Type = std::vector<std::unique_ptr<TSkinButton>>;
};
template <TEncoding E> using TBookValue = typename TBookValueOf<E>::Type;

// Every header field of the container (book/Fields.h), as a reader keeps
// it: a flag as bool, a Code32 by its low byte, pictures decoded, fonts
// inflated; and the start page that follows the directory. Filled once
// while the book loads; the book hands it out read-only. Reserved fields
// are kept only so a book can be unpacked.
struct TBookSettings {
#define FOLIOQUAY_BOOK_MEMBER(number, name, encoding, test, on, value, key)                                  \
    TBookValue<TEncoding::encoding> name{}; // NOLINT(bugprone-macro-parentheses): a member's name
    FOLIOQUAY_CONTAINER_FIELDS(FOLIOQUAY_BOOK_MEMBER)
#undef FOLIOQUAY_BOOK_MEMBER
    std::string StartPage;
};

} // namespace book
