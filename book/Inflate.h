#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace book {
class TByteBuffer;
}

namespace book {

// Caps on an inflated item: a hostile book cannot make the reader allocate
// more than this for one page, picture or font.
inline constexpr size_t kMaxPageBytes = size_t{256} << 20;
inline constexpr size_t kMaxPayloadBytes = size_t{64} << 20;
// The fault of an item that inflates to more than its cap.
inline constexpr std::string_view kItemTooLarge = "inflated item too large";

// One zlib inflater, reset between items so that its state is allocated once.
class TInflater {
public:
    TInflater();
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Inflates the one zlib stream (header and Adler-32 check) at the start
    // of source, appending the bytes to dest. Bytes after the end of the
    // stream are ignored. Fails (false, with zlib's message or ours) on a
    // damaged stream, a stream cut short, or output beyond the cap; dest may
    // then hold part of the item.
    bool Inflate(std::string_view source, std::string& dest, size_t cap, std::string* error = nullptr);
    bool Inflate(std::string_view source, TByteBuffer& dest, size_t cap, std::string* error = nullptr);

    // Inflates the stream and checks it as Inflate does, keeping none of
    // its bytes: what it holds is its own window, whatever the item's size.
    // size is the item's size, or what came out before a fault.
    bool Check(std::string_view source, size_t cap, uint64_t& size, std::string* error = nullptr);

private:
    template <typename Buffer>
    bool InflateInto(std::string_view source, Buffer& dest, size_t cap, std::string* error);

    z_stream_s* z_;
    std::unique_ptr<unsigned char[]> window_; // Check's output, made on first use
};

// Inflates source into dest (appending) with a fresh inflater.
bool InflateStream(std::string_view source, std::string& dest, size_t cap = kMaxPayloadBytes,
                   std::string* error = nullptr);

} // namespace book
