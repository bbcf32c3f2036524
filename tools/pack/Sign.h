#pragma once

// The author's signature of the books folioquay-pack writes
// (book/Signature.h). The author's key is made on first use and kept in the
// author's own configuration folder, readable by the author alone:
// $XDG_CONFIG_HOME/Tessan/Folioquay/author-ed25519.key (~/.config when
// XDG_CONFIG_HOME is not set), the 64-byte secret key in hex, or the file
// FOLIOQUAY_AUTHOR_KEY names.

#include "book/Signature.h"
#include "tools/pack/Pack.h"

#include <string>

namespace pack {

std::string DefaultAuthorKeyFile();

// The key in the file, made there (mode 0600, its folders 0700) when the
// file does not exist. Throws std::runtime_error naming the file when it
// cannot be read, made, or holds no key.
book::TSecretKey AuthorKey(const std::string& file);
book::TPublicKey PublicKeyOf(const book::TSecretKey& secret);

// Signs a container written with SignaturePlaceholder() in field 59: the
// file (through its layout) or the bytes in memory. Throws
// std::runtime_error when there is no placeholder or the file cannot be
// read or written.
void SignContainerFile(const std::string& path, const Layout& layout, const book::TSecretKey& secret);
void SignContainer(std::string& container, const Layout& layout, const book::TSecretKey& secret);

} // namespace pack
