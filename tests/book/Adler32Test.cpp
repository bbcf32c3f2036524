#include "book/Adler32.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

// The vectorised check value must equal zlib's for every length and for
// bytes that push the sums hardest (all 0xFF), across the reduction points.
TEST(Adler32, MatchesZlib) {
    std::minstd_rand rng(5);
    std::vector<unsigned char> random(200000), full(200000, 0xFF);
    for (auto& b : random)
        b = static_cast<unsigned char>(rng());
    for (const auto* bytes : {&random, &full}) {
        for (size_t len : {0, 1, 31, 32, 33, 5551, 5552, 5553, 5536 * 3 + 7, 65536, 199999}) {
            for (uint32_t start : {1u, 0xFFF0FFF0u % 65521u * 65536u + 65520u}) {
                const uint32_t expected =
                    static_cast<uint32_t>(adler32(start, bytes->data(), static_cast<uInt>(len)));
                EXPECT_EQ(book::Adler32(start, bytes->data(), len), expected) << len << " from " << start;
            }
        }
    }
}

} // namespace
