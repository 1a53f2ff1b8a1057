// The generated stylesheet that hands the bundled fonts to the page.
#include <gtest/gtest.h>

#include <ostream>

#include "Framework/FontFaceStyle.h"

namespace nelm::test {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> fonts;
  std::string style;
};

// Names the case by its name alone in failure messages.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FontFaceStyleTest : public ::testing::TestWithParam<Case> {};

TEST_P(FontFaceStyleTest, OneRulePerFontNamedAfterItsFile) {
  EXPECT_EQ(fontFaceStyle(GetParam().fonts), GetParam().style);
}

// Each font gives one rule in input order, with its family being the file name without folder or
// ".ttf". The URL is the file name percent-encoded as UTF-8 (space %20, é %C3%A9). The family is a
// CSS string whose quote, backslash and line break become hex escapes followed by a space (\22 ,
// \5c , \a ). Test names come from Case::name, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Fonts, FontFaceStyleTest,
    ::testing::Values(
        Case{"None", {}, ""},
        Case{"Bundled",
             {"/opt/nelm/resources/DejaVuSansMono.ttf"},
             "@font-face { font-family: \"DejaVuSansMono\"; src: url(\"DejaVuSansMono.ttf\") format(\"truetype\"); }\n"},
        Case{"InOrder",
             {"/r/A.ttf", "/r/B.ttf"},
             "@font-face { font-family: \"A\"; src: url(\"A.ttf\") format(\"truetype\"); }\n"
             "@font-face { font-family: \"B\"; src: url(\"B.ttf\") format(\"truetype\"); }\n"},
        Case{"BlankAndNonAscii",
             {"/r/Noto Sans é.ttf"},
             "@font-face { font-family: \"Noto Sans é\"; src: url(\"Noto%20Sans%20%C3%A9.ttf\") format(\"truetype\"); }\n"},
        Case{"QuoteCannotEndTheRule",
             {"/r/x\"); } body { color: red } .ttf"},
             "@font-face { font-family: \"x\\22 ); } body { color: red } \"; "
             "src: url(\"x%22%29%3B%20%7D%20body%20%7B%20color%3A%20red%20%7D%20.ttf\") format(\"truetype\"); }\n"},
        Case{"BackslashAndLineBreak",
             {"/r/a\\b\nc.ttf"},
             "@font-face { font-family: \"a\\5c b\\a c\"; src: url(\"a%5Cb%0Ac.ttf\") format(\"truetype\"); }\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelm::test
