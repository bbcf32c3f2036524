#pragma once

#include "book/Book.h"
#include "tools/pack/Pack.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace booktest {

// A book file written for one test and removed after it.
class TempBook {
public:
    explicit TempBook(const std::string& bytes) {
        char name[] = "/tmp/book-test-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0)
            close(fd);
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempBook() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }
    std::unique_ptr<book::TBook> Open() const { return std::make_unique<book::TBook>(path_); }

private:
    std::string path_;
};

inline std::unique_ptr<book::TBook> Load(const pack::BookSpec& bookSpec, std::string_view prefix = {}) {
    TempBook file(pack::BuildContainer(bookSpec, prefix));
    return file.Open(); // the open file outlives its name
}

inline std::unique_ptr<book::TBook> LoadBytes(const std::string& bytes) {
    TempBook file(bytes);
    return file.Open();
}

// A book with a few pages and the settings at their defaults.
inline pack::BookSpec SmallBook() {
    pack::BookSpec bookSpec;
    bookSpec.BookGuid = "0F8E33A2-6B8D-4C21-9E59-0A1B2C3D4E5F";
    bookSpec.Title = "Small book";
    bookSpec.Pages = {
        {"/index.html", "<html><body>Start</body></html>"},
        {"/dir/Page Two.htm", "<p>two</p>"},
        {"/empty.txt", ""},
    };
    return bookSpec;
}

} // namespace booktest
