#pragma once

// What one book may take while it loads, over all its items together, so
// that a hostile book loads (or is refused) in bounded time and memory. Each
// item has its own cap besides (book/Inflate.h, platform/ImageHeader.h);
// the budget bounds their sum. What does not fit is left out: a text is cut
// to its limit, a font, a picture or a button is dropped, and the container
// itself stays valid. Each kind of loss is one warning line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace book {

struct TBudgetLimits {
    size_t TextBytes = size_t{64} << 10;    // titles, names, captions, the menu's message
    size_t MessageBytes = size_t{1} << 20;  // the opening and the closing message
    size_t FontCount = 256;                 // fonts kept
    size_t FontBytes = size_t{64} << 20;    // all fonts, inflated
    size_t PictureBytes = size_t{64} << 20; // all pictures: their streams inflated, their pixels decoded
    size_t ButtonCount = 4096;              // toolbar or skin buttons kept (the window shows 1 024)
};

class TLoadBudget {
public:
    explicit TLoadBudget(const TBudgetLimits& limits = {}) : limits_(limits) {}

    // Cuts a text to its limit. Returns whether it was cut.
    bool CutText(std::string& text, bool isMessage);

    // Whether one more font may come, and the inflated bytes it may take at
    // most. Take records a font kept, Drop one left out.
    bool FontFits() const { return fonts_ < limits_.FontCount; }
    size_t FontRoom() const { return limits_.FontBytes - fontBytes_; }
    void TakeFont(size_t bytes);
    void DropFont(size_t count = 1);

    // The bytes the next picture may take (inflated stream plus pixels).
    size_t PictureRoom() const;
    // Charges a picture's inflated stream; false when it did not fit.
    bool TakePictureStream(size_t bytes);
    // Charges the pixel memory a picture of that many pixels needs while it
    // is decoded (peak) and keeps (held); false, and nothing charged, when it
    // does not fit.
    bool TakePixels(int64_t peakBytes, int64_t heldBytes);
    void DropPicture();

    bool TakeButton();

    // One line for each kind of loss, in a fixed order; empty when nothing
    // was cut or dropped.
    std::vector<std::string> Losses() const;

private:
    TBudgetLimits limits_;
    size_t textsCut_ = 0, messagesCut_ = 0;
    size_t fonts_ = 0, fontBytes_ = 0, fontsDropped_ = 0;
    size_t pictureBytes_ = 0, picturesDropped_ = 0;
    size_t buttons_ = 0, buttonsDropped_ = 0;
};

} // namespace book
