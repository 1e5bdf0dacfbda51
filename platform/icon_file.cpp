#include "platform/icon_file.h"

#include "platform/exceptions.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::size_t headerSize = 6;

// A descriptor closed on every way out.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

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
    const auto cannotOpen = [&fileName] { return EFOpenError("Cannot open file " + fileName); };
    // Only a regular file is an icon file. A FIFO would block the open (and the start-up)
    // until some writer came, a device might never end: both are refused before opening,
    // and once more on the open descriptor in case the name was replaced in between.
    struct stat info { };
    if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw cannotOpen();
    FileDescriptor file { ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw cannotOpen();
    std::array<std::uint8_t, headerSize> header {};
    std::size_t got = 0;
    while (got < header.size()) {
        const ssize_t n = ::read(file.fd, header.data() + got, header.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    checkIconHeader(header.data(), got);
}
