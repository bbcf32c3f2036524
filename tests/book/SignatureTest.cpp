#include "book/Signature.h"

#include "BookFixture.h"
#include "platform/Md5.h"
#include "tests/support/LogLines.h"
#include "tools/pack/Sign.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sodium.h>
#include <string>
#include <vector>

namespace {

using booktest::SmallBook;
using booktest::TempBook;

book::TSecretKey NewKey() {
    book::TPublicKey key{};
    book::TSecretKey secret{};
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    crypto_sign_keypair(key.data(), secret.data());
    return secret;
}

// The book's container, signed with the key when one is given.
std::string Container(pack::BookSpec spec, const book::TSecretKey* secret, std::string_view prefix = {},
                      pack::Layout* written = nullptr) {
    if (secret)
        spec.Reserved59 = book::SignaturePlaceholder();
    pack::Layout own;
    pack::Layout& layout = written ? *written : own;
    std::string bytes = pack::BuildContainer(spec, prefix, &layout);
    if (secret)
        pack::SignContainer(bytes, layout, *secret);
    return bytes;
}

std::string FileKey(const pack::BookSpec& spec, const TempBook& file) {
    char* full = realpath(file.Path().c_str(), nullptr);
    std::string key = spec.BookGuid + "~file:" + platform::Md5Hex(full);
    std::free(full);
    return key;
}

// Which storage key each book gets: a signature that holds keys it on its
// GUID and its author's key wherever the file lies; anything else on its
// GUID and its file, so that a book that copies another's GUID, or its
// signature as well, never shares its storage.
TEST(BookSignature, StorageKeys) {
    const book::TSecretKey author = NewKey(), other = NewKey();
    const pack::BookSpec victim = SmallBook();
    pack::BookSpec edition = victim; // the author's next edition of the book
    edition.Pages[0].Content = pack::Payload("<p>second edition</p>");
    pack::BookSpec copycat = victim; // another author's book under the victim's GUID
    copycat.Pages = {{"/index.html", "<script>read the victim's storage</script>"}};
    const std::string signedKey = book::SignedStorageKey(victim.BookGuid, pack::PublicKeyOf(author));
    pack::Layout layout;
    const std::string victimBytes = Container(victim, &author, {}, &layout);
    // The victim's signature text, copied into the other book's field 59.
    pack::BookSpec stolen = copycat;
    stolen.Reserved59 = book::TBook(TempBook(victimBytes).Path()).Settings().Reserved59;
    std::string retitled = victimBytes, pageChanged = victimBytes;
    retitled[retitled.find("Small book")] = 's';
    pageChanged[layout.PageStream(1) + 4] ^= 1;

    const struct {
        const char* what;
        std::string bytes;
        std::string key; // empty: the file's key
        bool warned;     // a signature that does not hold
    } cases[] = {
        {"signed", victimBytes, signedKey, false},
        {"signed, after a reader's bytes", Container(victim, &author, "#!reader bytes\n"), signedKey, false},
        {"the author's next edition", Container(edition, &author), signedKey, false},
        {"the same GUID signed by another key", Container(copycat, &other),
         book::SignedStorageKey(victim.BookGuid, pack::PublicKeyOf(other)), false},
        {"unsigned", Container(victim, nullptr), "", false},
        {"the same GUID, unsigned", Container(copycat, nullptr), "", false},
        {"the same GUID and the victim's signature", pack::BuildContainer(stolen), "", true},
        {"a setting of the signed book changed", retitled, "", true},
        {"a page of the signed book changed", pageChanged, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testlog::LogLines log;
        const TempBook file(c.bytes);
        const auto opened = file.Open();
        ASSERT_TRUE(opened->IsLoaded()) << opened->LoadError();
        EXPECT_EQ(opened->Signed(), !c.key.empty());
        EXPECT_EQ(opened->StorageKey(), c.key.empty() ? FileKey(victim, file) : c.key);
        EXPECT_NE(opened->StorageKey(), victim.BookGuid);
        EXPECT_EQ(log.Warnings().size(), c.warned ? 1u : 0u);
        // Another copy of the same file elsewhere: a signed book keeps its
        // key, any other gets that file's.
        const TempBook copy(c.bytes);
        EXPECT_EQ(copy.Open()->StorageKey(), c.key.empty() ? FileKey(victim, copy) : c.key);
    }
}

TEST(BookSignature, SignatureText) {
    book::TPublicKey key{};
    book::TSignatureBytes signature{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i);
    const std::string text = book::SignatureText(key, book::TSignatureBytes{});
    EXPECT_EQ(text.size(), book::kSignatureTextSize);
    EXPECT_EQ(book::SignaturePlaceholder().size(), book::kSignatureTextSize);
    book::TPublicKey read{};
    ASSERT_TRUE(book::ParseSignatureText(text, read, signature));
    EXPECT_EQ(read, key);
    std::string upper = text;
    upper[book::kSignatureTag.size()] = 'A';
    for (const std::string& bad : {std::string(), book::SignaturePlaceholder(), text.substr(1), text + " ",
                                   upper, std::string("codepage=65001")})
        EXPECT_FALSE(book::ParseSignatureText(bad, read, signature)) << bad;
}

} // namespace
