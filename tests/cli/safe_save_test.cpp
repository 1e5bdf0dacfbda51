// The safe save's temporary names: beside the target, and never longer than a name may be.

#include "cli/safe_save.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool validUtf8Prefix(const std::string& text)
{
    // Every character complete: a lead byte is followed by all its continuation bytes.
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if ((lead & 0xC0) == 0x80 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

TEST(SafeSaveTemporaryName, FitsTheFolderAndCutsOnlyWholeCharacters)
{
    const std::string cedilla = "\xC3\xA7";
    std::string cedillas;
    for (int i = 0; i < 127; ++i)
        cedillas += cedilla;
    std::string xCut = "x"; // appended, not inserted: GCC 12 warns wrongly about insert(0, ...)
    xCut.append(cedillas, 0, 238);
    struct Case {
        const char* name;
        std::string target;
        std::size_t nameMax;
        std::string expected;
    };
    const Case cases[] = {
        { "short name kept whole", "out.csv", 255, "out.csv.partial.AbC123" },
        { "exactly fits", std::string(240, 'n'), 255, std::string(240, 'n') + ".partial.AbC123" },
        { "longest name cut to fit", std::string(255, 'n'), 255,
            std::string(240, 'n') + ".partial.AbC123" },
        // 'x' then two-byte characters: byte 240 is the second byte of one, so the cut
        // steps back to 239.
        { "cut steps back to a character start", "x" + cedillas, 255, xCut + ".partial.AbC123" },
        { "a folder too strict for any name", "out.csv", 10, ".partial.AbC123" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string temp = SafeSave::temporaryName(c.target, c.nameMax, "AbC123");
        EXPECT_EQ(temp, c.expected);
        if (c.nameMax >= 15) {
            EXPECT_LE(temp.size(), c.nameMax);
        }
        EXPECT_TRUE(validUtf8Prefix(temp));
    }
}

} // namespace
