// Draws the sample book's icon: an open book above the water of a quay, on a
// rounded teal tile. Writes the icon file (16, 32, 48 and 256 pixels) and a
// large PNG of the same picture for the guide's welcome page.
//
//   folioquay-sample-art ICON.ico PICTURE.png

#include "tests/support/Pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

struct Colour {
    double r, g, b, a;
};

Colour Mix(Colour under, Colour over) {
    double a = over.a + under.a * (1 - over.a);
    if (a <= 0)
        return {0, 0, 0, 0};
    auto ch = [&](double u, double o) { return (o * over.a + u * under.a * (1 - over.a)) / a; };
    return {ch(under.r, over.r), ch(under.g, over.g), ch(under.b, over.b), a};
}

Colour Hex(uint32_t rgb, double alpha = 1) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

struct Point {
    double x, y;
};

// Inside a convex quadrilateral given clockwise (in screen coordinates).
bool InQuad(Point p, const Point (&q)[4]) {
    for (int i = 0; i < 4; ++i) {
        Point a = q[i], b = q[(i + 1) % 4];
        if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0)
            return false;
    }
    return true;
}

bool InRoundedSquare(Point p, double inset, double radius) {
    double lo = inset, hi = 1 - inset;
    if (p.x < lo || p.x > hi || p.y < lo || p.y > hi)
        return false;
    double cx = std::clamp(p.x, lo + radius, hi - radius);
    double cy = std::clamp(p.y, lo + radius, hi - radius);
    return (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy) <= radius * radius;
}

// The picture at a point of the unit square; small sizes leave out the
// lines of text, which would only blur there.
Colour Sample(Point p, bool detail) {
    Colour c{0, 0, 0, 0};
    if (!InRoundedSquare(p, 0.03, 0.2))
        return c;
    // The tile: teal, darker towards the bottom.
    c = Mix(Hex(0x2E8A86), Hex(0x15484D, std::clamp(p.y * 1.1 - 0.05, 0.0, 1.0)));

    // Water: two gentle waves under the book.
    for (double base : {0.80, 0.89}) {
        double wave = base + 0.018 * std::sin(p.x * 6.28318 * 2.5);
        if (std::fabs(p.y - wave) < 0.022)
            c = Mix(c, Hex(0x9ED9D2, base < 0.85 ? 0.95 : 0.6));
    }

    // The open book: two pages rising from the spine to the outer edges.
    const Point left[4] = {{0.13, 0.26}, {0.485, 0.33}, {0.485, 0.72}, {0.13, 0.65}};
    const Point right[4] = {{0.515, 0.33}, {0.87, 0.26}, {0.87, 0.65}, {0.515, 0.72}};
    const Point leftShadow[4] = {{0.12, 0.29}, {0.5, 0.36}, {0.5, 0.755}, {0.12, 0.685}};
    const Point rightShadow[4] = {{0.5, 0.36}, {0.88, 0.29}, {0.88, 0.685}, {0.5, 0.755}};
    if (InQuad(p, leftShadow) || InQuad(p, rightShadow))
        c = Mix(c, Hex(0x0B2E31, 0.45));
    bool onLeft = InQuad(p, left);
    bool onRight = InQuad(p, right);
    if (onLeft || onRight) {
        // Pages darken slightly towards the spine, as paper does in a fold.
        double toSpine = 1 - std::fabs(p.x - 0.5) / 0.37;
        c = Mix(c, Hex(0xFBF4E2));
        c = Mix(c, Hex(0xC9B99A, 0.45 * std::pow(std::clamp(toSpine, 0.0, 1.0), 6)));
        if (detail) {
            // Lines of text, following the slant of each page.
            double edge = onLeft ? 0.13 : 0.87;
            double slope = (0.33 - 0.26) / (0.485 - 0.13);
            double top = 0.26 + slope * std::fabs(p.x - edge);
            double rel = (p.y - top) / 0.39; // 0 at the page's top edge, 1 at its bottom
            double inner = std::fabs(p.x - 0.5);
            if (rel > 0.14 && rel < 0.86 && inner > 0.06 && inner < 0.32) {
                double line = std::fmod(rel * 9.0, 1.0);
                bool shortLine = onRight && rel > 0.75 && inner < 0.2;
                if (line > 0.55 && line < 0.8 && !shortLine)
                    c = Mix(c, Hex(0x8C7F69, 0.55));
            }
        }
    }
    return c;
}

std::vector<uint32_t> Draw(int size) {
    std::vector<uint32_t> pixels(static_cast<size_t>(size) * static_cast<size_t>(size));
    const int ss = 4; // samples per pixel along each axis
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) {
                    Point p{(x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size};
                    Colour c = Sample(p, size >= 32);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            uint32_t px = 0;
            if (a > 0) {
                auto ch = [&](double v) {
                    return static_cast<uint32_t>(std::lround(std::clamp(v / a, 0.0, 1.0) * 255));
                };
                uint32_t alpha = static_cast<uint32_t>(std::lround(a / (ss * ss) * 255));
                px = (alpha << 24) | (ch(r) << 16) | (ch(g) << 8) | ch(b);
            }
            pixels[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] = px;
        }
    return pixels;
}

bool WriteFile(const char* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    if (!out) {
        std::cerr << "folioquay-sample-art: cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: folioquay-sample-art ICON.ico PICTURE.png\n";
        return 2;
    }
    std::vector<testsupport::IcoEntry> sizes;
    for (int size : {16, 32, 48, 256})
        sizes.push_back({size, size, Draw(size), testsupport::IcoImage::Png});
    if (!WriteFile(argv[1], testsupport::MakeIco(sizes)))
        return 1;
    return WriteFile(argv[2], testsupport::MakePng(192, 192, Draw(192))) ? 0 : 1;
}
