// Writes the container fuzzer's seed corpus: small books that reach every
// conditional group of the header, made by the pack library.
#include "book/Signature.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"
#include "tools/pack/Sign.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sodium.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    auto write = [&](const char* name, const pack::BookSpec& bookSpec) {
        std::ofstream(std::filesystem::path(argv[1]) / name, std::ios::binary)
            << pack::BuildContainer(bookSpec);
    };
    auto png = [](int w, int h) { return testsupport::MakePng(w, h, testsupport::Fill(w, h, 0x80FF0000)); };

    pack::BookSpec base;
    base.BookGuid = "6A1D3C55-0000-4000-8000-00000000F00D";
    base.Title = "Seed";
    base.Pages = {{"/index.html", "<html><body>seed</body></html>"}, {"/a b.htm", "x"}, {"/empty", ""}};
    write("plain", base);

    pack::BookSpec classic = base;
    classic.WindowWidth = 640;
    classic.WindowHeight = 480;
    classic.ToolbarVisible = 1;
    classic.ToolbarButtons = {
        {0, {}}, {6, pack::Payload(testsupport::MakeBmp(2, 2, testsupport::Fill(2, 2, 0x00FF00)))}};
    classic.FontStreams = {std::string("not really a font")};
    classic.BookIcon = testsupport::MakeIco(4, 4, testsupport::Fill(4, 4, 0xFF112233));
    classic.DisplayMode = 1;
    classic.ResolutionCode = 3;
    classic.ScreenWidth = 800;
    classic.ScreenHeight = 600;
    write("classic", classic);

    pack::BookSpec skin = base;
    skin.InterfaceKind = 1;
    skin.SkinImage = png(8, 6);
    skin.BrowserRect = {1, 1, 7, 5};
    skin.SkinButtons = {{9, 0, 0, png(2, 2)}};
    skin.SplashEnabled = 1;
    skin.SplashMode = 2;
    skin.SplashDuration = 1;
    skin.SplashImage = png(3, 3);
    skin.ShowOpeningMessage = skin.ShowClosingMessage = 1;
    skin.OpeningMessage = "hello www.example.com";
    skin.ClosingMessage = "bye";
    write("skin", skin);

    // Signed with a key of fixed seed, so the seed is the same at each run:
    // the digest and the signature check run over what the fuzzer makes
    // of it.
    pack::BookSpec signedBook = base;
    signedBook.Reserved59 = book::SignaturePlaceholder();
    pack::Layout layout;
    std::string bytes = pack::BuildContainer(signedBook, {}, &layout);
    book::TPublicKey key{};
    book::TSecretKey secret{};
    const unsigned char seed[crypto_sign_SEEDBYTES] = {7};
    if (sodium_init() < 0 || crypto_sign_seed_keypair(key.data(), secret.data(), seed) != 0)
        return 1;
    pack::SignContainer(bytes, layout, secret);
    std::ofstream(std::filesystem::path(argv[1]) / "signed", std::ios::binary) << bytes;
    return 0;
}
