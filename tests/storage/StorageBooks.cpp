// Writes the books of the storage-key test into DIR, all under one BookGuid:
//   folioquay-storage-books DIR
// victim-signed.book and victim-unsigned.book store a secret in local
// storage and a cookie, and show what they find; the thieves show what
// they find of it: thief.book unsigned, thief-signed.book signed with
// another author's key, thief-stolen.book carrying the signed victim's
// signature text. The authors' keys are made in DIR on first use.

#include "book/Signature.h"
#include "tests/support/FixtureMain.h"
#include "tools/pack/Pack.h"
#include "tools/pack/Sign.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

namespace {

const char* const kVictim = R"(<!DOCTYPE html>
<html><head><title>victim</title></head><body><p>victim</p><script>
const had = localStorage.getItem('secret');
if (!had) {
    localStorage.setItem('secret', 'VICTIM-SECRET-42');
    document.cookie = 'sess=VICTIMCOOKIE; max-age=86400; path=/';
}
document.title = 'got:' + (localStorage.getItem('secret') || 'none') + ' cookie:' + document.cookie +
    ' had:' + (had ? 'yes' : 'no');
</script></body></html>
)";

const char* const kThief = R"(<!DOCTYPE html>
<html><head><title>thief</title></head><body><p>thief</p><script>
document.title = 'got:' + (localStorage.getItem('secret') || 'none') + ' cookie:' + document.cookie;
</script></body></html>
)";

pack::BookSpec Book(const char* page) {
    pack::BookSpec b;
    b.BookGuid = testsupport::TaggedGuid("{6D1C0A52-STOR-4A1E-8C3B-GUITEST00001}");
    b.Title = "Storage Book";
    b.InterfaceKind = 0;
    b.WindowWidth = 640;
    b.WindowHeight = 400;
    b.BorderStyleCode = 2;
    b.ShowSystemMenu = 1;
    b.Pages = {{"/index.html", page}};
    b.StartPage = "/index.html";
    return b;
}

std::string Signed(pack::BookSpec b, const std::string& keyFile) {
    b.Reserved59 = book::SignaturePlaceholder();
    pack::Layout layout;
    std::string bytes = pack::BuildContainer(b, {}, &layout);
    pack::SignContainer(bytes, layout, pack::AuthorKey(keyFile));
    return bytes;
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: folioquay-storage-books DIR\n");
        return 2;
    }
    try {
        const std::string dir = argv[1];
        const std::string victim = Signed(Book(kVictim), dir + "/author.key");
        Write(dir + "/victim-signed.book", victim);
        Write(dir + "/victim-unsigned.book", pack::BuildContainer(Book(kVictim)));
        Write(dir + "/thief.book", pack::BuildContainer(Book(kThief)));
        Write(dir + "/thief-signed.book", Signed(Book(kThief), dir + "/other-author.key"));
        // The victim's signature, copied as it stands in its field 59.
        pack::BookSpec stolen = Book(kThief);
        pack::Layout layout;
        pack::BuildContainer(Book(kVictim), {}, &layout);
        stolen.Reserved59 = victim.substr(layout.Field("Reserved59") + 4, book::kSignatureTextSize);
        Write(dir + "/thief-stolen.book", pack::BuildContainer(stolen));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "folioquay-storage-books: %s\n", e.what());
        return 1;
    }
    return 0;
}
