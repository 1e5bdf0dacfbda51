#include "batch/table_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Bytes kept readable past the valid data, for the 32-byte scan of short lines.
constexpr std::size_t slack = TableRecord::readableAhead;
}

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
    , m_buffer(new char[m_capacity])
{
}

void BufferedWriter::flush()
{
    if (m_used > 0)
        m_sink.write(m_buffer.get(), m_used);
    m_used = 0;
}

void BufferedWriter::spill(std::string_view text)
{
    flush();
    if (text.size() >= m_capacity)
        m_sink.write(text.data(), text.size());
    else {
        text.copy(m_buffer.get(), text.size());
        m_used = text.size();
    }
}

std::string_view TableRecord::quotedValue(const TableField& f, std::string& scratch) const
{
    const std::string_view text = raw.substr(f.begin, f.end - f.begin);
    // "a""b"rest -> a"b followed by whatever stood after the closing quote.
    scratch.clear();
    std::size_t i = 1;
    while (i < text.size()) {
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                scratch += '"';
                i += 2;
                continue;
            }
            scratch.append(text.substr(i + 1));
            return scratch;
        }
        scratch += text[i++];
    }
    return scratch; // no closing quote: the field ran to the end of the input
}

TableReader::TableReader(ByteSource& source, std::size_t blockSize, char delimiter)
    : TableReader(source, blockSize)
{
    m_stop[static_cast<unsigned char>(m_delimiter)] = false;
    m_delimiter = delimiter;
    m_stop[static_cast<unsigned char>(m_delimiter)] = true;
}

TableReader::TableReader(ByteSource& source, std::size_t blockSize)
    : m_source(source)
    , m_buffer(std::max<std::size_t>(blockSize, 16) + slack)
{
    m_stop[static_cast<unsigned char>(m_delimiter)] = true;
    m_stop[static_cast<unsigned char>('\n')] = true;
}

bool TableReader::fill()
{
    if (m_eof)
        return false;
    if (m_start > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    // The last byte is kept for the sentinel that ends the field scan.
    if (m_end == m_buffer.size() - slack)
        m_buffer.resize((m_buffer.size() - slack) * 2 + slack); // one record longer than the buffer
    const std::size_t n = m_source.read(m_buffer.data() + m_end, m_buffer.size() - slack - m_end);
    if (n == 0)
        m_eof = true;
    m_end += n;
    m_buffer[m_end] = '\n';
    return true;
}

// The common record: a line of at most 31 bytes with no quote. Its delimiters and line
// feed are found with two 16-byte compares instead of a byte loop. False leaves the
// record to the general parse.
bool TableReader::parseShortLine(TableRecord& record)
{
#if defined(__SSE2__)
    const char* const base = m_buffer.data() + m_start;
    const std::size_t size = m_end - m_start;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 16));
    auto mask = [&](char ch) {
        const __m128i c = _mm_set1_epi8(ch);
        return std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, c)))
            | (std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, c))) << 16);
    };
    const std::uint32_t newlines = mask('\n');
    if (newlines == 0)
        return false;
    const unsigned lineEnd = unsigned(__builtin_ctz(newlines));
    const std::uint32_t before = (std::uint32_t(1) << lineEnd) - 1;
    if (lineEnd >= size || (mask('"') & before) != 0)
        return false;
    record.fields.clear();
    std::size_t begin = 0;
    for (std::uint32_t delims = mask(m_delimiter) & before; delims != 0; delims &= delims - 1) {
        const std::size_t at = std::size_t(__builtin_ctz(delims));
        record.fields.push_back({ begin, at, false });
        begin = at + 1;
    }
    std::size_t end = lineEnd;
    if (end > begin && base[end - 1] == '\r')
        --end;
    record.fields.push_back({ begin, end, false });
    record.raw = std::string_view(base, end);
    m_start += lineEnd + 1;
    return true;
#else
    (void)record;
    return false;
#endif
}

TableReader::Parse TableReader::parse(TableRecord& record)
{
    if (parseShortLine(record))
        return Parse::Complete;
    const char* const base = m_buffer.data() + m_start;
    const std::size_t size = m_end - m_start;
    if (size == 0)
        return m_eof ? Parse::End : Parse::NeedMore;
    const char delim = m_delimiter;
    record.fields.clear();
    std::size_t pos = 0;
    for (;;) {
        TableField field;
        field.begin = pos;
        if (pos < size && base[pos] == '"') {
            field.quoted = true;
            ++pos;
            for (;;) {
                const void* q = std::memchr(base + pos, '"', size - pos);
                if (!q) {
                    if (!m_eof)
                        return Parse::NeedMore;
                    pos = size; // unterminated: the field takes the rest
                    break;
                }
                pos = std::size_t(static_cast<const char*>(q) - base) + 1;
                if (pos == size && !m_eof)
                    return Parse::NeedMore; // might be the first of a doubled quote
                if (pos < size && base[pos] == '"') {
                    ++pos;
                    continue;
                }
                break;
            }
        }
        const std::size_t scanFrom = pos;
        // The line feed kept after the valid bytes stops this scan at the end.
        while (!m_stop[static_cast<unsigned char>(base[pos])])
            ++pos;
        if (pos == size && !m_eof)
            return Parse::NeedMore;
        field.end = pos;
        if (pos < size && base[pos] == delim) {
            record.fields.push_back(field);
            ++pos;
            continue;
        }
        // End of the record: a line feed, or the end of the input.
        std::size_t rawEnd = pos;
        if (pos > scanFrom && base[pos - 1] == '\r') {
            --field.end;
            --rawEnd;
        }
        record.fields.push_back(field);
        record.raw = std::string_view(base, rawEnd);
        m_start += pos < size ? pos + 1 : pos;
        return Parse::Complete;
    }
}

bool TableReader::next(TableRecord& record)
{
    for (;;) {
        switch (parse(record)) {
        case Parse::Complete:
            return true;
        case Parse::End:
            return false;
        case Parse::NeedMore:
            fill();
            break;
        }
    }
}

void TableReader::detectDelimiter()
{
    // Count candidates up to the header's end of line outside quotes; read on as needed.
    for (;;) {
        std::size_t counts[3] = { 0, 0, 0 }; // ';', '\t', ','
        bool inQuotes = false;
        std::size_t i = m_start;
        for (; i < m_end; ++i) {
            const char ch = m_buffer[i];
            if (ch == '"')
                inQuotes = !inQuotes;
            else if (!inQuotes) {
                if (ch == '\n')
                    break;
                counts[0] += ch == ';';
                counts[1] += ch == '\t';
                counts[2] += ch == ',';
            }
        }
        if (i == m_end && !m_eof) {
            fill();
            continue;
        }
        const char candidates[3] = { ';', '\t', ',' };
        std::size_t best = 0;
        for (std::size_t k = 1; k < 3; ++k)
            if (counts[k] > counts[best])
                best = k;
        m_stop[static_cast<unsigned char>(m_delimiter)] = false;
        m_delimiter = candidates[best];
        m_stop[static_cast<unsigned char>(m_delimiter)] = true;
        return;
    }
}

bool TableReader::readHeader(TableRecord& header)
{
    while (m_end - m_start < 3 && fill()) { }
    if (m_end - m_start >= 3 && std::memcmp(m_buffer.data() + m_start, "\xEF\xBB\xBF", 3) == 0) {
        m_bom = true;
        m_start += 3;
    }
    detectDelimiter();
    if (!next(header))
        return false;
    const char* after = header.raw.data() + header.raw.size();
    m_crlf = after < m_buffer.data() + m_end && *after == '\r';
    return true;
}

bool TableReader::readRecord(TableRecord& record) { return next(record); }
