#include <gtest/gtest.h>

#include "base/textenc.h"

TEST(Textenc, Utf8KeptElseWindows1252) {
    struct { std::string in, out; } cases[] = {
        {"plain", "plain"},
        {"Espa\xc3\xb1ol \xe2\x82\xac \xf0\x9f\x8e\xa4", "Espa\xc3\xb1ol \xe2\x82\xac \xf0\x9f\x8e\xa4"},
        {"coraz\xf3n", "coraz\xc3\xb3n"},                       // Latin-1
        {"don\x92t", "don\xe2\x80\x99t"},                      // Windows-1252 apostrophe
        {"\x80\x81\x9f", "\xe2\x82\xac\xc2\x81\xc5\xb8"},         // euro, unassigned, Y diaeresis
        {"\xc0\x80", "\xc3\x80\xe2\x82\xac"},                    // overlong form is not UTF-8
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},         // surrogate
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"},  // above U+10FFFF
        {"ab\xe2\x82", "ab\xc3\xa2\xe2\x80\x9a"},                // cut sequence
        {std::string("ab\0\xff", 4), "ab"},                      // stops at NUL
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decodetext(c.in.data(), c.in.size()), c.out) << c.in;
    EXPECT_EQ(decodetext("abcdef", 3), "abc");
    EXPECT_EQ(decodetext(nullptr, 0), "");
    // Invalid UTF-8 anywhere decodes the whole text as Windows-1252.
    EXPECT_EQ(decodetext(std::string("\xc3\xb1 \xf1")), "\xc3\x83\xc2\xb1 \xc3\xb1");
}
