#pragma once

// The author's signature of a book, and the key its storage is kept under.
//
// folioquay-pack signs what it writes with the author's own key (ed25519):
// the text of the reserved field 59, which readers before this one read
// over, holds "folioquay-signature-1 <public key> <signature>" in hex. What
// is signed is a digest (BLAKE2b-512) of the container from its magic to its
// trailer, with that text's bytes as zeros; the trailer is left out, so the
// same container signs the same after any reader's bytes.
//
// A book's pages keep their storage (their port, so their web origin, and
// their data folders) under its storage key: the BookGuid and the signing
// key for a book whose signature holds, otherwise the BookGuid and the book
// file's full path. Copying a book's public settings, its GUID or even its
// signature text, into another book therefore never reaches its storage,
// and no unsigned book's key is ever a signed book's.

#include "book/Streamer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace book {

inline constexpr std::string_view kSignatureTag = "folioquay-signature-1 ";
// The tag, 64 hex digits of the public key, a space, 128 of the signature.
inline constexpr size_t kSignatureTextSize = kSignatureTag.size() + 64 + 1 + 128;

using TPublicKey = std::array<unsigned char, 32>;
using TSecretKey = std::array<unsigned char, 64>;
using TSignatureBytes = std::array<unsigned char, 64>;
using TContainerDigest = std::array<unsigned char, 64>;

// What field 59 holds before the packer signs: as many '0' as the text.
// Bytes as lower-case hexadecimal, two digits a byte (keys, signatures).
std::string HexText(const unsigned char* bytes, size_t n);

std::string SignaturePlaceholder();
std::string SignatureText(const TPublicKey& key, const TSignatureBytes& signature);
// The key and signature a text holds; nothing when it is not a signature.
bool ParseSignatureText(std::string_view text, TPublicKey& key, TSignatureBytes& signature);

// The digest of the container's bytes [begin, end) of a file, with the
// kSignatureTextSize bytes at textAt as zeros; nothing when it cannot be
// read. One for bytes in memory, for the packer.
std::optional<TContainerDigest> ContainerDigest(const TFileStream& file, int64_t begin, int64_t end,
                                                int64_t textAt);
TContainerDigest ContainerDigest(std::string_view container, size_t textAt);

// The signature of a digest (the packer's), and whether one holds.
TSignatureBytes SignDigest(const TContainerDigest& digest, const TSecretKey& secret);
bool SignatureHolds(const TContainerDigest& digest, const TPublicKey& key, const TSignatureBytes& signature);

// "<GUID>~ed25519:<key in hex>" for a signed book, "<GUID>~file:<MD5 of the
// full path>" for any other. No hex digit string ends in "~file:...", so the
// two forms never meet.
std::string SignedStorageKey(std::string_view guid, const TPublicKey& key);
std::string FileStorageKey(std::string_view guid, const std::string& path);

} // namespace book
