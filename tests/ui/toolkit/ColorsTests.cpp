/*
 * Checks the shared colour spaces, the making of colours from hex strings and 8-bit components,
 * and the three font faces. Hex input can fail in two ways: a wrong length breaks a precondition
 * and throws, while six characters that are not all hex digits just give no colour. The colour
 * space test must stay first, because it is about the very first call of each accessor.
 */
#include "ui/toolkit/Colors.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "platform/ui/drawing/Text.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

using namespace orvo;
using namespace orvo::toolkit;

// First in this file, so the accessors are first called here, from many threads at once.
TEST(ColorSpaces, ConcurrentFirstCallsGiveOneObjectPerSpace) {
    using Accessor = const ColorSpace& (*)();
    const std::array<Accessor, 3> accessors{&VColorSpace::sRGBColorSpace, &VColorSpace::GenericRGBColorSpace,
                                            &VColorSpace::grayColorSpace};
    constexpr int kThreads = 8;
    // Each thread writes only its own row, so the table needs no lock. It is read after the joins,
    // when all writes are done.
    std::array<std::array<const ColorSpace*, 3>, kThreads> seen{};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // The threads spin until go is set, so that their first calls fall close together. Without the
    // gate an early thread could finish before the last one had started.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (std::size_t a = 0; a < accessors.size(); ++a) seen[t][a] = &accessors[a]();
        });
    go = true;
    for (auto& t : threads) t.join();
    for (std::size_t a = 0; a < accessors.size(); ++a)
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][a], &accessors[a]()) << "accessor " << a;

    // Two separate objects, although both stand for the same Qt colour space: the accessors are
    // told apart by address, not by value.
    EXPECT_NE(&VColorSpace::sRGBColorSpace(), &VColorSpace::GenericRGBColorSpace());
    EXPECT_EQ(VColorSpace::sRGBColorSpace().qColorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(VColorSpace::GenericRGBColorSpace().qColorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(VColorSpace::grayColorSpace().model(), ColorSpace::Model::gray);
    EXPECT_EQ(VColorSpace::grayColorSpace().numberOfComponents(), 1);
}

TEST(Colors, SixHexDigitsGiveExactSRGBComponents) {
    struct Case {
        const char* hex;
        double alpha;
        int r, g, b;
    };
    // Upper and lower case mix freely. Worked: c7 is 12 × 16 + 7 = 199, a0 is 160 and b1 is 177.
    for (const Case& c : {Case{"ffffff", 1, 255, 255, 255}, Case{"000000", 1, 0, 0, 0},
                          Case{"c7c7c7", 1, 199, 199, 199}, Case{"C7c7C7", 0.5, 199, 199, 199},
                          Case{"FfA0b1", 0.25, 255, 160, 177}, Case{"0000ff", 1, 0, 0, 255}}) {
        auto color = colorWithSRGBHexString(c.hex, c.alpha);
        ASSERT_TRUE(color) << c.hex;
        EXPECT_EQ(*color, (ui::Color{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.alpha})) << c.hex;
    }
}

TEST(Colors, SixCharactersThatAreNotAllHexDigitsGiveNoColour) {
    // The platform scanner would read "12zzzz" as 0x12 and " fffff" as 0xfffff.
    for (const char* hex : {"zzzzzz", "12zzzz", " fffff", "fffff ", "0x1234", "-fffff", "+fffff", "gg0000"})
        EXPECT_FALSE(colorWithSRGBHexString(hex, 1)) << hex;
}

// The length counts characters, not bytes. The last string is five letters and one character of
// two UTF-8 bytes, seven bytes in all, yet it passes the length check and fails only on its
// digits.
TEST(Colors, AStringOfAnotherLengthFailsThePrecondition) {
    LogCapture log;
    for (const char* hex : {"", "fffff", "fffffff", "#ffffff"}) {
        try {
            colorWithSRGBHexString(hex, 1);
            ADD_FAILURE() << "no precondition failure for \"" << hex << "\"";
        } catch (const PreconditionFailure& e) {
            EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: inHexString.length == 6");
        }
    }
    // Six characters, one of them outside ASCII: a length of 6, no colour.
    EXPECT_FALSE(colorWithSRGBHexString("fffff\xC3\xA9", 1));
}

TEST(Colors, EightBitComponentsAreDividedBy255) {
    EXPECT_EQ(colorWith8BitRed(255, 0, 0, 0.5), (ui::Color{1, 0, 0, 0.5}));
    // 51 / 255 = 0.2, 102 / 255 = 0.4 and 204 / 255 = 0.8, so each step of 51 is a fifth.
    EXPECT_EQ(colorWithEightBitRed(51, 102, 204, 1), (ui::Color{0.2, 0.4, 0.8, 1}));
}

TEST(Fonts, TheThreeFacesAtASize) {
    EXPECT_EQ(VELKFont::lightFontFace(), "Helvetica-Light");
    EXPECT_EQ(VELKFont::regularFontFace(), "Helvetica-Regular");
    EXPECT_EQ(VELKFont::boldFontFace(), "Helvetica-Bold");
    auto light = VELKFont::lightFontAtSize(12);
    auto regular = VELKFont::regularFontAtSize(13);
    auto bold = VELKFont::boldFontAtSize(14);
    ASSERT_TRUE(light && regular && bold);
    EXPECT_DOUBLE_EQ(ui::fontSize(*light), 12);
    EXPECT_DOUBLE_EQ(ui::fontSize(*bold), 14);
    EXPECT_LT(light->weight(), regular->weight());
    EXPECT_LT(regular->weight(), bold->weight());
}
