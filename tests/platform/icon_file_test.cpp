// The start-up icon file check: only the 6-byte header decides.

#include "platform/exceptions.h"
#include "platform/icon_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct IconCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error; // nullptr: accepted
    const char* className;
};

// A valid 6-byte header followed by one directory entry of a 32x32 16-colour picture.
const std::vector<std::uint8_t> goodHeader { 0, 0, 1, 0, 1, 0 };

std::vector<std::uint8_t> withTail(std::vector<std::uint8_t> head, std::vector<std::uint8_t> tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const IconCase iconCases[] = {
    { "empty file", {}, "Stream read error", "EReadError" },
    { "five bytes", { 0, 0, 1, 0, 1 }, "Stream read error", "EReadError" },
    { "cursor file, type 2", { 0, 0, 2, 0, 1, 0, 32, 32, 0, 0 }, "Icon image is not valid",
        "EInvalidGraphic" },
    { "type byte 255", { 0, 0, 255, 0, 1, 0 }, "Icon image is not valid", "EInvalidGraphic" },
    { "only the low byte of the type counts", { 0, 0, 1, 7, 1, 0 }, nullptr, nullptr },
    { "type 0 is accepted", { 0, 0, 0, 0, 1, 0 }, nullptr, nullptr },
    { "bare six-byte header", goodHeader, nullptr, nullptr },
    { "reserved word and image count are not examined", { 0xFF, 0xFF, 1, 0, 0, 0 }, nullptr,
        nullptr },
    { "several images", withTail({ 0, 0, 1, 0, 3, 0 }, std::vector<std::uint8_t>(48, 0x11)),
        nullptr, nullptr },
    { "damaged data after a valid header", withTail(goodHeader, { 0xDE, 0xAD, 0xBE, 0xEF }),
        nullptr, nullptr },
};

class IconFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path()
            / ("korven-icon-test-"
                + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string write(const std::vector<std::uint8_t>& bytes)
    {
        const auto path = m_dir / "EARTH.ICO";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }

    std::filesystem::path m_dir;
};

TEST_F(IconFileTest, HeaderCases)
{
    for (const IconCase& c : iconCases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.bytes);
        if (!c.error) {
            EXPECT_NO_THROW(checkIconFile(path));
            continue;
        }
        try {
            checkIconFile(path);
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.error);
            EXPECT_STREQ(e.className(), c.className);
        }
    }
}

TEST_F(IconFileTest, AMissingFileCannotBeOpened)
{
    const std::string missing = (m_dir / "EARTH.ICO").string();
    try {
        checkIconFile(missing);
        FAIL() << "accepted";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.message(), "Cannot open file " + missing);
        EXPECT_STREQ(e.className(), "EFOpenError");
    }
}

TEST_F(IconFileTest, ADirectoryIsNoFileToOpen)
{
    std::filesystem::create_directory(m_dir / "EARTH.ICO");
    EXPECT_THROW(checkIconFile((m_dir / "EARTH.ICO").string()), EFOpenError);
}

// Special files fail like a file that cannot be opened, at once: a FIFO without a writer
// would otherwise hold the start-up forever, a device could feed bytes without end.
TEST_F(IconFileTest, SpecialFilesCannotBeOpenedAndNeverBlock)
{
    const std::string icon = (m_dir / "EARTH.ICO").string();
    const struct {
        const char* what;
        mode_t type;
        dev_t device;
    } cases[] = {
        { "FIFO", S_IFIFO, 0 },
        { "character device (null)", S_IFCHR, makedev(1, 3) },
        { "character device (zero)", S_IFCHR, makedev(1, 5) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(icon);
        if (::mknod(icon.c_str(), c.type | 0644, c.device) != 0) {
            // Device nodes need root; the FIFO never does.
            EXPECT_NE(c.type, S_IFIFO) << "mkfifo failed";
            continue;
        }
        auto check = std::async(std::launch::async, [&icon]() -> std::string {
            try {
                checkIconFile(icon);
                return "accepted";
            } catch (const EFOpenError& e) {
                return e.message();
            } catch (const Exception& e) {
                return std::string(e.className()) + ": " + e.message();
            }
        });
        if (check.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the check is still waiting on the special file";
            // Let a blocked open or read finish so the test can end.
            const int writer = ::open(icon.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_EQ(check.get(), "Cannot open file " + icon);
    }
}

TEST_F(IconFileTest, ALinkToAnIconFileIsFollowed)
{
    const auto target = m_dir / "globe.ico";
    std::ofstream(target, std::ios::binary).write("\0\0\1\0\1\0", 6);
    std::filesystem::create_symlink(target, m_dir / "EARTH.ICO");
    EXPECT_NO_THROW(checkIconFile((m_dir / "EARTH.ICO").string()));
    std::filesystem::remove(target);
    EXPECT_THROW(checkIconFile((m_dir / "EARTH.ICO").string()), EFOpenError) << "dangling link";
}

TEST_F(IconFileTest, TheNameIsResolvedAgainstTheCurrentDirectory)
{
    write(goodHeader);
    const auto previous = std::filesystem::current_path();
    std::filesystem::create_directory(m_dir / "elsewhere");
    std::filesystem::current_path(m_dir / "elsewhere");
    EXPECT_THROW(checkIconFile("EARTH.ICO"), EFOpenError);
    std::filesystem::current_path(m_dir);
    EXPECT_NO_THROW(checkIconFile("EARTH.ICO"));
    std::filesystem::current_path(previous);
}

TEST(IconHeader, TheRepositoryIconPasses)
{
    EXPECT_NO_THROW(checkIconFile(KORVEN_SOURCE_DIR "/resources/EARTH.ICO"));
}

} // namespace
