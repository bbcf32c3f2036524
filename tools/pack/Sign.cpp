/*
 * Puts an author's signature into a finished book and looks after the key that makes it. AuthorKey
 * reads the secret key from a file or creates one on first use. The two signing functions take the
 * Layout of the same build, find the text of field 59 through it, check that the placeholder is
 * still there, digest the bytes from header to trailer and write the signature text over the
 * placeholder. A book that already carries a signature is therefore refused.
 */
#include "tools/pack/Sign.h"

#include "platform/Translation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

namespace pack {

namespace {

// Accepts exactly two hex digits per key byte, 128 for a 64-byte key, after dropping trailing line
// ends. Any other character makes it return false, and secret may then be partly filled.
bool ReadKey(std::string_view text, book::TSecretKey& secret) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    size_t written = 0;
    return text.size() == 2 * secret.size() &&
           sodium_hex2bin(secret.data(), secret.size(), text.data(), text.size(), nullptr, &written,
                          nullptr) == 0 &&
           written == secret.size();
}

// Where field 59's text lies, checked to be the placeholder's size.
uint64_t TextAt(const Layout& layout) {
    if (!layout.Has("Reserved59"))
        throw std::runtime_error(
            platform::Tr("the book has no room for its signature (field 59 is not written)"));
    // Field gives the position of the text's Int32 length, so the text starts 4 bytes on: a field
    // at 300 has its text at 304.
    return layout.Field("Reserved59") + 4;
}

} // namespace

std::string DefaultAuthorKeyFile() {
    // A variable that is set but empty counts as unset.
    if (const char* file = std::getenv("FOLIOQUAY_AUTHOR_KEY"); file && file[0] != '\0')
        return file;
    // Read now, not as GLib keeps it from its first call.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; a relative or empty one falls back to .config in
    // the home directory.
    const std::string root =
        config && config[0] == '/' ? std::string(config) : std::string(g_get_home_dir()) + "/.config";
    return root + "/Tessan/Folioquay/author-ed25519.key";
}

book::TSecretKey AuthorKey(const std::string& file) {
    // Must come before the key pair is made. sodium_init returns 1 when it has already run, so
    // only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error(platform::Tr("libsodium cannot start"));
    book::TSecretKey secret{};
    gchar* text = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (g_file_get_contents(file.c_str(), &text, &length, &error)) {
        const bool ok = ReadKey(std::string_view(text, length), secret);
        g_free(text);
        if (!ok)
            throw std::runtime_error(platform::Format(platform::Tr("%s holds no author's key"), file));
        return secret;
    }
    // Only a missing file leads to a new key. Any other read error throws, so a key that exists
    // but cannot be read is not replaced.
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    const std::string why = error->message;
    g_clear_error(&error);
    if (!missing)
        throw std::runtime_error(platform::Format(platform::Tr("cannot read the author's key: %s"), why));
    // First use: a key of the author's own, readable by the author alone.
    book::TPublicKey key{};
    crypto_sign_keypair(key.data(), secret.data());
    gchar* folder = g_path_get_dirname(file.c_str());
    const int made = g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    // O_EXCL makes this fail if the file has appeared since the read above, so another process's
    // key is not overwritten.
    const int fd =
        made == 0 ? ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
    if (fd < 0)
        throw std::runtime_error(platform::Format(platform::Tr("cannot make the author's key %s: %s"), file,
                                                  std::strerror(errno)));
    const std::string line = book::HexText(secret.data(), secret.size()) + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // close comes first in the test so that the descriptor is released even after a failed or
    // short write.
    if (::close(fd) != 0 || !written)
        throw std::runtime_error(platform::Format(platform::Tr("cannot write the author's key %s: %s"), file,
                                                  std::strerror(errno)));
    return secret;
}

book::TPublicKey PublicKeyOf(const book::TSecretKey& secret) {
    book::TPublicKey key{};
    // libsodium's Ed25519 secret key carries the public key in its second half, so this only
    // copies it out.
    crypto_sign_ed25519_sk_to_pk(key.data(), secret.data());
    return key;
}

void SignContainerFile(const std::string& path, const Layout& layout, const book::TSecretKey& secret) {
    const uint64_t at = TextAt(layout);
    std::optional<book::TContainerDigest> digest;
    {
        // The block closes this reading stream before the file is opened for writing below.
        const book::TFileStream file(path);
        std::string placeholder(book::kSignatureTextSize, '\0');
        if (!file.ReadAt(static_cast<int64_t>(at), placeholder.data(), placeholder.size()) ||
            placeholder != book::SignaturePlaceholder())
            throw std::runtime_error(
                platform::Format(platform::Tr("%s: field 59 holds no room for the signature"), path));
        digest = book::ContainerDigest(file, static_cast<int64_t>(layout.HeaderOffset),
                                       static_cast<int64_t>(layout.TrailerOffset), static_cast<int64_t>(at));
    }
    if (!digest)
        throw std::runtime_error(platform::Format(platform::Tr("cannot read %s to sign it"), path));
    const std::string text = book::SignatureText(PublicKeyOf(secret), book::SignDigest(*digest, secret));
    // Opened without truncation, and pwrite touches only the text's bytes, so the offsets in the
    // book stay valid.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(at)) ==
                                        static_cast<ssize_t>(text.size());
    if (fd < 0 || ::close(fd) != 0 || !written)
        throw std::runtime_error(
            platform::Format(platform::Tr("cannot sign %s: %s"), path, std::strerror(errno)));
}

void SignContainer(std::string& container, const Layout& layout, const book::TSecretKey& secret) {
    const uint64_t at = TextAt(layout);
    if (container.compare(at, book::kSignatureTextSize, book::SignaturePlaceholder()) != 0)
        throw std::runtime_error(platform::Tr("field 59 holds no room for the signature"));
    // Leaves out prefix and trailer, so the text's position must be made relative too: with the
    // header at 1000 and the text at 1304, it is 304.
    const std::string_view signedPart =
        std::string_view(container).substr(layout.HeaderOffset, layout.TrailerOffset - layout.HeaderOffset);
    const book::TContainerDigest digest = book::ContainerDigest(signedPart, at - layout.HeaderOffset);
    // The digest is taken before this line because signedPart is a view of the container being
    // changed.
    container.replace(at, book::kSignatureTextSize,
                      book::SignatureText(PublicKeyOf(secret), book::SignDigest(digest, secret)));
}

} // namespace pack
