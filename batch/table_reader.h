#pragma once

// Plain C++. The syntax of the batch command's tables, in one place: where the header row
// stands and the delimiter, RFC 4180 quoting, line ends (LF, CR LF and a lone CR), the
// encoding check, line numbers for messages, and the short-number form that nearly every
// value takes.

#include "batch/byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>
#include <vector>

struct TableField {
    std::size_t begin = 0; // offsets within the record's raw text
    std::size_t end = 0;
    bool quoted = false;
};

// One record: its bytes as they stand (without the line end) and its fields. Views
// stay valid until the next call to the reader.
struct TableRecord {
    // The reader keeps at least this many bytes readable from raw.data() on, whatever
    // raw.size() is, for fixed-size copies.
    static constexpr std::size_t readableAhead = 32;

    std::string_view raw;
    std::vector<TableField> fields;
    // "\n", "\r\n" or "\r" as it stood; empty for a last record without one.
    std::string_view lineEnd;

    // The field's value: unquoted, doubled quotes made single. `scratch` holds it when
    // that takes a copy.
    std::string_view value(std::size_t index, std::string& scratch) const
    {
        const TableField& f = fields[index];
        if (!f.quoted)
            return raw.substr(f.begin, f.end - f.begin);
        return quotedValue(f, scratch);
    }
    std::string_view rawField(std::size_t index) const
    {
        return raw.substr(fields[index].begin, fields[index].end - fields[index].begin);
    }

private:
    std::string_view quotedValue(const TableField& field, std::string& scratch) const;
};

// The three line ends a table may use; a row keeps its own.
enum class LineEnd : unsigned char { Lf, CrLf, Cr };
constexpr std::size_t LineEndKinds = 3;
constexpr std::string_view lineEndText(LineEnd end)
{
    return end == LineEnd::Lf ? "\n" : end == LineEnd::CrLf ? "\r\n" : "\r";
}
// A record's line end as read; `missing` for the last one when the input ends without one.
inline LineEnd lineEndOf(std::string_view text, LineEnd missing)
{
    return text.empty()    ? missing
        : text == "\n"     ? LineEnd::Lf
        : text.size() == 2 ? LineEnd::CrLf
                           : LineEnd::Cr;
}

namespace tablesyntax {

// One to three ASCII digits at q, the form of nearly every value in a laboratory's table,
// as their number; q moves past them. Reads one byte past the last digit, so that byte must
// be readable. Anything else (signs, spaces, '$', longer numbers) is for StrToInt.
inline bool readShortNumber(const char*& q, std::int32_t& value)
{
    const unsigned d0 = unsigned(static_cast<unsigned char>(q[0])) - '0';
    if (d0 > 9)
        return false;
    unsigned v = d0;
    const char* r = q + 1;
    const unsigned d1 = unsigned(static_cast<unsigned char>(*r)) - '0';
    if (d1 <= 9) {
        v = v * 10 + d1;
        const unsigned d2 = unsigned(static_cast<unsigned char>(*++r)) - '0';
        if (d2 <= 9) {
            v = v * 10 + d2;
            ++r;
        }
    }
    value = std::int32_t(v);
    q = r;
    return true;
}

// The whole of `text` in the short form.
inline bool isShortNumber(std::string_view text, std::int32_t& value)
{
    if (text.size() - 1 >= 3)
        return false;
    const char* q = text.data();
    return readShortNumber(q, value) && q == text.data() + text.size();
}

// A short number at q followed by `stop`; q moves past the stop.
inline bool shortField(const char*& q, char stop, std::int32_t& value)
{
    const char* r = q;
    if (!tablesyntax::readShortNumber(r, value) || *r != stop)
        return false;
    q = r + 1;
    return true;
}

#if defined(__SSE2__)
// One to three digits of `row` at `at` as a number. The bytes are weighed by the length
// rather than a value chosen by it: compilers turn such a choice into branches, which the
// lengths of random values mispredict. A byte past the number weighs nothing.
inline std::int32_t pickNumber(const char* row, unsigned at, unsigned length)
{
    static constexpr std::uint8_t first[4] = { 0, 1, 10, 100 }, second[4] = { 0, 0, 1, 10 },
                                  third[4] = { 0, 0, 0, 1 };
    const auto digit
        = [&](unsigned i) { return unsigned(static_cast<unsigned char>(row[at + i])) - '0'; };
    return std::int32_t(
        digit(0) * first[length] + digit(1) * second[length] + digit(2) * third[length]);
}
#endif

// The usual row, "S;I;C" of one to three digits each, found with one 16-byte compare where
// the processor has one: the lengths vary from row to row at random, so a byte loop's
// branches would be mispredicted on nearly every row. q, readable for 16 bytes, moves to
// the byte after the third number, which must be a line end.
inline bool readPlainRow(
    const char*& q, char delim, std::int32_t& sand, std::int32_t& silt, std::int32_t& clay)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i digits = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
    std::uint32_t other = ~std::uint32_t(_mm_movemask_epi8(isDigit)) & 0xFFFF;
    const std::uint32_t delims
        = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(delim))));
    // The first three bytes that are not digits: two delimiters and the line end.
    const unsigned a = unsigned(__builtin_ctz(other | 0x10000));
    other &= other - 1;
    const unsigned b = unsigned(__builtin_ctz(other | 0x10000));
    other &= other - 1;
    const unsigned c = unsigned(__builtin_ctz(other | 0x10000));
    if (c > 11 || a - 1 > 2 || b - a - 2 > 2 || c - b - 2 > 2
        || !((delims >> a) & (delims >> b) & 1))
        return false;
    sand = pickNumber(q, 0, a);
    silt = pickNumber(q, a + 1, b - a - 1);
    clay = pickNumber(q, b + 1, c - b - 1);
    q += c;
    return true;
#else
    return shortField(q, delim, sand) && shortField(q, delim, silt) && readShortNumber(q, clay);
#endif
}

// A line end at r: LF, CR LF or a lone CR. `dataEnd` is where the input's last line stops
// when it has no line end (the sentinel line feed stands there): that row takes
// `missing`. `next` moves to the start of the next line.
inline bool lineEndAt(
    const char* r, const char* dataEnd, LineEnd missing, const char*& next, LineEnd& end)
{
    if (*r == '\n') {
        // The sentinel is no byte of the table: the next line starts at the data's end.
        const bool sentinel = r == dataEnd;
        end = sentinel ? missing : LineEnd::Lf;
        next = r + !sentinel;
        return true;
    }
    if (*r == '\r') {
        const bool crlf = r[1] == '\n' && r + 1 != dataEnd;
        end = crlf ? LineEnd::CrLf : LineEnd::Cr;
        next = r + 1 + crlf;
        return true;
    }
    return false;
}

// The end of the last whole line of `data`: one past its last line feed, or all of it at
// the end of the input. A line feed always ends a line outside quotes, whatever stands
// before it, so a block without quotes can be cut there.
std::size_t wholeLinesEnd(const char* data, std::size_t size, bool endOfInput);

// Throws BatchError when the first bytes of a table, `data`, are UTF-16 or UTF-32 (by their
// byte order mark or the pattern of NUL bytes that ASCII text has in them).
void refuseUtf16And32(const char* data, std::size_t size);

// A line without quotes cut into fields: every delimiter separates two.
void splitPlainLine(std::string_view line, char delimiter, TableRecord& record);

} // namespace tablesyntax

// Where a sheet's header row stands and which delimiter it uses. Laboratory sheets carry
// title lines above the header (laboratory, date, method), and a decimal comma or a size
// range such as "Areia (2-0,05 mm)" makes the most frequent character a poor guide.
struct HeaderSearch {
    static constexpr std::uint64_t searchedLines = 50; // where a header is looked for
    static constexpr std::size_t comparedRows = 100; // the rows its field count is checked on

    char delimiter = 0; // given, or 0 to choose among ';', tab, ',' and '|'
    std::uint64_t line = 0; // the header's line, 1 the first; 0: found by `names`
    // The number of the names wanted in a header that a record holds; a record with
    // `wanted` of them is the header. Without it (or with `line`), the header is line 1 (or
    // `line`).
    std::function<int(const TableRecord&)> names;
    int wanted = 1;
};

class TableReader {
public:
    explicit TableReader(ByteSource& source, std::size_t blockSize = 1 << 20);
    // A reader of rows only, the delimiter already known (a later part of a table whose
    // first line is line `firstLine`, as a person counts lines).
    TableReader(ByteSource& source, std::size_t blockSize, char delimiter, std::uint64_t firstLine);

    // The header record. Refuses UTF-16 and UTF-32 and an empty input and skips a UTF-8
    // byte order mark. Looks ahead at the lines `search` covers and up to comparedRows rows
    // under the header, all left in pending() but the title lines and the header. The
    // header is the first of the first searchedLines records that holds every wanted name
    // (each delimiter tried); when none does, the one that holds the most, else line 1,
    // and headerFound() is false. The delimiter, unless given: the one that gives the
    // header and every non-empty row under it one field count of at least two, delimiters
    // inside quotes or brackets not counted (the most fields first, then ';', tab, ',',
    // '|'); when none does, the most frequent of ';', tab and ',' outside quotes in the
    // header's line (';' first on a tie, then tab), as a table with one header row always
    // was read. Throws BatchError when `search.line` is past the table or inside a quoted
    // field.
    void readHeader(TableRecord& header, const HeaderSearch& search = {});
    // The lines above the header, as they stood (line ends included).
    std::string_view titleLines() const { return m_title; }
    std::uint64_t headerLine() const { return m_headerLine; }
    bool headerFound() const { return m_headerFound; }
    // The next record; false at the end of the input. Throws BatchError for a quoted field
    // that the input ends in.
    bool readRecord(TableRecord& record);

    char delimiter() const { return m_delimiter; }
    // The line number of the next record.
    std::uint64_t nextLine() const { return m_line; }
    // The bytes read from the source but not yet parsed.
    std::string_view pending() const { return { m_buffer.data() + m_start, m_end - m_start }; }
    bool hadByteOrderMark() const { return m_bom; }
    // The source has nothing more than pending() holds.
    bool endOfInput() const { return m_eof; }

private:
    enum class Parse { Complete, NeedMore, End };
    Parse parse(TableRecord& record);
    bool parseShortLine(TableRecord& record);
    void fill(); // at least one more byte after the record start, or the end of the input
    bool next(TableRecord& record);
    struct Candidate;
    Candidate scan(char delimiter, const HeaderSearch& search);
    bool commonestDelimiter(std::size_t from, char& delimiter) const;
    void setDelimiter(char delimiter);
    void checkEncoding();
    [[noreturn]] void unterminated(std::size_t fieldBegin) const;

    ByteSource& m_source;
    std::vector<char> m_buffer;
    std::size_t m_start = 0; // first byte of the record being read
    std::size_t m_end = 0; // end of valid bytes
    bool m_eof = false;
    char m_delimiter = ';';
    bool m_bom = false;
    std::uint64_t m_line = 1;
    std::string m_title;
    std::uint64_t m_headerLine = 1;
    bool m_headerFound = true;
    // stop[c]: c ends an unquoted field (the delimiter, a line feed or a carriage return).
    bool m_stop[256] = {};
};
