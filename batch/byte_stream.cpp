#include "batch/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

std::size_t FdSource::read(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0)
            return std::size_t(n);
        if (errno != EINTR)
            throw BatchError("cannot read " + m_name + ": " + std::strerror(errno));
    }
}

std::optional<FilePlace> FdSource::filePlace() const
{
    struct stat info;
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const off_t offset = ::lseek(m_fd, 0, SEEK_CUR);
    if (offset < 0)
        return std::nullopt;
    return FilePlace { m_fd, std::uint64_t(offset), &m_name };
}

std::size_t readAt(
    int fd, std::uint64_t offset, char* buffer, std::size_t size, const std::string& name)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, off_t(offset + done));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw BatchError("cannot read " + name + ": " + std::strerror(errno));
        }
        done += std::size_t(n);
    }
    return done;
}

std::size_t FileRangeSource::read(char* buffer, std::size_t size)
{
    const std::size_t n = readAt(m_fd, m_offset, buffer, size, m_name);
    m_offset += n;
    return n;
}

void FdSink::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw BatchError("cannot write " + m_name + ": " + std::strerror(errno));
        }
        data += n;
        size -= std::size_t(n);
    }
}

void FdSink::writePieces(const std::string_view* pieces, std::size_t count)
{
    constexpr std::size_t most = 64;
    while (count > 0) {
        iovec parts[most];
        std::size_t n = 0;
        for (; n < count && n < most; ++n)
            parts[n] = { const_cast<char*>(pieces[n].data()), pieces[n].size() };
        for (std::size_t i = 0; i < n;) {
            const ssize_t written = ::writev(m_fd, parts + i, int(n - i));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw BatchError("cannot write " + m_name + ": " + std::strerror(errno));
            }
            // Past the pieces written whole, into the one written in part.
            std::size_t left = std::size_t(written);
            while (i < n && left >= parts[i].iov_len)
                left -= parts[i++].iov_len;
            if (i < n) {
                parts[i].iov_base = static_cast<char*>(parts[i].iov_base) + left;
                parts[i].iov_len -= left;
            }
        }
        pieces += n;
        count -= n;
    }
}

std::size_t StringSource::read(char* buffer, std::size_t size)
{
    const std::size_t n = std::min({ size, m_chunk, m_text.size() });
    m_text.copy(buffer, n);
    m_text.remove_prefix(n);
    return n;
}

BufferedWriter::BufferedWriter(ByteSink& sink, std::size_t capacity)
    : m_sink(sink)
    , m_capacity(std::max<std::size_t>(capacity, 1))
    , m_owned(new char[m_capacity])
    , m_buffer(m_owned.get())
{
}

BufferedWriter::BufferedWriter(ByteSink& sink, char* buffer, std::size_t capacity)
    : m_sink(sink)
    , m_capacity(capacity)
    , m_buffer(buffer)
{
}

void BufferedWriter::flush()
{
    if (m_used > 0)
        m_sink.write(m_buffer, m_used);
    m_used = 0;
}

void BufferedWriter::spill(std::string_view text)
{
    flush();
    if (text.size() >= m_capacity)
        m_sink.write(text.data(), text.size());
    else {
        text.copy(m_buffer, text.size());
        m_used = text.size();
    }
}
