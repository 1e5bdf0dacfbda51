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

namespace {

constexpr char candidateDelimiters[] = { ';', '\t', ',', '|' };
// How far the search for the header and the rows under it reads ahead, past the lines that
// must be read whole: enough for any sheet's title lines and a hundred rows, and little
// next to a record of megabytes.
constexpr std::size_t lookAheadBytes = std::size_t(1) << 18;

// The record's fields, counting as one those joined by brackets that close later in the
// line: "Areia (2-0,05 mm)" stays one field when the comma is tried as the delimiter. A
// bracket left open joins nothing.
std::size_t fieldsOutsideBrackets(const TableRecord& record)
{
    std::size_t joined = 0, openedIn = 0;
    int depth = 0;
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (record.fields[i].quoted)
            continue;
        for (const char ch : record.rawField(i)) {
            if (ch == '(' || ch == '[') {
                if (depth++ == 0)
                    openedIn = i;
            } else if ((ch == ')' || ch == ']') && depth > 0 && --depth == 0)
                joined += i - openedIn;
        }
    }
    return record.fields.size() - joined;
}

} // namespace

void TableReader::setDelimiter(char delimiter)
{
    m_stop[static_cast<unsigned char>(m_delimiter)] = false;
    m_delimiter = delimiter;
    m_stop[static_cast<unsigned char>(m_delimiter)] = true;
}

// The most frequent of ';', tab and ',' outside quotes in the line that starts `from` bytes
// into pending() (';' first on a tie, then tab); false when its end is not read yet.
bool TableReader::commonestDelimiter(std::size_t from, char& delimiter) const
{
    std::size_t counts[3] = { 0, 0, 0 }; // ';', '\t', ','
    bool inQuotes = false;
    std::size_t i = m_start + from;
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
    if (i == m_end && !m_eof)
        return false;
    std::size_t best = 0;
    for (std::size_t k = 1; k < 3; ++k)
        if (counts[k] > counts[best])
            best = k;
    delimiter = candidateDelimiters[best];
    return true;
}

// What the records read ahead give when cut at one delimiter.
struct TableReader::Candidate {
    char delimiter = 0;
    bool decided = false; // false: a record that decides is not read whole yet
    bool found = false; // the header: a record with every wanted name, or on the line asked
    std::size_t at = 0; // its offset in pending()
    std::uint64_t line = 0;
    std::size_t fields = 0; // outside brackets
    bool sameFields = false; // at least two, and so in every non-empty row read under it
    // Without a header: the record with the most names.
    int most = 0;
    std::size_t mostAt = 0;
    std::uint64_t mostLine = 0;
    std::uint64_t coveringLine = 0; // the record that search.line is inside, or 0
};

TableReader::Candidate TableReader::scan(char delimiter, const HeaderSearch& search)
{
    const std::size_t start = m_start;
    const std::uint64_t firstLine = m_line;
    setDelimiter(delimiter);
    Candidate c;
    c.delimiter = delimiter;
    const bool byNames = search.line == 0 && bool(search.names);
    const std::uint64_t headerLine = search.line ? search.line : 1;
    TableRecord record;
    std::size_t rows = 0;
    std::size_t at = 0;
    std::uint64_t line = 1;
    try {
        for (;;) {
            at = m_start - start;
            line = m_line;
            const Parse parsed = parse(record);
            // Records up to the header's line are read whole; past them (in a search, past
            // the first line) the looking ahead stops at its bound, whatever more the buffer
            // holds, so the choice does not depend on how the input was read.
            const bool whole = byNames ? line == 1 : line <= headerLine;
            if (parsed == Parse::NeedMore) {
                c.decided = !whole && m_end - start >= lookAheadBytes;
                break;
            }
            if (parsed == Parse::End || (!whole && m_start - start > lookAheadBytes)) {
                c.decided = true;
                break;
            }
            if (c.found) {
                if (!record.raw.empty() && fieldsOutsideBrackets(record) != c.fields)
                    c.sameFields = false;
                if (++rows == HeaderSearch::comparedRows) {
                    c.decided = true;
                    break;
                }
                continue;
            }
            bool header = false;
            if (byNames) {
                if (line > HeaderSearch::searchedLines) {
                    c.decided = true;
                    break;
                }
                const int names = search.names(record);
                header = names >= search.wanted;
                if (!header && names > c.most) {
                    c.most = names;
                    c.mostAt = at;
                    c.mostLine = line;
                }
            } else if (line > headerLine) {
                c.decided = true;
                break;
            } else {
                header = line == headerLine;
                if (!header && m_line > headerLine)
                    c.coveringLine = line; // its quoted line breaks hold the header's line
            }
            if (header) {
                c.found = true;
                c.at = at;
                c.line = line;
                c.fields = fieldsOutsideBrackets(record);
                c.sameFields = c.fields >= 2;
            }
        }
    } catch (const BatchError&) {
        // A quote this delimiter opens and the input never closes: cut so, the records stop.
        // On the line asked for, it is the header still, and reading it says why it fails.
        c.decided = true;
        if (!c.found && !byNames && line == headerLine) {
            c.found = true;
            c.at = at;
            c.line = line;
        }
    }
    m_start = start;
    m_line = firstLine;
    return c;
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

void TableReader::readHeader(TableRecord& header, const HeaderSearch& search)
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
    const bool byNames = search.line == 0 && bool(search.names);
    const std::uint64_t lines
        = (byNames ? HeaderSearch::searchedLines : std::max<std::uint64_t>(search.line, 1))
        + HeaderSearch::comparedRows;
    while (!m_eof && m_end - m_start < lookAheadBytes
        && countLineBreaks(m_buffer.data() + m_start, m_end - m_start) < lines)
        fill();

    std::size_t at = 0; // the header's offset in pending()
    char delimiter = 0;
    for (;; fill()) {
        std::vector<Candidate> candidates;
        bool decided = true;
        for (const char d : candidateDelimiters) {
            if (search.delimiter == 0 || d == search.delimiter)
                candidates.push_back(scan(d, search));
        }
        if (search.delimiter != 0 && candidates.empty())
            candidates.push_back(scan(search.delimiter, search));
        for (const Candidate& c : candidates)
            decided = decided && c.decided;
        if (!decided && !m_eof)
            continue;

        // The header on the earliest line any delimiter finds it on.
        const Candidate* first = nullptr;
        for (const Candidate& c : candidates)
            if (c.found && (!first || c.line < first->line))
                first = &c;
        const Candidate* chosen = nullptr;
        if (first) {
            const auto onLine
                = [&](const Candidate& c) { return c.found && c.line == first->line; };
            for (const Candidate& c : candidates)
                if (onLine(c) && c.sameFields && (!chosen || c.fields > chosen->fields))
                    chosen = &c;
            if (!chosen) {
                // No delimiter gives one field count: the commonest, when it finds the header
                // there too.
                char commonest = 0;
                if (candidates.size() > 1 && !commonestDelimiter(first->at, commonest))
                    continue; // the line goes on past what is read, in quotes
                for (const Candidate& c : candidates)
                    if (onLine(c) && (!chosen || c.delimiter == commonest))
                        chosen = &c;
            }
            m_headerFound = true;
            at = chosen->at;
            delimiter = chosen->delimiter;
            break;
        }
        if (search.line) {
            const std::string option = "--header-line " + std::to_string(search.line);
            for (const Candidate& c : candidates)
                if (c.coveringLine)
                    throw BatchError(option + ": that line is inside a quoted field of line "
                        + std::to_string(c.coveringLine));
            throw BatchError(
                option + ": the table has fewer than " + std::to_string(search.line) + " lines");
        }
        // No header: the record with the most names, else line 1, read as a header row always
        // was. Its columns are then reported missing.
        m_headerFound = false;
        for (const Candidate& c : candidates)
            if (c.most > 0
                && (!chosen || c.most > chosen->most
                    || (c.most == chosen->most && c.mostLine < chosen->mostLine)))
                chosen = &c;
        if (chosen) {
            at = chosen->mostAt;
            delimiter = chosen->delimiter;
            break;
        }
        at = 0;
        delimiter = search.delimiter;
        if (delimiter == 0 && !commonestDelimiter(0, delimiter))
            continue;
        break;
    }

    setDelimiter(delimiter);
    const std::size_t start = m_start;
    TableRecord title;
    while (m_start - start < at)
        next(title); // read whole by the search: no refill moves them
    m_title.assign(m_buffer.data() + start, at);
    m_headerLine = m_line;
    next(header);
}

bool TableReader::readRecord(TableRecord& record) { return next(record); }
