#include "batch/table_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Bytes kept readable past the valid data, for the 32-byte scan of short lines.
constexpr std::size_t slack = TableRecord::readableAhead;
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

namespace {

// Line breaks in `text`: line feeds, and carriage returns not followed by one.
std::uint64_t countLineBreaks(const char* text, std::size_t size)
{
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < size; ++i)
        n += text[i] == '\n' || (text[i] == '\r' && (i + 1 == size || text[i + 1] != '\n'));
    return n;
}

} // namespace

namespace tablesyntax {

std::size_t wholeLinesEnd(const char* data, std::size_t size, bool endOfInput)
{
    if (endOfInput)
        return size;
    const void* last = ::memrchr(data, '\n', size);
    return last ? std::size_t(static_cast<const char*>(last) - data) + 1 : 0;
}

void splitPlainLine(std::string_view line, char delimiter, TableRecord& record)
{
    record.raw = line;
    record.fields.clear();
    std::size_t begin = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == delimiter) {
            record.fields.push_back({ begin, i, false });
            begin = i + 1;
        }
    }
    record.fields.push_back({ begin, line.size(), false });
}

} // namespace tablesyntax

TableReader::TableReader(
    ByteSource& source, std::size_t blockSize, char delimiter, std::uint64_t firstLine)
    : TableReader(source, blockSize)
{
    m_stop[static_cast<unsigned char>(m_delimiter)] = false;
    m_delimiter = delimiter;
    m_stop[static_cast<unsigned char>(m_delimiter)] = true;
    m_line = firstLine;
}

TableReader::TableReader(ByteSource& source, std::size_t blockSize)
    : m_source(source)
    , m_buffer(std::max<std::size_t>(blockSize, 16) + slack)
{
    m_stop[static_cast<unsigned char>(m_delimiter)] = true;
    m_stop[static_cast<unsigned char>('\n')] = true;
    m_stop[static_cast<unsigned char>('\r')] = true;
}

void TableReader::fill()
{
    if (m_eof)
        return;
    if (m_start > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    const std::size_t capacity = m_buffer.size() - slack;
    if (m_end == capacity) // one record longer than the buffer
        m_buffer.resize(capacity * 2 + slack);
    // Up to a full buffer: a record longer than one read (a pipe gives 64 KiB at a time)
    // is then parsed again only each time the buffer doubles, not after every read.
    const std::size_t full = m_buffer.size() - slack;
    while (m_end < full) {
        const std::size_t n = m_source.read(m_buffer.data() + m_end, full - m_end);
        if (n == 0) {
            m_eof = true;
            break;
        }
        m_end += n;
    }
    m_buffer[m_end] = '\n'; // the sentinel that ends every field scan
}

// The common record: a line of at most 31 bytes with no quote and no carriage return but
// one before the line feed. Its delimiters and line feed are found with two 16-byte compares
// instead of a byte loop. False leaves the record to the general parse.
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
    const unsigned lineFeed = unsigned(__builtin_ctz(newlines));
    const std::uint32_t before = (std::uint32_t(1) << lineFeed) - 1;
    if (lineFeed >= size || (mask('"') & before) != 0)
        return false;
    const std::uint32_t returns = mask('\r') & before;
    const bool crlf = lineFeed > 0 && returns == (std::uint32_t(1) << (lineFeed - 1));
    if (returns != 0 && !crlf)
        return false;
    const std::size_t end = lineFeed - crlf;
    record.fields.clear();
    std::size_t begin = 0;
    for (std::uint32_t delims = mask(m_delimiter) & before; delims != 0; delims &= delims - 1) {
        const std::size_t at = std::size_t(__builtin_ctz(delims));
        record.fields.push_back({ begin, at, false });
        begin = at + 1;
    }
    record.fields.push_back({ begin, end, false });
    record.raw = std::string_view(base, end);
    record.lineEnd = std::string_view(base + end, crlf + 1);
    m_start += lineFeed + 1;
    ++m_line;
    return true;
#else
    (void)record;
    return false;
#endif
}

void TableReader::unterminated(std::size_t fieldBegin) const
{
    const std::uint64_t line = m_line + countLineBreaks(m_buffer.data() + m_start, fieldBegin);
    throw BatchError("unterminated quoted field starting on line " + std::to_string(line));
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
    bool quotes = false;
    std::size_t pos = 0;
    for (;;) {
        TableField field;
        field.begin = pos;
        if (pos < size && base[pos] == '"') {
            field.quoted = quotes = true;
            ++pos;
            for (;;) {
                const void* q = std::memchr(base + pos, '"', size - pos);
                if (!q) {
                    if (!m_eof)
                        return Parse::NeedMore;
                    unterminated(field.begin);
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
        // The line feed kept after the valid bytes stops this scan at the end.
        while (!m_stop[static_cast<unsigned char>(base[pos])])
            ++pos;
        if (pos == size && !m_eof)
            return Parse::NeedMore;
        field.end = pos;
        record.fields.push_back(field);
        if (pos < size && base[pos] == delim) {
            ++pos;
            continue;
        }
        // End of the record: LF, CR LF, a lone CR, or the end of the input.
        std::size_t endSize = 0;
        if (pos < size) {
            endSize = 1;
            if (base[pos] == '\r') {
                if (pos + 1 == size && !m_eof)
                    return Parse::NeedMore; // a line feed may follow
                endSize += pos + 1 < size && base[pos + 1] == '\n';
            }
        }
        record.raw = std::string_view(base, pos);
        record.lineEnd = std::string_view(base + pos, endSize);
        // Outside quotes a line break ends the record, so any in the raw text are quoted.
        if (quotes)
            m_line += countLineBreaks(base, pos);
        m_line += endSize > 0;
        m_start += pos + endSize;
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
    // Count candidates up to the header's line end outside quotes; read on as needed.
    for (;;) {
        std::size_t counts[3] = { 0, 0, 0 }; // ';', '\t', ','
        bool inQuotes = false;
        std::size_t i = m_start;
        for (; i < m_end; ++i) {
            const char ch = m_buffer[i];
            if (ch == '"')
                inQuotes = !inQuotes;
            else if (!inQuotes) {
                if (ch == '\n' || ch == '\r')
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

// Spreadsheets offer "Unicode text" (UTF-16) beside CSV; such a file read as bytes would only
// give a header that matches nothing, so it is named for what it is.
void TableReader::checkEncoding()
{
    tablesyntax::refuseUtf16And32(m_buffer.data() + m_start, m_end - m_start);
}

void tablesyntax::refuseUtf16And32(const char* data, std::size_t n)
{
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    const char* encoding = nullptr;
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        encoding = "UTF-32 (little-endian)";
    else if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        encoding = "UTF-32 (big-endian)";
    else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        encoding = "UTF-16 (little-endian)";
    else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        encoding = "UTF-16 (big-endian)";
    // Without a byte order mark: ASCII text in those encodings has NUL bytes in a pattern.
    else if (n >= 4 && b[0] != 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)
        encoding = "UTF-32 (little-endian)";
    else if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] != 0)
        encoding = "UTF-32 (big-endian)";
    else if (n >= 2 && b[0] != 0 && b[1] == 0)
        encoding = "UTF-16 (little-endian)";
    else if (n >= 2 && b[0] == 0 && b[1] != 0)
        encoding = "UTF-16 (big-endian)";
    if (encoding)
        throw BatchError(std::string("the input is in ") + encoding
            + ", not UTF-8: save the table as UTF-8 (in a spreadsheet, \"CSV UTF-8\")");
}

void TableReader::readHeader(TableRecord& header)
{
    while (m_end - m_start < 4 && !m_eof)
        fill();
    checkEncoding();
    if (m_end - m_start >= 3 && std::memcmp(m_buffer.data() + m_start, "\xEF\xBB\xBF", 3) == 0) {
        m_bom = true;
        m_start += 3;
    }
    if (m_start == m_end)
        throw BatchError(m_bom ? "the input is empty: only a byte order mark, no header row"
                               : "the input is empty: no header row");
    detectDelimiter();
    next(header);
}

bool TableReader::readRecord(TableRecord& record) { return next(record); }
