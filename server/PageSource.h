#pragma once

#include "book/ByteBuffer.h"
#include "book/PageStore.h"
#include "platform/CodePage.h"

#include <memory>
#include <string>
#include <string_view>

namespace server {

// A page found by the page source, before and after its bytes are read.
struct TFoundPage {
    // What identifies the page's bytes (the page's validator); empty when
    // the source has none. Equal validators mean equal bytes.
    std::string Validator;
    // The page's place, as the source knows it.
    uint64_t Entry = 0;
    int32_t DataOffset = 0;
    // The bytes: the whole page shared read-only, or the page inflating as
    // it is sent (large pages).
    book::TSharedPage Bytes;
    std::unique_ptr<book::TPageStream> Stream;
    // Why neither could be had, when the source can tell.
    std::string Damage;
};

// What the page server reads pages from. The book is the real source; tests
// also use sources that fail on purpose. Every call may come from several
// threads at once.
class PageSource {
public:
    virtual ~PageSource() = default;
    // Looks the page up, without reading it when the source can (so that a
    // page the view already holds costs no inflation); a source that cannot
    // fills in its bytes here. False: no such page. May throw std::exception
    // to signal a fault, which the server answers with 500 and the message.
    virtual bool FindPage(std::string_view path, TFoundPage& page) = 0;
    // Fills in the bytes of a page that FindPage found; false when the page
    // cannot be read (damaged).
    virtual bool ReadPage(TFoundPage& page) { return page.Bytes || page.Stream; }
    // The code page the source's names are written in: a request path sent
    // as UTF-8 is converted to it for a second lookup.
    virtual const platform::CodePage& TextCodePage() const { return platform::CodePage::Current(); }
};

} // namespace server
