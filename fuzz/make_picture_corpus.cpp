// Writes the picture fuzzer's seed corpus: PNG, bitmap and icon files of
// every kind the test pictures make.
#include "tests/support/Pictures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

// Takes one folder, as the usage line says, and creates it if needed; any other argument count
// exits with 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(std::filesystem::path(argv[1]) / name, std::ios::binary) << bytes;
    };
    const auto pixels = testsupport::Fill(3, 2, 0x80FF0000);
    // These are the five colour types that PNG defines; 1 and 5 do not exist.
    for (int type : {0, 2, 3, 4, 6}) {
        testsupport::PngOptions options;
        options.ColorType = type;
        // PNG forbids a tRNS chunk in types 4 and 6, which carry their own alpha channel.
        options.Trns = type == 3 || type == 2;
        write(("png-type" + std::to_string(type)).c_str(), testsupport::MakePng(3, 2, pixels, options));
    }
    write("bmp", testsupport::MakeBmp(3, 2, pixels));
    write("ico-png", testsupport::MakeIco(3, 2, pixels, testsupport::IcoImage::Png));
    write("ico-bmp", testsupport::MakeIco(3, 2, pixels, testsupport::IcoImage::Bmp));
    // Two images of different size and encoding in one icon, so a reader has to go through more
    // than one directory entry.
    write("ico-two",
          testsupport::MakeIco({{2, 2, testsupport::Fill(2, 2, 0xFF0000FF), testsupport::IcoImage::Png},
                                {4, 3, testsupport::Fill(4, 3, 0xFF00FF00), testsupport::IcoImage::Bmp}}));
    return 0;
}
