#include "platform/icon_file.h"

#include "platform/exceptions.h"

#include <array>
#include <filesystem>
#include <fstream>

namespace {
constexpr std::size_t headerSize = 6;
}

void checkIconHeader(const std::uint8_t* data, std::size_t size)
{
    if (size < headerSize)
        throw EReadError("Stream read error");
    // Word 0 (reserved) and word 2 (image count) are not looked at.
    if (data[2] > 1)
        throw EInvalidGraphic("Icon image is not valid");
}

void checkIconFile(const std::string& fileName)
{
    std::error_code ignored;
    // A directory opens for reading here but is no file to read an icon from.
    const bool directory = std::filesystem::is_directory(fileName, ignored);
    std::ifstream file;
    if (!directory)
        file.open(fileName, std::ios::binary);
    if (!file.is_open())
        throw EFOpenError("Cannot open file " + fileName);
    std::array<std::uint8_t, headerSize> header {};
    file.read(reinterpret_cast<char*>(header.data()), header.size());
    checkIconHeader(header.data(), std::size_t(file.gcount()));
}
