#pragma once

// Plain C++. The byte sources and sinks the batch command reads from and writes to, and
// the output buffer in front of a sink.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A failure that stops the whole table: unreadable input, failed write, missing columns.
class BatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a source stands in a regular file: read() would give the byte at `offset` next.
struct FilePlace {
    int fd;
    std::uint64_t offset;
    const std::string* name; // for messages
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`; 0 only at the end. Throws BatchError on failure.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    // Set when the rest of this source is the rest of a regular file, which can then be
    // read at any offset, by several threads at once.
    virtual std::optional<FilePlace> filePlace() const { return std::nullopt; }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all of it or throws BatchError.
    virtual void write(const char* data, std::size_t size) = 0;
    // The pieces one after the other; a descriptor takes them in one call.
    virtual void writePieces(const std::string_view* pieces, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            write(pieces[i].data(), pieces[i].size());
    }
};

// A file descriptor, read or written with plain read(2)/write(2) in large blocks.
class FdSource : public ByteSource {
public:
    FdSource(int fd, std::string name)
        : m_fd(fd)
        , m_name(std::move(name))
    {
    }
    std::size_t read(char* buffer, std::size_t size) override;
    std::optional<FilePlace> filePlace() const override;

private:
    int m_fd;
    std::string m_name;
};

// A regular file read from `offset` on with pread(2), leaving the descriptor's own
// offset alone.
class FileRangeSource : public ByteSource {
public:
    explicit FileRangeSource(const FilePlace& place)
        : m_fd(place.fd)
        , m_offset(place.offset)
        , m_name(*place.name)
    {
    }
    std::size_t read(char* buffer, std::size_t size) override;
    std::uint64_t offset() const { return m_offset; } // of the next byte read() gives

private:
    int m_fd;
    std::uint64_t m_offset;
    std::string m_name;
};

// Reads up to `size` bytes at `offset`, fewer only at the end of the file. Throws
// BatchError naming `name` on failure.
std::size_t readAt(
    int fd, std::uint64_t offset, char* buffer, std::size_t size, const std::string& name);

class FdSink : public ByteSink {
public:
    FdSink(int fd, std::string name)
        : m_fd(fd)
        , m_name(std::move(name))
    {
    }
    void write(const char* data, std::size_t size) override;
    void writePieces(const std::string_view* pieces, std::size_t count) override;

private:
    int m_fd;
    std::string m_name;
};

// In-memory ends, for tests and the fuzzer. `chunk` limits each read, to exercise
// records that straddle buffer refills.
class StringSource : public ByteSource {
public:
    explicit StringSource(std::string_view text, std::size_t chunk = std::string_view::npos)
        : m_text(text)
        , m_chunk(chunk)
    {
    }
    std::size_t read(char* buffer, std::size_t size) override;

private:
    std::string_view m_text;
    std::size_t m_chunk;
};

// A source over text that can be replaced, for a reader used on one part after another.
class SpanSource : public ByteSource {
public:
    void reset(std::string_view text) { m_text = text; }
    std::size_t read(char* buffer, std::size_t size) override
    {
        const std::size_t n = m_text.copy(buffer, size);
        m_text.remove_prefix(n);
        return n;
    }

private:
    std::string_view m_text;
};

// A source that gives `prefix` first, then the rest of another source.
class PrefixSource : public ByteSource {
public:
    PrefixSource(std::string_view prefix, ByteSource& rest)
        : m_prefix(prefix)
        , m_rest(rest)
    {
    }
    std::size_t read(char* buffer, std::size_t size) override
    {
        if (m_prefix.empty())
            return m_rest.read(buffer, size);
        const std::size_t n = m_prefix.copy(buffer, size);
        m_prefix.remove_prefix(n);
        return n;
    }

private:
    std::string_view m_prefix;
    ByteSource& m_rest;
};

class StringSink : public ByteSink {
public:
    void write(const char* data, std::size_t size) override { text.append(data, size); }
    std::string text;
};

// Output buffered in one large block.
class BufferedWriter {
public:
    explicit BufferedWriter(ByteSink& sink, std::size_t capacity = 1 << 18);
    // Into `buffer`, which the caller owns and keeps for the writer's life.
    BufferedWriter(ByteSink& sink, char* buffer, std::size_t capacity);
    void append(std::string_view text)
    {
        if (text.size() > m_capacity - m_used)
            spill(text);
        else {
            text.copy(m_buffer + m_used, text.size());
            m_used += text.size();
        }
    }
    // Appends `size` bytes, size <= N, by copying a fixed N bytes, which spares short
    // pieces memcpy's length-dependent branches. `data` must be readable for N bytes.
    template <std::size_t N> void appendPadded(const char* data, std::size_t size)
    {
        if (size <= N && m_capacity - m_used >= N) {
            std::memcpy(m_buffer + m_used, data, N);
            m_used += size;
        } else
            append(std::string_view(data, size));
    }
    void append(char ch)
    {
        if (m_used == m_capacity)
            flush();
        m_buffer[m_used++] = ch;
    }
    void flush();
    // Room for `size` bytes at the end of the buffer, flushing it first when needed; null
    // when the buffer is smaller than that. commit() then counts the bytes written there.
    char* reserve(std::size_t size)
    {
        if (m_capacity - m_used < size) {
            if (size > m_capacity)
                return nullptr;
            flush();
        }
        return m_buffer + m_used;
    }
    void commit(std::size_t size) { m_used += size; }
    // The bytes free at the end of the buffer.
    std::size_t room() const { return m_capacity - m_used; }
    // The bytes not yet written, and forgetting them, for an owner that writes them itself.
    std::string_view buffered() const { return { m_buffer, m_used }; }
    void discard() { m_used = 0; }

private:
    void spill(std::string_view text);
    ByteSink& m_sink;
    std::size_t m_capacity;
    std::size_t m_used = 0;
    // Not a vector: pages of a large buffer are only touched once written to.
    std::unique_ptr<char[]> m_owned;
    char* m_buffer;
};
