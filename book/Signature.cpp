/*
 * Makes and checks ed25519 signatures over a container's digest, and builds the storage keys that
 * separate signed books from unsigned ones. To sign, a container is hashed with its signature text
 * blanked, SignDigest signs that digest and SignatureText writes key and signature as hex. To
 * check, ParseSignatureText recovers both, the file is hashed the same way and SignatureHolds
 * compares. The two ContainerDigest overloads must hash identical bytes, or a signature made in
 * memory fails against the file.
 */
#include "book/Signature.h"

#include "platform/Md5.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sodium.h>
#include <stdexcept>
#include <vector>

namespace book {

namespace {

// What is signed: the digest behind a fixed text, so that a signature made
// for anything else never passes for a book's.
constexpr std::string_view kDomain = "folioquay book container\n";

struct SodiumReady {
    SodiumReady() {
        // sodium_init returns 1 when the library is already running, so only a negative result is
        // a failure.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium cannot start");
    }
};

void NeedSodium() {
    // A local static runs its constructor once, even with several threads; if it throws, the next
    // call tries again.
    static const SodiumReady ready;
}

// Takes exactly 2 * n lower-case digits: "a7" gives 10 * 16 + 7 = 167, while "A7" fails. On
// failure, out may already be partly written.
bool FromHex(std::string_view text, unsigned char* out, size_t n) {
    if (text.size() != 2 * n)
        return false;
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < n; ++i) {
        const int high = value(text[2 * i]), low = value(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

std::vector<unsigned char> Message(const TContainerDigest& digest) {
    std::vector<unsigned char> message(kDomain.size() + digest.size());
    std::memcpy(message.data(), kDomain.data(), kDomain.size());
    std::memcpy(message.data() + kDomain.size(), digest.data(), digest.size());
    return message;
}

} // namespace

std::string HexText(const unsigned char* bytes, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// Being as long as the real text, it can be overwritten without moving any byte of the container.
std::string SignaturePlaceholder() {
    return std::string(kSignatureTextSize, '0');
}

std::string SignatureText(const TPublicKey& key, const TSignatureBytes& signature) {
    return std::string(kSignatureTag) + HexText(key.data(), key.size()) + " " +
           HexText(signature.data(), signature.size());
}

bool ParseSignatureText(std::string_view text, TPublicKey& key, TSignatureBytes& signature) {
    if (text.size() != kSignatureTextSize || text.substr(0, kSignatureTag.size()) != kSignatureTag)
        return false;
    text.remove_prefix(kSignatureTag.size());
    // The size check above keeps index 64 and both substrings in range. Use key and signature only
    // when the result is true, since key may be filled before the signature fails.
    return text[64] == ' ' && FromHex(text.substr(0, 64), key.data(), key.size()) &&
           FromHex(text.substr(65), signature.data(), signature.size());
}

std::optional<TContainerDigest> ContainerDigest(const TFileStream& file, int64_t begin, int64_t end,
                                                int64_t textAt) {
    NeedSodium();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> chunk(size_t{1} << 20);
    const int64_t textEnd = textAt + static_cast<int64_t>(kSignatureTextSize);
    for (int64_t at = begin; at < end;) {
        // The minimum is taken in 64 bits, before narrowing to size_t.
        const size_t n = static_cast<size_t>(std::min<int64_t>(end - at, static_cast<int64_t>(chunk.size())));
        if (!file.ReadAt(at, chunk.data(), n))
            return std::nullopt;
        // The signature's own text counts as zeros.
        const int64_t from = std::max(at, textAt), to = std::min(at + static_cast<int64_t>(n), textEnd);
        // The text may straddle chunks. With begin 0 and textAt 1048500, its 215 bytes are zeroed
        // as 76 at the end of the first chunk and 139 at the start of the second.
        if (from < to)
            std::fill(chunk.begin() + (from - at), chunk.begin() + (to - at), 0);
        crypto_generichash_update(&state, chunk.data(), n);
        at += static_cast<int64_t>(n);
    }
    TContainerDigest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

// Here textAt counts from the container's start, whereas the file overload takes offsets in the
// file.
TContainerDigest ContainerDigest(std::string_view container, size_t textAt) {
    NeedSodium();
    std::string copy(container);
    if (textAt < copy.size())
        std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(textAt),
                    std::min(kSignatureTextSize, copy.size() - textAt), '\0');
    TContainerDigest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(copy.data()),
                       copy.size(), nullptr, 0);
    return digest;
}

TSignatureBytes SignDigest(const TContainerDigest& digest, const TSecretKey& secret) {
    NeedSodium();
    const std::vector<unsigned char> message = Message(digest);
    TSignatureBytes signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret.data());
    return signature;
}

bool SignatureHolds(const TContainerDigest& digest, const TPublicKey& key, const TSignatureBytes& signature) {
    NeedSodium();
    const std::vector<unsigned char> message = Message(digest);
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

std::string SignedStorageKey(std::string_view guid, const TPublicKey& key) {
    return std::string(guid) + "~ed25519:" + HexText(key.data(), key.size());
}

// realpath resolves links and relative parts, so different paths to one file share a key; if it
// fails, the path is used as given.
std::string FileStorageKey(std::string_view guid, const std::string& path) {
    char* full = ::realpath(path.c_str(), nullptr);
    const std::string name = full ? full : path;
    std::free(full);
    return std::string(guid) + "~file:" + platform::Md5Hex(name);
}

} // namespace book
