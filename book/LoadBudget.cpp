/*
 * Keeps the running totals of what a book has used and lost, and turns the losses into warning
 * lines. Texts are cut in place, while fonts, pictures and buttons are charged against shared
 * limits. For fonts and pictures the caller asks for room, then records the item as taken or
 * dropped; a refused button is counted here at once.
 */
#include "book/LoadBudget.h"

#include <algorithm>

namespace book {

namespace {

// Rounds down to whole mebibytes: 1.5 MiB reads as "1 MiB".
std::string MiB(size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

} // namespace

bool TLoadBudget::CutText(std::string& text, bool isMessage) {
    const size_t limit = isMessage ? limits_.MessageBytes : limits_.TextBytes;
    if (text.size() <= limit)
        return false;
    // The code pages are single-byte: any byte ends a character.
    text.resize(limit);
    // Shortening a string keeps its old allocation, so this asks for the excess to be given back.
    text.shrink_to_fit();
    ++(isMessage ? messagesCut_ : textsCut_);
    return true;
}

void TLoadBudget::TakeFont(size_t bytes) {
    ++fonts_;
    // The charge stops at the limit, so FontRoom's unsigned subtraction cannot wrap: with 60 of 64
    // MiB used, a 10 MiB font adds 4.
    fontBytes_ += std::min(bytes, limits_.FontBytes - fontBytes_);
}

void TLoadBudget::DropFont(size_t count) {
    fontsDropped_ += count;
}

size_t TLoadBudget::PictureRoom() const {
    return limits_.PictureBytes - pictureBytes_;
}

bool TLoadBudget::TakePictureStream(size_t bytes) {
    // Streams and pixels draw on the same total, so each charge shrinks the room for the other.
    if (bytes > PictureRoom())
        return false;
    pictureBytes_ += bytes;
    return true;
}

bool TLoadBudget::TakePixels(int64_t peakBytes, int64_t heldBytes) {
    // Negative sizes are refused before the cast, which would turn them into huge unsigned ones.
    // The peak has to fit but only the held bytes are charged: with 40 MiB left, a peak of 30 and
    // 10 held leaves 30.
    if (peakBytes < 0 || heldBytes < 0 ||
        static_cast<uint64_t>(std::max(peakBytes, heldBytes)) > PictureRoom())
        return false;
    pictureBytes_ += static_cast<size_t>(heldBytes);
    return true;
}

void TLoadBudget::DropPicture() {
    ++picturesDropped_;
}

bool TLoadBudget::TakeButton() {
    if (buttons_ >= limits_.ButtonCount) {
        ++buttonsDropped_;
        return false;
    }
    ++buttons_;
    return true;
}

std::vector<std::string> TLoadBudget::Losses() const {
    std::vector<std::string> lines;
    if (textsCut_ != 0)
        lines.push_back(std::to_string(textsCut_) + " of the book's texts cut to " +
                        std::to_string(limits_.TextBytes >> 10) + " KiB");
    if (messagesCut_ != 0)
        lines.push_back(std::to_string(messagesCut_) + " of the book's messages cut to " +
                        MiB(limits_.MessageBytes));
    if (fontsDropped_ != 0)
        lines.push_back(std::to_string(fontsDropped_) + " of the book's fonts left out: a book may carry " +
                        std::to_string(limits_.FontCount) + " fonts of " + MiB(limits_.FontBytes) +
                        " in all");
    if (picturesDropped_ != 0)
        lines.push_back(std::to_string(picturesDropped_) +
                        " of the book's pictures left out: a book's pictures may take " +
                        MiB(limits_.PictureBytes) + " in all");
    if (buttonsDropped_ != 0)
        lines.push_back(std::to_string(buttonsDropped_) +
                        " of the book's buttons left out: a book may have " +
                        std::to_string(limits_.ButtonCount));
    return lines;
}

} // namespace book
