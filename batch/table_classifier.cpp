#include "batch/table_classifier.h"

#include "classification/texture_rules.h"
#include "platform/str_to_int.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::string_view invalidSuffix = "' is not a valid integer value";

// Decimal with a fraction: spaces, sign, digits, '.' or ',', digits, nothing after.
bool roundDecimal(std::string_view text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t magnitude = 0;
    const std::size_t intStart = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + std::uint64_t(text[i] - '0');
        if (magnitude > limit)
            return false;
    }
    if (i == intStart || i == text.size() || (text[i] != '.' && text[i] != ','))
        return false;
    const std::size_t fracStart = ++i;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    if (i == fracStart)
        return false;
    // Halves away from zero: only the first fractional digit decides.
    if (text[fracStart] >= '5')
        ++magnitude;
    if (magnitude > limit)
        return false;
    value = std::int32_t(negative ? 0u - std::uint32_t(magnitude) : std::uint32_t(magnitude));
    return true;
}

// Latin-1 supplement letters (U+00C0..U+00FF) to their base letter, lower case.
char foldLatin1(unsigned char second)
{
    static constexpr const char* map = "aaaaaaaceeeeiiiidnooooo-ouuuuyts" // C3 80..9F
                                       "aaaaaaaceeeeiiiidnooooo-ouuuuyty"; // C3 A0..BF
    if (second < 0x80 || second > 0xBF || second == 0x97 || second == 0xB7) // not × and ÷
        return 0;
    return map[second - 0x80];
}

class TableClassifier {
public:
    TableClassifier(BufferedWriter& out, const TableReader& reader, bool quoteAll)
        : m_out(out)
        , m_delim(reader.delimiter())
        , m_lineEnd(reader.lineEnd())
        , m_quoteAll(quoteAll)
    {
    }

    bool needsQuotes(std::string_view text) const
    {
        for (const char ch : text)
            if (ch == m_delim || ch == '"' || ch == '\n' || ch == '\r')
                return true;
        return false;
    }

    void quotedPiece(std::string_view text)
    {
        for (std::size_t q; (q = text.find('"')) != std::string_view::npos; text.remove_prefix(q + 1)) {
            m_out.append(text.substr(0, q + 1));
            m_out.append('"');
        }
        m_out.append(text);
    }

    void field(std::string_view text)
    {
        if (m_quoteAll || needsQuotes(text)) {
            m_out.append('"');
            quotedPiece(text);
            m_out.append('"');
        } else
            m_out.append(text);
    }

    void invalidMessageField(std::string_view value)
    {
        if (m_quoteAll || needsQuotes(value)) {
            m_out.append("\"'");
            quotedPiece(value);
            m_out.append(invalidSuffix);
            m_out.append('"');
        } else {
            m_out.append('\'');
            m_out.append(value);
            m_out.append(invalidSuffix);
        }
    }

    void delimiter() { m_out.append(m_delim); }
    void lineEnd() { m_out.append(m_lineEnd); }

private:
    BufferedWriter& m_out;
    char m_delim;
    std::string_view m_lineEnd;
    bool m_quoteAll;
};

struct Column {
    const char* english;
    const char* portuguese;
};
constexpr std::array<Column, 3> columns { { { "sand", "areia" }, { "silt", "silte" }, { "clay", "argila" } } };

} // namespace

namespace {

// Most values are one to three plain digits; everything else takes the full rules.
// `failing` takes the text when it does not convert.
inline bool convertFast(std::string_view text, bool round, std::int32_t& value, std::string_view& failing)
{
    if (text.size() - 1 < 3) {
        const unsigned d0 = unsigned(static_cast<unsigned char>(text[0])) - '0';
        if (d0 <= 9) {
            if (text.size() == 1) {
                value = std::int32_t(d0);
                return true;
            }
            const unsigned d1 = unsigned(static_cast<unsigned char>(text[1])) - '0';
            if (d1 <= 9) {
                if (text.size() == 2) {
                    value = std::int32_t(d0 * 10 + d1);
                    return true;
                }
                const unsigned d2 = unsigned(static_cast<unsigned char>(text[2])) - '0';
                if (d2 <= 9) {
                    value = std::int32_t(d0 * 100 + d1 * 10 + d2);
                    return true;
                }
            }
        }
    }
    if (convertValue(text, round, value))
        return true;
    failing = text;
    return false;
}

} // namespace

bool convertValue(std::string_view text, bool round, std::int32_t& value)
{
    if (tryStrToInt(text, value))
        return true;
    return round && roundDecimal(text, value);
}

std::string foldHeaderName(std::string_view name)
{
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    std::string folded;
    folded.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto ch = static_cast<unsigned char>(name[i]);
        if (ch == 0xC3 && i + 1 < name.size()) {
            if (const char base = foldLatin1(static_cast<unsigned char>(name[i + 1]))) {
                folded += base;
                ++i;
                continue;
            }
        }
        folded += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : char(ch);
    }
    return folded;
}

ClassifySummary classifyTable(ByteSource& in, ByteSink& sink, const ClassifyOptions& options,
    const std::function<void(const TSoilSample&)>& converted)
{
    TableReader reader(in, options.blockSize);
    TableRecord record;
    std::string scratch;
    std::array<std::size_t, 3> index { std::string::npos, std::string::npos, std::string::npos };
    std::size_t headerFields = 0;
    bool quoteAll = false;

    if (reader.readHeader(record)) {
        headerFields = record.fields.size();
        quoteAll = true;
        for (std::size_t i = 0; i < headerFields; ++i) {
            quoteAll = quoteAll && record.fields[i].quoted;
            const std::string name = foldHeaderName(record.value(i, scratch));
            for (std::size_t c = 0; c < columns.size(); ++c)
                if (index[c] == std::string::npos && (name == columns[c].english || name == columns[c].portuguese))
                    index[c] = i;
        }
    }
    std::string missing;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (index[c] == std::string::npos) {
            missing += missing.empty() ? "" : ", ";
            missing += std::string("\"") + columns[c].english + "\" (or \"" + columns[c].portuguese + "\")";
        }
    }
    if (!missing.empty())
        throw BatchError("no column " + missing + " in the header row");

    BufferedWriter out(sink, options.blockSize);
    TableClassifier writer(out, reader, quoteAll);
    if (reader.hadByteOrderMark())
        out.append("\xEF\xBB\xBF");
    out.append(record.raw);
    writer.delimiter();
    writer.field("classe");
    writer.delimiter();
    writer.field("aviso");
    writer.lineEnd();

    // The end of a row after its own fields, rendered once per outcome:
    // ";classe;aviso" and the line end.
    auto renderEnd = [&](std::string_view classe, std::string_view aviso) {
        StringSink text;
        {
            BufferedWriter w(text, 256);
            TableClassifier r(w, reader, quoteAll);
            r.delimiter();
            r.field(classe);
            r.delimiter();
            r.field(aviso);
            r.lineEnd();
            w.flush();
        }
        return text.text;
    };
    struct RowEnd {
        char text[64] = {};
        std::size_t size = 0;
    };
    auto rowEnd = [&](std::string_view classe, std::string_view aviso) {
        const std::string text = renderEnd(classe, aviso);
        RowEnd end;
        end.size = std::min(text.size(), sizeof end.text);
        text.copy(end.text, end.size);
        return end;
    };
    std::array<RowEnd, TextureLabels.size() + 1> labelEnds;
    labelEnds[0] = rowEnd("", "");
    for (std::size_t i = 0; i < TextureLabels.size(); ++i)
        labelEnds[i + 1] = rowEnd(TextureLabels[i], "");
    const RowEnd sumEnd = rowEnd("", SumMessage);
    ClassifySummary summary;
    std::array<std::string, 3> scratches;
    while (reader.readRecord(record)) {
        ++summary.rows;
        out.appendPadded<TableRecord::readableAhead>(record.raw.data(), record.raw.size());
        const std::size_t n = record.fields.size();
        for (std::size_t k = n; k < headerFields; ++k) {
            writer.delimiter(); // a short row gets its missing fields, empty
            if (quoteAll)
                out.append("\"\"");
        }

        // Three scalars, not an array: the sample is read back at once, and an array
        // written in 32-bit parts and read as one 64-bit load stalls the pipeline.
        std::int32_t sand = 0, silt = 0, clay = 0;
        std::string_view failing;
        bool ok = convertFast(index[0] < n ? record.value(index[0], scratches[0]) : std::string_view(), options.round, sand, failing)
            && convertFast(index[1] < n ? record.value(index[1], scratches[1]) : std::string_view(), options.round, silt, failing)
            && convertFast(index[2] < n ? record.value(index[2], scratches[2]) : std::string_view(), options.round, clay, failing);
        if (!ok) {
            writer.delimiter();
            writer.field("");
            writer.delimiter();
            writer.invalidMessageField(failing);
            writer.lineEnd();
            ++summary.warnings;
            continue;
        }
        const TSoilSample sample { sand, silt, clay };
        if (sample.sum() == 100) {
            const int label = textureLabelIndex(sample);
            const RowEnd& end = labelEnds[std::size_t(label)];
            out.appendPadded<sizeof end.text>(end.text, end.size);
            ++(label == 0 ? summary.unmatched : summary.classified);
        } else {
            out.appendPadded<sizeof sumEnd.text>(sumEnd.text, sumEnd.size);
            ++summary.warnings;
        }
        if (converted)
            converted(sample);
    }
    out.flush();
    return summary;
}

std::string classifyText(std::string_view input, const ClassifyOptions& options, ClassifySummary* summary,
    std::size_t chunk)
{
    StringSource in(input, chunk);
    StringSink out;
    const ClassifySummary s = classifyTable(in, out, options);
    if (summary)
        *summary = s;
    return std::move(out.text);
}
