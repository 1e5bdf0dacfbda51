#include "batch/row_classifier.h"

#include "batch/sample_values.h"

#include <cstring>

namespace {

template <std::size_t Outcomes> RowEnds<Outcomes> renderRowEnds(char delimiter, bool quoteAll)
{
    std::array<std::string_view, Outcomes> classes {};
    std::array<std::string_view, Outcomes> avisos {};
    for (std::size_t i = 0; i < TextureLabels.size(); ++i)
        classes[i + 1] = TextureLabels[i];
    avisos[Outcomes - 1] = SumMessage;
    return RowEnds<Outcomes>(delimiter, quoteAll, classes, avisos);
}

} // namespace

texture::Fractions percentFractions(const ScaledFractions& values)
{
    // v / sum * 100 %, exactly: the values times 100 over a unit of the sum. A sum of 100 %
    // at 10^d per percent leaves the values as they are, after reducing.
    const std::int64_t sum = values.value[0] + values.value[1] + values.value[2];
    texture::Fractions f { values.value[0] * 100, values.value[1] * 100, values.value[2] * 100,
        sum };
    for (const std::int64_t d : { 10, 5, 2 }) {
        while (f.perPercent % d == 0 && f.sand % d == 0 && f.silt % d == 0 && f.clay % d == 0) {
            f.perPercent /= d;
            f.sand /= d;
            f.silt /= d;
            f.clay /= d;
        }
    }
    return f;
}

struct RowClassifier::Scratch {
    TableRecord record;
    std::array<std::string, 5> values; // the last for the colour key
};

std::string_view RowClassifier::colourKey(const TableRecord& record, Scratch& scratch) const
{
    const std::size_t field = m_layout.colourBy;
    return field < record.fields.size() ? record.value(field, scratch.values[4])
                                        : std::string_view();
}

RowClassifier::RowClassifier(const RowLayout& layout)
    : m_layout(layout)
    , m_columnOf(layout.headerFields, -1)
    , m_ends(renderRowEnds<Outcomes>(layout.delimiter, layout.quoteAll))
{
    for (std::size_t c = 0; c < 3; ++c)
        if (layout.index[c] < layout.headerFields)
            m_columnOf[layout.index[c]] = std::int8_t(c);
    const auto rendered = [&](std::string_view text) {
        StringSink sink;
        BufferedWriter w(sink, 256);
        FieldWriter(w, layout.delimiter, layout.quoteAll).field(text);
        w.flush();
        return sink.text;
    };
    m_classFields[0] = rendered("");
    for (std::size_t i = 0; i < TextureLabels.size(); ++i)
        m_classFields[i + 1] = rendered(TextureLabels[i]);
    for (std::size_t g = 0; g < m_groupFields.size(); ++g)
        m_groupFields[g] = rendered(texture::texturalGroupName(texture::TexturalGroup(g)));
    m_roundedField = rendered(RoundedMessage);
}

void RowClassifier::classifyRecord(const TableRecord& record, LineEnd lineEnd, BufferedWriter& out,
    ClassifySummary& summary, Scratch& scratch, const ConvertedCallback& converted) const
{
    if (m_layout.exact) {
        classifyExact(record, lineEnd, out, summary, scratch, converted);
        return;
    }
    const RowLayout& l = m_layout;
    ++summary.rows;
    out.appendPadded<TableRecord::readableAhead>(record.raw.data(), record.raw.size());
    const std::size_t n = record.fields.size();
    FieldWriter writer(out, l.delimiter, l.quoteAll);
    for (std::size_t k = n; k < l.headerFields; ++k) {
        writer.delimiter(); // a short row gets its missing fields, empty
        writer.emptyField();
    }

    // Three scalars, not an array: the sample is read back at once, and an array
    // written in 32-bit parts and read as one 64-bit load stalls the pipeline.
    std::int32_t sand = 0, silt = 0, clay = 0;
    std::string_view failing;
    const auto text = [&](std::size_t c) {
        return l.index[c] < n ? record.value(l.index[c], scratch.values[c]) : std::string_view();
    };
    const bool ok = convertSampleValue(text(0), sand, failing)
        && convertSampleValue(text(1), silt, failing) && convertSampleValue(text(2), clay, failing);
    if (!ok) {
        writer.delimiter();
        writer.field("");
        writer.delimiter();
        writer.invalidMessageField(failing);
        if (l.grupamento) {
            writer.delimiter();
            writer.emptyField();
        }
        writer.lineEnd(lineEnd);
        ++summary.warnings;
        ++summary.invalid;
        return;
    }
    const TSoilSample sample { sand, silt, clay };
    if (l.grupamento) {
        // The row end holds the line end, so the group goes in between.
        const RowEnd& end = outcome(sample, LineEnd::Lf, summary);
        out.append(std::string_view(end.text, end.size - 1));
        writer.delimiter();
        if (sample.sum() == 100 && sand >= 0 && silt >= 0 && clay >= 0)
            out.append(m_groupFields[std::size_t(
                texture::classifyTexturalGroup(texture::Fractions { sand, silt, clay, 1 }))]);
        else
            writer.emptyField();
        writer.lineEnd(lineEnd);
        if (converted)
            converted(sample, colourKey(record, scratch));
        return;
    }
    const RowEnd& end = outcome(sample, lineEnd, summary);
    out.appendPadded<sizeof end.text>(end.text, end.size);
    if (converted)
        converted(sample, colourKey(record, scratch));
}

void RowClassifier::classifyExact(const TableRecord& record, LineEnd lineEnd, BufferedWriter& out,
    ClassifySummary& summary, Scratch& scratch, const ConvertedCallback& converted) const
{
    const RowLayout& l = m_layout;
    ++summary.rows;
    out.append(record.raw);
    const std::size_t n = record.fields.size();
    FieldWriter writer(out, l.delimiter, l.quoteAll);
    for (std::size_t k = n; k < l.headerFields; ++k) {
        writer.delimiter();
        writer.emptyField();
    }
    const auto text = [&](std::size_t field, std::size_t slot) {
        return field < n ? record.value(field, scratch.values[slot]) : std::string_view();
    };
    const ExactSample sample = readExactSample(
        { text(l.index[0], 0), text(l.index[1], 1), text(l.index[2], 2), text(l.fineSand, 3) },
        l.reading);
    writer.delimiter();
    // A row without a class: empty classe, its aviso, and empty added columns.
    const auto unclassified = [&](std::string_view aviso, std::uint64_t& kind) {
        ++summary.warnings;
        ++kind;
        writer.emptyField();
        writer.delimiter();
        writer.field(aviso);
        for (std::size_t c = 0; c < std::size_t(l.grupamento) + (l.usedColumns ? 3 : 0); ++c) {
            writer.delimiter();
            writer.emptyField();
        }
        writer.lineEnd(lineEnd);
    };
    if (sample.problem == ExactSample::Problem::Sum)
        return unclassified(SumMessage, summary.sums);
    if (sample.problem == ExactSample::Problem::Invalid) {
        std::string message = "'";
        message.append(sample.failing)
            .append(l.reading.decimals ? InvalidNumberSuffix : InvalidValueSuffix);
        return unclassified(message, summary.invalid);
    }
    const std::array<std::int32_t, 3>& percent = sample.whole.percent;
    const TSoilSample whole { percent[0], percent[1], percent[2] };
    const bool standard = l.system != ClassSystem::Korven;
    // Standard classes and groups compare exact values; past 12 decimals their scale would
    // not fit 64 bits. No laboratory reports so many.
    if ((standard || l.grupamento) && sample.values.decimals > 12)
        return unclassified("Mais de 12 casas decimais.", summary.invalid);
    const texture::Fractions exact
        = standard || l.grupamento ? percentFractions(sample.values) : texture::Fractions {};
    if (standard) {
        ++summary.classified;
        writer.field(texture::standardClassName(l.system == ClassSystem::Sibcs
                ? texture::TextureSystem::Sibcs
                : texture::TextureSystem::Usda,
            exact));
    } else {
        const int label = textureLabelIndex(whole);
        ++(label == 0 ? summary.unmatched : summary.classified);
        out.append(m_classFields[std::size_t(label)]);
    }
    writer.delimiter();
    if (sample.whole.how == Apportioning::Apportioned && standard)
        writer.emptyField(); // the exact values were classified: nothing was rounded
    else if (sample.whole.how == Apportioning::Apportioned) {
        ++summary.rounded;
        out.append(m_roundedField);
    } else if (sample.whole.how == Apportioning::Scaled) {
        ++summary.scaled;
        writer.field("Soma " + percentSumText(sample.values) + " ajustada para 100.");
    } else
        writer.emptyField();
    if (l.grupamento) {
        writer.delimiter();
        out.append(m_groupFields[std::size_t(texture::classifyTexturalGroup(exact))]);
    }
    if (l.usedColumns && standard) {
        for (std::size_t c = 0; c < 3; ++c) {
            writer.delimiter();
            writer.field(percentValueText(sample.values, c));
        }
    } else if (l.usedColumns) {
        for (const std::int32_t p : percent) { // 0 to 100
            writer.delimiter();
            writer.smallNumber(unsigned(p));
        }
    }
    writer.lineEnd(lineEnd);
    if (converted)
        converted(whole, colourKey(record, scratch));
}

ClassifySummary RowClassifier::run(
    TableReader& reader, BufferedWriter& out, const ConvertedCallback& converted) const
{
    Scratch scratch;
    ClassifySummary summary;
    while (reader.readRecord(scratch.record))
        classifyRecord(scratch.record, lineEndOf(scratch.record.lineEnd, m_layout.headerLineEnd),
            out, summary, scratch, converted);
    return summary;
}

// Nearly every row of a real table is whole numbers of one to three digits in exactly the
// header's fields. Such a row is read straight from the bytes: its three values parsed in
// place, its own bytes copied through, then the row end of its outcome. Any other line
// (another syntax, short or long rows, a value of four or more characters) is split into
// a record and takes the general path, so both give the same bytes by construction.
// The rows of a table of just sand, silt and clay, "S;I;C" of one to three digits each, as
// long as they come; returns where the first other line starts. Its own small loop: in
// the general one the compiler kept too little in registers, and the row's output room is
// checked once per buffer here rather than once per row.
const char* RowClassifier::plainRows(
    const char* p, const char* const end, BufferedWriter& out, ClassifySummary& summary) const
{
    // The row's bytes (at most 11 here) and its end go out as two fixed-size copies.
    constexpr std::size_t rawRoom = 16;
    constexpr std::size_t rowRoom = rawRoom + sizeof(RowEnd::text);
    const char delim = m_layout.delimiter;
    const LineEnd missing = m_layout.headerLineEnd;
    std::uint64_t rows = 0, classified = 0, unmatched = 0, sums = 0;
    bool other = false;
    while (p < end && !other) {
        char* const start = out.reserve(rowRoom);
        if (!start)
            break; // a buffer smaller than a row: the general path writes it
        char* to = start;
        char* const last = start + (out.room() - rowRoom); // where the last row may start
        while (p < end && to <= last) {
            const char* q = p;
            std::int32_t sand, silt, clay;
            const char* next;
            LineEnd lineEnd;
            if (!tablesyntax::readPlainRow(q, delim, sand, silt, clay)
                || !tablesyntax::lineEndAt(q, end, missing, next, lineEnd)) {
                other = true;
                break;
            }
            std::size_t outcome = SumOutcome;
            if (sand + silt + clay == 100) {
                // Each of 0..100, as three values of 0..999 that sum to 100.
                const int label = WholeSampleLabels[std::size_t(sand * 101 + clay)];
                ++(label == 0 ? unmatched : classified);
                outcome = std::size_t(label);
            } else
                ++sums;
            const RowEnd& rowEnd = m_ends.get(lineEnd, outcome);
            std::memcpy(to, p, rawRoom);
            to += q - p;
            std::memcpy(to, rowEnd.text, sizeof rowEnd.text);
            to += rowEnd.size;
            ++rows;
            p = next;
        }
        out.commit(std::size_t(to - start));
    }
    summary.rows += rows;
    summary.classified += classified;
    summary.unmatched += unmatched;
    summary.warnings += sums;
    summary.sums += sums;
    return p;
}

ClassifySummary RowClassifier::runLines(
    std::string_view lines, BufferedWriter& out, const ConvertedCallback& converted) const
{
    const char delim = m_layout.delimiter;
    const LineEnd missing = m_layout.headerLineEnd;
    const std::size_t fieldCount = m_layout.headerFields;
    const std::int8_t* const columnOf = m_columnOf.data();
    // The usual header, just the three columns in this order.
    // The rows the precomputed ends serve, read straight from the bytes.
    const bool rowEnds
        = !m_layout.exact && !m_layout.grupamento && m_layout.colourBy == std::string::npos;
    const bool plain
        = rowEnds && fieldCount == 3 && columnOf[0] == 0 && columnOf[1] == 1 && columnOf[2] == 2;
    Scratch scratch;
    // Two tallies: the fast rows' stays in registers only while no call can see its address.
    ClassifySummary summary, general;
    const char* p = lines.data();
    const char* const end = p + lines.size();
    // A row read the fast way: its bytes and its end in one go, two fixed-size copies.
    const auto fastRow = [&](const TSoilSample& sample, std::size_t rawSize, LineEnd lineEnd) {
        ++summary.rows;
        const RowEnd& rowEnd = outcome(sample, lineEnd, summary);
        constexpr std::size_t rawRoom = TableRecord::readableAhead;
        char* to = rawSize <= rawRoom ? out.reserve(rawRoom + sizeof rowEnd.text) : nullptr;
        if (to) {
            std::memcpy(to, p, rawRoom);
            std::memcpy(to + rawSize, rowEnd.text, sizeof rowEnd.text);
            out.commit(rawSize + rowEnd.size);
        } else {
            out.append(std::string_view(p, rawSize));
            out.append(std::string_view(rowEnd.text, rowEnd.size));
        }
        if (converted)
            converted(sample, {});
    };
    while (p < end) {
        if (plain && !converted) {
            p = plainRows(p, end, out, summary);
            if (p == end)
                break;
        }
        const char* q = p;
        const char* next = nullptr;
        LineEnd lineEnd = LineEnd::Lf;
        if (plain) {
            // The values stay in registers: read back from an array just written, two of
            // them as one load, they would stall the row on a failed store forwarding.
            std::int32_t sand = 0, silt = 0, clay = 0;
            if (tablesyntax::readPlainRow(q, delim, sand, silt, clay)
                && tablesyntax::lineEndAt(q, end, missing, next, lineEnd)) {
                fastRow({ sand, silt, clay }, std::size_t(q - p), lineEnd);
                p = next;
                continue;
            }
        } else if (rowEnds) {
            std::int32_t value[3] = { 0, 0, 0 };
            bool fast = true;
            for (std::size_t f = 0; f < fieldCount && fast; ++f) {
                const int column = columnOf[f];
                const bool last = f + 1 == fieldCount;
                if (column >= 0)
                    fast = last ? tablesyntax::readShortNumber(q, value[column])
                                : tablesyntax::shortField(q, delim, value[column]);
                else {
                    // Up to the line end (the sentinel at the latest), or the delimiter.
                    while (*q != '\n' && *q != '\r' && (last || *q != delim))
                        ++q;
                    if (!last)
                        fast = *q++ == delim;
                }
            }
            if (fast && tablesyntax::lineEndAt(q, end, missing, next, lineEnd)) {
                fastRow({ value[0], value[1], value[2] }, std::size_t(q - p), lineEnd);
                p = next;
                continue;
            }
        }
        // The general path, on this line cut into fields.
        const char* r = p;
        while (*r != '\n' && *r != '\r')
            ++r;
        tablesyntax::lineEndAt(r, end, missing, next, lineEnd);
        tablesyntax::splitPlainLine(std::string_view(p, std::size_t(r - p)), delim, scratch.record);
        classifyRecord(scratch.record, lineEnd, out, general, scratch, converted);
        p = next;
    }
    return summary += general;
}
