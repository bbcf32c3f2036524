#pragma once

#include "server/PageSource.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace testsupport {

// The pages of a small book, served from memory, each wrapped in the same
// opening and closing text.
class MemoryPages : public server::PageSource {
public:
    explicit MemoryPages(std::map<std::string, std::string> pages, std::string before = {},
                         std::string after = {})
        : pages_(std::move(pages)), before_(std::move(before)), after_(std::move(after)) {}

    bool FindPage(std::string_view path, server::TFoundPage& page) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = pages_.find(std::string(path));
        if (it == pages_.end())
            return false;
        page.Bytes = std::make_shared<book::TByteBuffer>(before_ + it->second + after_);
        return true;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::string> pages_;
    std::string before_, after_;
};

} // namespace testsupport
