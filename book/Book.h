#pragma once

#include "book/BookSettings.h"
#include "book/ByteBuffer.h"
#include "book/Fields.h"
#include "book/Inflate.h"
#include "book/LoadBudget.h"
#include "book/PageStore.h"
#include "book/Streamer.h"
#include "platform/CodePage.h"
#include "platform/Image.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace book {

// The opened book: its settings (every header field of the container, its
// pictures, fonts and buttons, and the start page), read once and then
// read-only; and its page store, which owns the file and the directory.
class TBook {
public:
    // Opens the given book file (see BookPathFromArguments for the
    // reader's). Throws std::system_error when the file cannot be opened; a
    // damaged container only leaves IsLoaded false.
    explicit TBook(const std::string& path);
    // Opens the given book file and keeps each picture's file as stored
    // (PictureFile), so that a book can be unpacked.
    TBook(const std::string& path, bool keepPictureFiles);
    virtual ~TBook();
    TBook(const TBook&) = delete;
    TBook& operator=(const TBook&) = delete;

    // The book's settings under the container's names, as loaded; the
    // defaults (and what was read before a fault) when it did not load.
    const TBookSettings& Settings() const { return settings_; }
    // The book file and its pages; safe from any number of threads at once
    // once the book is loaded.
    TPageStore& Pages() { return *pages_; }
    const TPageStore& Pages() const { return *pages_; }
    bool IsLoaded() const { return isLoaded_; }
    // Whether the file carries a container at all: its trailer leads to the
    // container's mark. A book that carries one may still fail to load; a
    // copy of the reader with no book appended carries none.
    bool CarriesContainer() const { return carriesContainer_; }
    // The container's header offset as its trailer gives it, also when the
    // container did not load (0 when the trailer could not be read).
    int32_t HeaderOffset() const { return headerOffset_; }
    const std::string& Path() const { return pages_->File().Path(); }

    // The key the book's pages keep their storage under (book/Signature.h):
    // its GUID and its author's key when the book's signature holds, else
    // its GUID and its file's full path.
    const std::string& StorageKey() const { return storageKey_; }
    // Whether the book carries its author's signature and it holds.
    bool Signed() const { return signed_; }

    // The code page of the book's texts: the one its code-page mark names,
    // else the process's (chosen from the locale).
    const platform::CodePage& TextCodePage() const;
    // The code page the mark names, when the book has a mark the reader can
    // use; 0 otherwise.
    int MarkedCodePage() const { return markedCodePage_ ? markedCodePage_->Number() : 0; }

    // The file of a picture as the book stores it (inflated): "BookIcon",
    // "SkinImage", "SplashImage", "ToolbarButtons[i]", "SkinButtons[i]";
    // null unless kept (see the constructor) or when there is none.
    const std::string* PictureFile(const std::string& name) const;

    // Why the container did not load (empty when it did): the first fault
    // met, with the file offset where it was met.
    const std::string& LoadError() const { return loadError_; }
    // Faults of fonts that were left out, in the order met.
    const std::vector<std::string>& FontErrors() const { return fontErrors_; }
    // What the load budget cut or left out, one line for each kind.
    std::vector<std::string> BudgetLosses() const { return budget_.Losses(); }

private:
    void Open(const std::string& path);
    void LoadContainer();
    void ChooseStorageKey();
    bool ReadPicture(platform::Image& image, platform::Image::Format format, const std::string& name);
    bool DecodePicture(platform::Image& image, platform::Image::Format format, std::string_view bytes,
                       const char* what, const std::string& name);
    bool ReadField(const TFieldDef& field);
    bool ReadFonts(std::vector<std::string>& fonts);

    TBookSettings settings_;
    bool isLoaded_ = false;
    bool carriesContainer_ = false;
    int32_t headerOffset_ = 0;
    int64_t signatureAt_ = -1; // the file offset of field 59's text
    std::string storageKey_;
    bool signed_ = false;
    // Before the page store, which folds its paths in this code page.
    std::unique_ptr<platform::CodePage> markedCodePage_;
    std::unique_ptr<TPageStore> pages_;
    bool keepPictureFiles_ = false;
    std::vector<std::pair<std::string, std::string>> pictureFiles_;
    std::string loadError_;
    std::vector<std::string> fontErrors_;
    TLoadBudget budget_;
    // What only loading uses: the reader over the file, scratch for one
    // item's stream and for one picture, the inflater for the items.
    std::unique_ptr<TStreamer> reader_;
    std::string compressed_;
    std::string inflated_;
    TInflater inflater_;
};

// The book file the reader's command line names: the first argument, or
// the program's own executable when there is none.
std::string BookPathFromArguments(int argc, const char* const* argv);

} // namespace book
