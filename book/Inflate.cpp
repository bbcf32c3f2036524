#include "book/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace book {

TInflater::TInflater() : z_(new z_stream{}) {
    if (inflateInit(z_) != Z_OK) {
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

bool TInflater::Inflate(std::string_view source, std::string& dest, size_t cap, std::string* error) {
    auto fail = [&](const char* why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (z_ == nullptr)
        return fail("out of memory");
    if (source.size() > UINT_MAX)
        return fail("item too large");
    inflateReset(z_);
    z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data()));
    z_->avail_in = static_cast<uInt>(source.size());

    const size_t start = dest.size();
    // Text compresses about four to one; start there and double as needed.
    size_t room = std::clamp<size_t>(source.size() * 4, 4096, cap + 1);
    size_t written = 0;
    for (;;) {
        if (written == room) {
            if (room > cap)
                break;
            room = std::min(room * 2, cap + 1);
        }
        dest.resize(start + room);
        z_->next_out = reinterpret_cast<Bytef*>(dest.data() + start + written);
        z_->avail_out = static_cast<uInt>(std::min<size_t>(room - written, UINT_MAX));
        const uInt before = z_->avail_out;
        const int ret = inflate(z_, Z_NO_FLUSH);
        written += before - z_->avail_out;
        if (written > cap)
            break;
        if (ret == Z_STREAM_END) {
            dest.resize(start + written);
            return true;
        }
        if (ret == Z_OK)
            continue;
        if (ret == Z_BUF_ERROR && z_->avail_in == 0) {
            dest.resize(start + written);
            return fail("compressed data cut short");
        }
        if (ret == Z_BUF_ERROR)
            continue;
        dest.resize(start + written);
        return fail(z_->msg != nullptr ? z_->msg : "damaged compressed data");
    }
    dest.resize(start + std::min(written, cap));
    return fail("inflated item too large");
}

bool InflateStream(std::string_view source, std::string& dest, size_t cap, std::string* error) {
    TInflater inflater;
    return inflater.Inflate(source, dest, cap, error);
}

} // namespace book
