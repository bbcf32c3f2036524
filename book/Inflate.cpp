/*
 * Inflates zlib streams held whole in memory, either appending the bytes to a buffer or only
 * measuring and checking them. Both routes read the two header bytes themselves, hand the rest to
 * zlib as raw deflate, then compare the trailing Adler-32 with one computed over the output. They
 * share a single zlib state, reset at the start of each item, so calls on one object must not
 * overlap.
 */
#include "book/Inflate.h"

#include "book/Adler32.h"
#include "book/ByteBuffer.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace book {

TInflater::TInflater() : z_(new z_stream{}) {
    // Raw deflate: the zlib header is read and the check value verified here,
    // with a faster Adler-32 than zlib's own.
    if (inflateInit2(z_, -15) != Z_OK) {
        // A null z_ records the failure: later calls answer "out of memory" and the destructor
        // skips inflateEnd.
        delete z_;
        z_ = nullptr;
    }
}

TInflater::~TInflater() {
    if (z_ != nullptr) {
        inflateEnd(z_);
        delete z_;
    }
}

template <typename Buffer>
bool TInflater::InflateInto(std::string_view source, Buffer& dest, size_t cap, std::string* error) {
    auto fail = [&](const char* why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (z_ == nullptr)
        return fail("out of memory");
    // zlib counts input in a uInt, so a longer source would be truncated by the cast below.
    if (source.size() > UINT_MAX)
        return fail("item too large");
    if (source.size() < 2)
        return fail("compressed data cut short");
    const auto cmf = static_cast<unsigned char>(source[0]);
    const auto flg = static_cast<unsigned char>(source[1]);
    // The low four bits must name deflate, the high four a window of at most 32 KiB, and both
    // bytes read big-endian must divide by 31. For 78 9C: 8, 7, and 0x789C = 30876 = 31 * 996.
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0)
        return fail("incorrect header check");
    if ((flg & 0x20) != 0)
        return fail("stream needs a preset dictionary");

    // Clears whatever an earlier item left, including one that failed midway.
    inflateReset(z_);
    z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data() + 2));
    z_->avail_in = static_cast<uInt>(source.size() - 2);

    const size_t start = dest.size();
    // Text compresses about four to one. Giving inflate all the room in one
    // call with Z_FINISH lets it work straight into the output without
    // keeping a window copy; the buffer's untouched room costs nothing.
    size_t room = std::clamp<size_t>(source.size() * 4, 4096, cap + 1);
    // Counted from start, not from the front of dest. A 10000-byte source gets 40000 bytes of
    // room, a 500-byte one 4096. The one byte above cap lets an oversized item show itself, while
    // an item of exactly cap bytes still passes.
    size_t written = 0;
    for (;;) {
        dest.resize(start + room);
        // Worked out anew each round, since resize may have moved the buffer.
        z_->next_out = reinterpret_cast<Bytef*>(dest.data() + start + written);
        z_->avail_out = static_cast<uInt>(std::min<size_t>(room - written, UINT_MAX));
        const uInt before = z_->avail_out;
        const int ret = inflate(z_, Z_FINISH);
        written += before - z_->avail_out;
        if (written > cap || ret == Z_STREAM_END)
            break;
        // Z_BUF_ERROR means either full output or exhausted input; only a full buffer earns
        // another round.
        if ((ret == Z_OK || ret == Z_BUF_ERROR) && written == room) {
            if (room > cap)
                break;
            room = std::min(room * 2, cap + 1);
            continue;
        }
        if (ret == Z_OK)
            continue;
        dest.resize(start + written);
        if (ret == Z_BUF_ERROR)
            return fail("compressed data cut short");
        return fail(z_->msg != nullptr ? z_->msg : "damaged compressed data");
    }
    // Drops the unused room, and the extra byte of an oversized item.
    dest.resize(start + std::min(written, cap));
    if (written > cap)
        return fail(kItemTooLarge.data());
    // The big-endian Adler-32 of the output follows the deflate data.
    if (z_->avail_in < 4)
        return fail("compressed data cut short");
    // inflate leaves next_in just past the deflate data, at the check value.
    const unsigned char* check = z_->next_in;
    const uint32_t stored =
        uint32_t{check[0]} << 24 | uint32_t{check[1]} << 16 | uint32_t{check[2]} << 8 | check[3];
    if (Adler32(1, reinterpret_cast<const unsigned char*>(dest.data() + start), written) != stored)
        return fail("incorrect data check");
    return true;
}

bool TInflater::Check(std::string_view source, size_t cap, uint64_t& size, std::string* error) {
    auto fail = [&](const char* why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    // Set before the first test, so that every failure leaves a defined size.
    size = 0;
    if (z_ == nullptr)
        return fail("out of memory");
    if (source.size() > UINT_MAX)
        return fail("item too large");
    if (source.size() < 2)
        return fail("compressed data cut short");
    const auto cmf = static_cast<unsigned char>(source[0]);
    const auto flg = static_cast<unsigned char>(source[1]);
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0)
        return fail("incorrect header check");
    if ((flg & 0x20) != 0)
        return fail("stream needs a preset dictionary");
    // An item that fits the window is inflated in one call, as Inflate does;
    // a larger one goes through it a window at a time.
    constexpr size_t kWindow = size_t{256} << 10;
    if (!window_)
        window_ = std::make_unique_for_overwrite<unsigned char[]>(kWindow);
    inflateReset(z_);
    z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data() + 2));
    z_->avail_in = static_cast<uInt>(source.size() - 2);
    uint32_t adler = 1;
    for (;;) {
        z_->next_out = window_.get();
        z_->avail_out = static_cast<uInt>(kWindow);
        // Z_FINISH: an item that ends within the window keeps no window copy.
        const int ret = inflate(z_, Z_FINISH);
        const size_t produced = kWindow - z_->avail_out;
        size += produced;
        // Tested after each window, so size can pass cap by up to one window.
        if (size > cap)
            return fail(kItemTooLarge.data());
        adler = Adler32(adler, window_.get(), produced);
        if (ret == Z_STREAM_END)
            break;
        // A full window may have more behind it: 600 KiB comes out as 256, 256 and 88. If the data
        // ended exactly at the edge, the next round may produce nothing and just report the end.
        if ((ret == Z_OK || ret == Z_BUF_ERROR) && produced == kWindow)
            continue;
        if (ret == Z_BUF_ERROR || ret == Z_OK)
            return fail("compressed data cut short");
        return fail(z_->msg != nullptr ? z_->msg : "damaged compressed data");
    }
    if (z_->avail_in < 4)
        return fail("compressed data cut short");
    const unsigned char* check = z_->next_in;
    const uint32_t stored =
        uint32_t{check[0]} << 24 | uint32_t{check[1]} << 16 | uint32_t{check[2]} << 8 | check[3];
    // The sum was carried from window to window, so it covers the whole item.
    if (adler != stored)
        return fail("incorrect data check");
    return true;
}

bool TInflater::Inflate(std::string_view source, std::string& dest, size_t cap, std::string* error) {
    return InflateInto(source, dest, cap, error);
}

bool TInflater::Inflate(std::string_view source, TByteBuffer& dest, size_t cap, std::string* error) {
    return InflateInto(source, dest, cap, error);
}

// Sets up and frees a zlib state on each call; for many items, one TInflater avoids that.
bool InflateStream(std::string_view source, std::string& dest, size_t cap, std::string* error) {
    TInflater inflater;
    return inflater.Inflate(source, dest, cap, error);
}

} // namespace book
