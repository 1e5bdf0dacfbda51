#include "batch/row_classifier.h"

#include "batch/sample_values.h"
#include "classification/particle_limits.h"
#include "classification/whole_sample_classes.h"

#include <cassert>
#include <cstring>

namespace {

// A row with more fields than the header, past them anything but empty fields (a trailing
// delimiter is harmless): an unquoted decimal comma in a comma table, say, has moved its
// values, so none is read. Its aviso says so, in the place the header gives it.
bool longRow(const RowLayout& l, const TableRecord& record, LineEnd lineEnd, BufferedWriter& out,
    ClassifySummary& summary)
{
    const std::size_t n = record.fields.size();
    bool more = false;
    for (std::size_t f = l.headerFields; f < n && !more; ++f) {
        const std::size_t size = record.fields[f].end - record.fields[f].begin;
        more = size > (record.fields[f].quoted ? 2u : 0u); // "" is empty too
    }
    if (!more)
        return false;
    ++summary.rows;
    ++summary.warnings;
    ++summary.longRows;
    out.append(record.raw);
    FieldWriter writer(out, l.delimiter, l.quoteAll);
    writer.delimiter();
    writer.emptyField();
    writer.delimiter();
    writer.field("A linha tem mais campos (" + std::to_string(n) + ") que o cabeçalho ("
        + std::to_string(l.headerFields) + ").");
    for (std::size_t c = 0; c < std::size_t(l.grupamento) + (l.usedColumns ? 3 : 0); ++c) {
        writer.delimiter();
        writer.emptyField();
    }
    writer.lineEnd(lineEnd);
    return true;
}

// Fields as a row in the header's style writes them after its own: each after a delimiter.
std::string renderFields(
    char delimiter, bool quoteAll, std::initializer_list<std::string_view> fields)
{
    StringSink sink;
    {
        BufferedWriter w(sink, 256);
        FieldWriter writer(w, delimiter, quoteAll);
        for (const std::string_view field : fields) {
            writer.delimiter();
            writer.field(field);
        }
        w.flush();
    }
    return std::move(sink.text);
}

// The ends of the general path's rows: 0 no rule matches, 1 + i the label TextureLabels[i],
// then the sum message.
RowEnds renderLabelEnds(char delimiter, bool quoteAll)
{
    std::vector<std::string> fields { renderFields(delimiter, quoteAll, { "", UnmatchedMessage }) };
    for (const std::string_view label : TextureLabels)
        fields.push_back(renderFields(delimiter, quoteAll, { label, "" }));
    fields.push_back(renderFields(delimiter, quoteAll, { "", SumMessage }));
    return RowEnds(fields, true);
}

} // namespace

std::string tooLongMessage(std::string_view value)
{
    std::string text = "Valor com mais de " + std::to_string(MaxDecimalDigits) + " algarismos: '";
    return text.append(value).append("'.");
}

std::string convertedMessage(const texture::ParticleLimits& from, const texture::ParticleLimits& to)
{
    // "2,50,2000" as "2, 50, 2000", a decimal point as a comma.
    auto limits = [](const texture::ParticleLimits& l) {
        std::string out;
        for (const char c : texture::particleLimitsText(l))
            out += c == ',' ? std::string(", ") : c == '.' ? std::string(",") : std::string(1, c);
        return out;
    };
    return "Frações convertidas de " + limits(from) + " µm para " + limits(to) + " µm.";
}

std::string rangeMessage(std::string_view value, FractionUnit unit)
{
    std::string text = unit == FractionUnit::Percent ? "Valor fora de 0 a 100 %: '"
        : unit == FractionUnit::GramsPerKilogram     ? "Valor fora de 0 a 1000 g/kg: '"
                                                     : "Valor fora de 0 a 1: '";
    return text.append(value).append("'.");
}

namespace {

// The particle-size limits of the system the rows are classified in.
texture::ParticleLimits systemLimits(const RowLayout& l)
{
    return l.system == ClassSystem::Triangle ? l.triangle->limits() : texture::ParticleLimits {};
}

// A converted value, in millionths of a percent, as the used columns write values: "46,867454".
std::string convertedPercentText(std::int64_t millionths)
{
    std::string digits = std::to_string(millionths / texture::kConvertedPerPercent);
    std::string fraction = std::to_string(millionths % texture::kConvertedPerPercent);
    fraction.insert(0, 6 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    return fraction.empty() ? digits : digits + "," + fraction;
}

// A row whose fields are all empty (";;;", or an empty line: a spreadsheet's blank row).
bool isEmptyRow(const TableRecord& record)
{
    for (const TableField& f : record.fields)
        if (f.end - f.begin > (f.quoted ? 2u : 0u)) // "" is empty too
            return false;
    return true;
}

// It passes through as it is, its missing fields and every added column empty.
void writeEmptyRow(
    const RowLayout& l, const TableRecord& record, LineEnd lineEnd, BufferedWriter& out)
{
    out.append(record.raw);
    FieldWriter writer(out, l.delimiter, l.quoteAll);
    const std::size_t added = 2 + std::size_t(l.grupamento) + (l.usedColumns ? 3 : 0);
    for (std::size_t k = std::min(record.fields.size(), l.headerFields); k < l.headerFields + added;
         ++k) {
        writer.delimiter();
        writer.emptyField();
    }
    writer.lineEnd(lineEnd);
}

} // namespace

struct RowClassifier::Scratch {
    TableRecord record;
    std::array<std::string, 6> values; // the last two for the colour key and the label
};

ConvertedRow RowClassifier::colourKey(const TableRecord& record, Scratch& scratch) const
{
    const auto value = [&](std::size_t field, std::size_t slot) {
        return field < record.fields.size() ? record.value(field, scratch.values[slot])
                                            : std::string_view();
    };
    return { value(m_layout.colourBy, 4), value(m_layout.label, 5) };
}

RowClassifier::RowClassifier(const RowLayout& layout)
    : m_layout(layout)
    , m_columnOf(layout.headerFields, -1)
    , m_ends(renderLabelEnds(layout.delimiter, layout.quoteAll))
{
    bool columns = true;
    for (std::size_t c = 0; c < 3; ++c) {
        if (layout.index[c] < layout.headerFields)
            m_columnOf[layout.index[c]] = std::int8_t(c);
        else
            columns = false;
    }
    prepareWholeRows(columns);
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
    m_unmatchedField = rendered(UnmatchedMessage);
    prepareExactRows();
}

// A row of three short whole numbers is its own exact value, already whole percentages: the
// standard systems, the groups and --round give it what they give any whole sample, which
// is looked up. Other units, silt by difference and sand in fractions change the values.
void RowClassifier::prepareWholeRows(bool columns)
{
    const RowLayout& l = m_layout;
    const ValueReading& r = l.reading;
    // A triangle's whole rows are looked up too, unless their values are converted to other
    // particle-size limits first (then they are whole no longer).
    m_wholeRows = columns && l.colourBy == std::string::npos && l.label == std::string::npos
        && !l.convertFrom
        && (l.system != ClassSystem::Triangle
            || l.triangle->classes().size() * (texture::kTexturalGroupCount + 1) <= 200)
        && (!l.exact
            || (r.unit == FractionUnit::Percent && !r.siltByDifference && !r.sandInFractions));
    if (!m_wholeRows)
        return;
    m_wholeSumMax = !l.exact ? 999 : r.tolerance.scaled == 0 ? 100 : -1;
    m_usedNumbers = l.usedColumns;

    // Each whole sample's class (Korven: 0 none, 1 + its label's place; otherwise 1 + the
    // standard class) and group (5: no column), as one key.
    constexpr std::size_t groups = texture::kTexturalGroupCount + 1;
    constexpr std::size_t keys = (std::max<std::size_t>(TextureLabels.size(), 255) + 1) * groups;
    std::array<std::uint8_t, 101 * 101> triangleWhole {};
    if (l.system == ClassSystem::Triangle)
        for (std::int32_t sand = 0; sand <= 100; ++sand)
            for (std::int32_t clay = 0; sand + clay <= 100; ++clay)
                triangleWhole[std::size_t(sand * 101 + clay)] = std::uint8_t(
                    l.triangle->classOf(texture::Fractions { sand, 100 - sand - clay, clay, 1 }));
    const std::array<std::uint8_t, 101 * 101>* standard = l.system == ClassSystem::Usda
        ? &texture::WholeSampleUsda
        : l.system == ClassSystem::Sibcs    ? &texture::WholeSampleSibcs
        : l.system == ClassSystem::Triangle ? &triangleWhole
                                            : nullptr;
    std::vector<std::uint16_t> keyOf(101 * 101, keys);
    std::array<bool, keys> used {};
    for (std::int32_t sand = 0; sand <= 100; ++sand) {
        for (std::int32_t clay = 0; sand + clay <= 100; ++clay) {
            const std::size_t i = std::size_t(sand * 101 + clay);
            const std::size_t c
                = standard ? 1 + std::size_t((*standard)[i]) : std::size_t(WholeSampleLabels[i]);
            const std::size_t g = l.grupamento
                ? std::size_t(texture::classifyTexturalGroup({ sand, 100 - sand - clay, clay, 1 }))
                : groups - 1;
            keyOf[i] = std::uint16_t(c * groups + g);
            used[keyOf[i]] = true;
        }
    }
    // The outcomes in the order of their keys: those without a class come first.
    const auto fields = [&](std::string_view classe, std::string_view aviso, std::size_t g) {
        const char d = l.delimiter;
        std::string text = renderFields(d, l.quoteAll, { classe, aviso });
        if (g < groups - 1)
            text += renderFields(
                d, l.quoteAll, { texture::texturalGroupName(texture::TexturalGroup(g)) });
        return text;
    };
    std::vector<std::string> ends;
    std::array<std::uint8_t, keys> outcomeOf {};
    for (std::size_t k = 0; k < keys; ++k) {
        if (!used[k])
            continue;
        const std::size_t c = k / groups, g = k % groups;
        outcomeOf[k] = std::uint8_t(ends.size());
        if (c == 0) {
            ends.push_back(fields("", UnmatchedMessage, g));
            ++m_firstClassified;
        } else if (l.system == ClassSystem::Usda)
            ends.push_back(fields(texture::usdaName(texture::UsdaClass(c - 1)), "", g));
        else if (l.system == ClassSystem::Sibcs)
            ends.push_back(fields(texture::sibcsName(texture::SibcsClass(c - 1)), "", g));
        else if (l.system == ClassSystem::Triangle)
            ends.push_back(fields(l.triangle->classes()[c - 1].name, "", g));
        else
            ends.push_back(fields(TextureLabels[c - 1], "", g));
    }
    // A sum not 100: the sum message, the group and the used columns empty.
    std::string sum = renderFields(l.delimiter, l.quoteAll, { "", SumMessage });
    for (std::size_t c = 0; c < std::size_t(l.grupamento) + (m_usedNumbers ? 3 : 0); ++c)
        sum += renderFields(l.delimiter, l.quoteAll, { "" });
    m_wholeSum = ends.size();
    ends.push_back(std::move(sum));
    if (l.system == ClassSystem::Triangle) {
        // A file's class names may be too long for a row end: such rows take the general path.
        try {
            m_wholeEnds = RowEnds(ends, !m_usedNumbers);
        } catch (const std::length_error&) {
            m_wholeRows = false;
            return;
        }
    } else
        m_wholeEnds = RowEnds(ends, !m_usedNumbers);
    m_wholeOutcome.assign(101 * 101, std::uint8_t(m_wholeSum));
    for (std::size_t i = 0; i < keyOf.size(); ++i)
        if (keyOf[i] < keys)
            m_wholeOutcome[i] = outcomeOf[keyOf[i]];
    for (unsigned v = 0; v < m_numberFields.size(); ++v) {
        const std::string text = renderFields(l.delimiter, l.quoteAll, { std::to_string(v) });
        m_numberFields[v].size
            = std::uint8_t(text.copy(m_numberFields[v].text, sizeof m_numberFields[v].text));
    }
}

void RowClassifier::classifyRecord(const TableRecord& record, LineEnd lineEnd, BufferedWriter& out,
    ClassifySummary& summary, Scratch& scratch, const ConvertedCallback& converted) const
{
    if (isEmptyRow(record)) {
        ++summary.rows;
        ++summary.empty;
        writeEmptyRow(m_layout, record, lineEnd, out);
        return;
    }
    if (record.fields.size() > m_layout.headerFields
        && longRow(m_layout, record, lineEnd, out, summary))
        return;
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
        summary.decimalValues += decimalsOnly(text(0), text(1), text(2));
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
    const std::array<std::string_view, 4> texts { text(l.index[0], 0), text(l.index[1], 1),
        text(l.index[2], 2), text(l.fineSand, 3) };
    const ExactSample sample = readExactSample(texts, l.reading);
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
    switch (sample.problem) {
    case ExactSample::Problem::None:
        break;
    case ExactSample::Problem::Sum:
        return unclassified(SumMessage, summary.sums);
    case ExactSample::Problem::Invalid: {
        std::string message = "'";
        message.append(sample.failing)
            .append(l.reading.decimals ? InvalidNumberSuffix : InvalidValueSuffix);
        if (!l.reading.decimals)
            summary.decimalValues += decimalsOnly(texts, l.reading);
        return unclassified(message, summary.invalid);
    }
    case ExactSample::Problem::TooLong:
        return unclassified(tooLongMessage(sample.failing), summary.invalid);
    case ExactSample::Problem::Range:
        return unclassified(rangeMessage(sample.failing, l.reading.unit), summary.range);
    }
    const std::array<std::int32_t, 3>& percent = sample.whole.percent;
    const TSoilSample whole { percent[0], percent[1], percent[2] };
    const bool standard = l.system != ClassSystem::Korven;
    // The standard classes and the groups take the exact values, 128-bit when they are long.
    const ExactShares exact = standard || l.grupamento || l.exactToCallback
        ? exactShares(sample.values)
        : ExactShares {};
    bool unmatched = false;
    // Values measured at other particle-size limits, as they would be at the system's.
    std::optional<texture::Fractions> limitsConverted;
    if (standard && l.convertFrom)
        limitsConverted
            = exact.isWide ? (*l.conversion)(exact.wide) : (*l.conversion)(exact.narrow);
    if (standard) {
        ++summary.classified;
        const texture::TextureSystem system = l.system == ClassSystem::Sibcs
            ? texture::TextureSystem::Sibcs
            : texture::TextureSystem::Usda;
        if (l.system == ClassSystem::Triangle) {
            const std::size_t c = limitsConverted ? l.triangle->classOf(*limitsConverted)
                : exact.isWide                    ? l.triangle->classOf(exact.wide)
                                                  : l.triangle->classOf(exact.narrow);
            writer.field(l.triangle->classes()[c].name);
        } else if (limitsConverted)
            writer.field(texture::standardClassName(system, *limitsConverted));
        else
            writer.field(exact.isWide ? texture::standardClassName(system, exact.wide)
                                      : texture::standardClassName(system, exact.narrow));
    } else {
        const int label = textureLabelIndex(whole);
        unmatched = label == 0;
        ++(unmatched ? summary.unmatched : summary.classified);
        out.append(m_classFields[std::size_t(label)]);
    }
    writer.delimiter();
    if (unmatched)
        out.append(m_unmatchedField); // no class, whatever was done to the values
    else if (limitsConverted) {
        ++summary.limitsConverted;
        writer.field(sample.whole.how == Apportioning::Scaled
                ? "Soma " + percentSumText(sample.values) + " ajustada para 100. "
                    + convertedMessage(*l.convertFrom, systemLimits(l))
                : convertedMessage(*l.convertFrom, systemLimits(l)));
    } else if (sample.whole.how == Apportioning::Apportioned && standard)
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
        out.append(m_groupFields[std::size_t(exact.isWide
                ? texture::classifyTexturalGroup(exact.wide)
                : texture::classifyTexturalGroup(exact.narrow))]);
    }
    if (l.usedColumns && limitsConverted) {
        // What was classified: the values at the system's limits.
        for (const std::int64_t v :
            { limitsConverted->sand, limitsConverted->silt, limitsConverted->clay }) {
            writer.delimiter();
            writer.field(convertedPercentText(v));
        }
    } else if (l.usedColumns && standard) {
        // What was classified: the values as read, or as scaled to a sum of 100.
        const bool scaled = sample.whole.how == Apportioning::Scaled;
        for (std::size_t c = 0; c < 3; ++c) {
            writer.delimiter();
            writer.field(
                scaled ? scaledPercentText(sample.values, c) : percentValueText(sample.values, c));
        }
    } else if (l.usedColumns) {
        for (const std::int32_t p : percent) { // 0 to 100
            writer.delimiter();
            writer.smallNumber(unsigned(p));
        }
    }
    writer.lineEnd(lineEnd);
    if (converted) {
        ConvertedRow row = colourKey(record, scratch);
        ExactShares convertedShares;
        if (limitsConverted)
            convertedShares.narrow = *limitsConverted;
        if (l.exactToCallback) {
            row.exact = &exact;
            if (limitsConverted)
                row.atSystemLimits = &convertedShares;
        }
        converted(whole, row);
    }
}

void RowClassifier::prepareExactRows()
{
    const RowLayout& l = m_layout;
    bool columns = true;
    for (std::size_t c = 0; c < 3; ++c)
        columns
            = columns && (l.index[c] < l.headerFields || (c == 1 && l.reading.siltByDifference));
    m_exactRows = l.exact && columns && !l.reading.sandInFractions
        && l.colourBy == std::string::npos && l.label == std::string::npos && !l.exactToCallback;
    if (!m_exactRows)
        return;
    // Values converted to the system's particle-size limits all say so, in the same words.
    const std::string aviso
        = l.convertFrom ? convertedMessage(*l.convertFrom, systemLimits(l)) : std::string();
    if (l.conversion)
        for (std::int64_t sand = 0; sand <= 100; ++sand)
            for (std::int64_t clay = 0; clay <= 100; ++clay)
                m_convertedWhole.push_back(sand + clay <= 100
                        ? (*l.conversion)(texture::Fractions { sand, 100 - sand - clay, clay, 1 })
                        : texture::Fractions {});
    const auto piece = [](const std::string& text) {
        RowEnd end;
        if (text.size() > sizeof end.text)
            throw std::length_error("a row piece longer than its block: " + text);
        end.size = text.copy(end.text, sizeof end.text);
        return end;
    };
    const char d = l.delimiter;
    if (l.system == ClassSystem::Korven) {
        // Label i at 2 i (its values whole) and 2 i + 1 (apportioned); 0 and 1: no rule.
        for (std::size_t label = 0; label <= TextureLabels.size(); ++label) {
            const std::string_view classe = label == 0 ? "" : TextureLabels[label - 1];
            for (const bool rounded : { false, true })
                m_exactClasses.push_back(piece(renderFields(d, l.quoteAll,
                    { classe,
                        label == 0    ? UnmatchedMessage
                            : rounded ? RoundedMessage
                                      : "" })));
        }
    } else {
        // A file's class names, or a long aviso, may be too long for a row piece: such rows
        // take the general path.
        try {
            if (l.system == ClassSystem::Usda)
                for (int c = 0; c < texture::kUsdaClassCount; ++c)
                    m_exactClasses.push_back(piece(renderFields(
                        d, l.quoteAll, { texture::usdaName(texture::UsdaClass(c)), aviso })));
            else if (l.system == ClassSystem::Triangle)
                for (const texture::TriangleClass& c : l.triangle->classes())
                    m_exactClasses.push_back(piece(renderFields(d, l.quoteAll, { c.name, aviso })));
            else
                for (int c = 0; c < texture::kSibcsClassCount; ++c)
                    m_exactClasses.push_back(piece(renderFields(
                        d, l.quoteAll, { texture::sibcsName(texture::SibcsClass(c)), aviso })));
        } catch (const std::length_error&) {
            m_exactClasses.clear();
            m_exactRows = false;
            return;
        }
    }
    for (std::size_t g = 0; g < m_exactGroups.size(); ++g)
        m_exactGroups[g] = piece(
            renderFields(d, l.quoteAll, { texture::texturalGroupName(texture::TexturalGroup(g)) }));
    for (unsigned v = 0; v < m_exactNumbers.size(); ++v) {
        const std::string text = renderFields(d, l.quoteAll, { std::to_string(v) });
        m_exactNumbers[v].size
            = std::uint8_t(text.copy(m_exactNumbers[v].text, sizeof m_exactNumbers[v].text));
    }
#if defined(__SSE2__)
    m_oneDecimalRows
        = l.system == ClassSystem::Korven && l.reading.decimals && l.headerFields <= MaxQuickFields;
#endif
    for (std::size_t c = 0; c < 3; ++c)
        m_valueFields[c] = std::uint8_t(std::min<std::size_t>(l.index[c], 255));
}

namespace {

// 10^0 to 10^19.
constexpr std::array<std::uint64_t, 20> powersOf10Small = [] {
    std::array<std::uint64_t, 20> p {};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i)
        p[i] = p[i - 1] * 10;
    return p;
}();

// ";" and `digits` / 10^decimals as percentText writes it ("40,25", zeros at the end left
// out), quoted when the header is or when its comma is the delimiter. At most 26 bytes.
char* percentField(char* to, std::uint64_t digits, int decimals, char delimiter, bool quoteAll)
{
    while (decimals > 0 && digits % 10 == 0) {
        digits /= 10;
        --decimals;
    }
    char text[24];
    char* const last = text + sizeof text;
    char* first = last;
    int written = 0;
    do {
        if (written == decimals && decimals > 0)
            *--first = ',';
        *--first = char('0' + digits % 10);
        digits /= 10;
        ++written;
    } while (digits != 0 || written <= decimals);
    const bool quote = quoteAll || (decimals > 0 && delimiter == ',');
    *to++ = delimiter;
    if (quote)
        *to++ = '"';
    std::memcpy(to, first, std::size_t(last - first));
    to += last - first;
    if (quote)
        *to++ = '"';
    return to;
}

#if defined(__SSE2__)
// `n` (at most 8) ASCII digits in the low bytes of `bytes`, the first in the lowest, as their
// number: the bytes above them shifted out, then pairs, fours and eights of digits joined.
inline std::uint64_t eightDigits(std::uint64_t bytes, unsigned n)
{
    std::uint64_t v = (bytes << (8 * (8 - n))) & 0x0F0F0F0F0F0F0F0F; // n >= 1
    v = ((v & 0x000F000F000F000F) * 10) + ((v & 0x0F000F000F000F00) >> 8);
    v = ((v & 0x000000FF000000FF) * 100) + ((v & 0x00FF000000FF0000) >> 16);
    return ((v & 0x000000000000FFFF) * 10000) + ((v & 0x0000FFFF00000000) >> 32);
}

// The bytes of the 32 from p that are the delimiter, a line end, a digit, or a decimal
// point (with `decimals`, a '.' or ',' that is not the delimiter), one bit each.
struct RowMasks {
    std::uint32_t delims, lineEnds, digits, points;
};
inline RowMasks rowMasks(const char* p, char delim, bool decimals)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const auto mask = [](__m128i x, __m128i y) {
        return std::uint32_t(_mm_movemask_epi8(x)) | std::uint32_t(_mm_movemask_epi8(y)) << 16;
    };
    const auto equal = [](__m128i x, char ch) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(ch)); };
    const auto isDigit = [](__m128i x) {
        const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
        return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    };
    RowMasks m;
    m.delims = mask(equal(a, delim), equal(b, delim));
    m.lineEnds = mask(
        _mm_or_si128(equal(a, '\n'), equal(a, '\r')), _mm_or_si128(equal(b, '\n'), equal(b, '\r')));
    m.digits = mask(isDigit(a), isDigit(b));
    m.points = decimals ? mask(_mm_or_si128(equal(a, ','), equal(a, '.')),
                              _mm_or_si128(equal(b, ','), equal(b, '.')))
            & ~m.delims
                        : 0;
    return m;
}

enum class QuickRow : std::uint8_t { Read, Longer, Other };

// A row that ends within 32 bytes, its fields found with two 16-byte compares and each value
// of up to 8 bytes (digits and a point) read at once: a byte loop's exits at the random ends
// of the values would be mispredicted on nearly every field. Longer: the row or a value is
// longer than that, for the byte loop; Other: not a row of short values in exactly the
// header's fields. `p` is readable for 32 bytes and up to 8 past its line end; `q` moves to
// the row's line end.
QuickRow readQuickRow(const char* p, char delim, bool decimals, std::size_t fieldCount,
    const std::int8_t* columnOf, std::array<std::uint64_t, 3>& v, std::array<int, 3>& places,
    const char*& q)
{
    const auto [delims, lineEnds, digits, points] = rowMasks(p, delim, decimals);
    std::uint32_t stops = delims | lineEnds;
    unsigned begin = 0, stop = 0;
    for (std::size_t f = 0; f < fieldCount; ++f) {
        if (stops == 0)
            return QuickRow::Longer;
        stop = unsigned(__builtin_ctz(stops));
        stops &= stops - 1;
        // The first fields end at a delimiter, the last at the line end.
        if (((lineEnds >> stop) & 1) != (f + 1 == fieldCount))
            return QuickRow::Other;
        const int column = columnOf[f];
        if (column >= 0) {
            const std::uint32_t field = ((1u << stop) - 1) & ~((1u << begin) - 1);
            const std::uint32_t pointBit = field & points;
            if ((field & ~(digits | points)) != 0 || (field & digits) == 0
                || (pointBit & (pointBit - 1)) != 0)
                return QuickRow::Other;
            const unsigned length = stop - begin;
            if (length > 8)
                return QuickRow::Longer;
            const unsigned count = length - (pointBit != 0);
            std::uint64_t bytes;
            std::memcpy(&bytes, p + begin, sizeof bytes);
            int after = 0;
            if (pointBit != 0) {
                // The point's byte taken out: the digits after it move down one.
                const unsigned at = unsigned(__builtin_ctz(pointBit)) - begin;
                const std::uint64_t low
                    = at == 0 ? 0 : bytes & (~std::uint64_t(0) >> (64 - 8 * at));
                const std::uint64_t high = at + 1 < 8 ? (bytes >> (8 * (at + 1))) << (8 * at) : 0;
                bytes = low | high;
                after = int(length - at - 1);
            }
            v[std::size_t(column)] = eightDigits(bytes, count);
            places[std::size_t(column)] = after;
        }
        begin = stop + 1;
    }
    q = p + stop;
    return QuickRow::Read;
}
#endif

} // namespace

#if defined(__SSE2__)
template <int UnitPlaces>
const char* RowClassifier::oneDecimalRows(
    const char* p, const char* const end, BufferedWriter& out, ClassifySummary& summary) const
{
    // One decimal in the unit: 10^k tenths make the whole.
    constexpr int k = 1 + UnitPlaces;
    constexpr std::uint64_t whole = powersOf10Small[std::size_t(k)];
    // The layout in locals: the row's byte stores may alias anything.
    const RowLayout& l = m_layout;
    const char delim = l.delimiter;
    const unsigned fieldCount = unsigned(l.headerFields);
    const unsigned sandField = m_valueFields[0], siltField = m_valueFields[1],
                   clayField = m_valueFields[2];
    const bool siltRead = siltField < fieldCount, siltByDifference = l.reading.siltByDifference;
    const bool grupamento = l.grupamento, usedColumns = l.usedColumns;
    const LineEnd missing = l.headerLineEnd;
    const RowEnd* const classes = m_exactClasses.data();
    const RowEnd* const groups = m_exactGroups.data();
    const NumberField* const numbers = m_exactNumbers.data();
    // The row is within 32 bytes; its end, its group and its used columns follow it.
    constexpr std::size_t rawRoom = 32;
    static_assert(rawRoom <= TableRecord::readableAhead);
    constexpr std::size_t rowRoom
        = rawRoom + 2 * sizeof(RowEnd::text) + 3 * sizeof(NumberField) + 2;
    std::uint64_t rows = 0, unmatched = 0, rounded = 0;
    bool other = false;
    while (p < end && !other) {
        char* const start = out.reserve(rowRoom);
        if (!start)
            break; // a buffer smaller than a row: exactRows writes it
        char* to = start;
        char* const last = start + (out.room() - rowRoom); // where the last row may start
        while (p < end && to <= last) {
            const RowMasks m = rowMasks(p, delim, true);
            // The fields end at the delimiters before the first line end, the last field there;
            // bound[f + 1] is where field f ends, bound[f] + 1 where it starts.
            const unsigned lineEnd
                = unsigned(__builtin_ctzll(m.lineEnds | (std::uint64_t(1) << 32)));
            std::uint64_t stops
                = (m.delims & ((std::uint64_t(1) << lineEnd) - 1)) | (std::uint64_t(1) << lineEnd);
            std::array<unsigned, MaxQuickFields + 1> bound;
            bound[0] = unsigned(-1);
            for (unsigned f = 0; f < fieldCount; ++f) {
                bound[f + 1] = unsigned(__builtin_ctzll(stops | (std::uint64_t(1) << 33)));
                stops &= stops - 1;
            }
            // No line end in the 32 bytes, or other than fieldCount fields: not for this loop.
            bool ok = lineEnd < 32 && bound[fieldCount] == lineEnd;
            // Each value: 1 to 6 digits, the point, a digit. The digits and the points that must
            // be there are gathered and checked at once.
            std::uint32_t needDigits = 0, needPoints = 0;
            const auto tenths = [&](unsigned field) -> std::uint64_t {
                const unsigned b = bound[field] + 1, e = bound[field + 1];
                const unsigned length = e - b;
                ok = ok && length - 3 <= 5;
                const std::uint32_t point = std::uint32_t(1) << ((e - 2) & 31);
                needDigits |= (((std::uint32_t(1) << (e & 31)) - 1)
                                  & ~((std::uint32_t(1) << (b & 31)) - 1))
                    & ~point;
                needPoints |= point;
                std::uint64_t bytes;
                std::memcpy(&bytes, p + (b & 31), sizeof bytes);
                const unsigned before = 1 + ((length - 3) & 7); // the digits before the point
                return eightDigits(bytes, before) * 10
                    + (unsigned(static_cast<unsigned char>(p[(e - 1) & 31])) - '0');
            };
            const std::uint64_t sand = tenths(sandField), clay = tenths(clayField);
            std::uint64_t silt = siltRead ? tenths(siltField) : 0;
            ok = ok && (m.digits & needDigits) == needDigits
                && (m.points & needPoints) == needPoints;
            // Each value below 10^7: no sum wraps.
            if (siltByDifference) {
                ok = ok && sand + clay <= whole;
                silt = whole - sand - clay;
            }
            const char* next;
            LineEnd ending;
            if (!ok || sand + silt + clay != whole
                || !tablesyntax::lineEndAt(p + lineEnd, end, missing, next, ending)) {
                other = true;
                break;
            }
            std::int32_t p0, p1, p2;
            const bool apportioned = apportionPowerOfTen(sand, silt, clay, k, p0, p1, p2);
            const std::size_t classPiece
                = std::size_t(WholeSampleLabels[std::size_t(p0 * 101 + p2)]) * 2 + apportioned;
            ++rows;
            unmatched += classPiece < 2;
            rounded += classPiece >= 2 && apportioned;

            std::memcpy(to, p, rawRoom);
            to += lineEnd;
            const RowEnd& classe = classes[classPiece];
            std::memcpy(to, classe.text, sizeof classe.text);
            to += classe.size;
            if (grupamento) {
                const texture::Fractions exact { std::int64_t(sand) * 100, std::int64_t(silt) * 100,
                    std::int64_t(clay) * 100, std::int64_t(whole) };
                const RowEnd& group = groups[std::size_t(texture::classifyTexturalGroup(exact))];
                std::memcpy(to, group.text, sizeof group.text);
                to += group.size;
            }
            if (usedColumns) {
                for (const std::int32_t n : { p0, p1, p2 }) {
                    const NumberField& field = numbers[std::size_t(n)];
                    std::memcpy(to, field.text, sizeof field.text);
                    to += field.size;
                }
            }
            // "\n" and "\r" as literals have a second byte too, their terminator.
            const std::string_view lineText = lineEndText(ending);
            std::memcpy(to, lineText.data(), 2);
            to += lineText.size();
            p = next;
        }
        out.commit(std::size_t(to - start));
    }
    summary.rows += rows;
    summary.classified += rows - unmatched;
    summary.unmatched += unmatched;
    summary.rounded += rounded;
    return p;
}
#endif

const char* RowClassifier::exactRows(const char* p, const char* const end, BufferedWriter& out,
    ClassifySummary& summary, const ConvertedCallback& converted) const
{
    // The layout in locals: the row's byte stores may alias anything, and would make the
    // compiler load every member again for each row.
    const RowLayout& l = m_layout;
    const char delim = l.delimiter;
    const std::size_t fieldCount = l.headerFields;
    const std::int8_t* const columnOf = m_columnOf.data();
    const bool decimalsRead = l.reading.decimals, siltByDifference = l.reading.siltByDifference;
    const bool standard = l.system != ClassSystem::Korven, usda = l.system == ClassSystem::Usda;
    const texture::TriangleSystem* const triangle = l.triangle;
    const texture::LimitConversion* const conversion = l.conversion ? &*l.conversion : nullptr;
    const bool grupamento = l.grupamento, usedColumns = l.usedColumns, quoteAll = l.quoteAll;
    const bool percents = !standard || converted;
    const LineEnd missing = l.headerLineEnd;
    const int unitPlaces = l.reading.unit == FractionUnit::Percent ? 2
        : l.reading.unit == FractionUnit::GramsPerKilogram         ? 3
                                                                   : 0;
    const RowEnd* const classes = m_exactClasses.data();
    const RowEnd* const groups = m_exactGroups.data();
    const NumberField* const numbers = m_exactNumbers.data();
    std::uint64_t rows = 0, classified = 0, unmatched = 0, rounded = 0;
    // After a row that the one-decimal loop left, so many rows here before it tries again:
    // a sheet of other decimals pays for a failed try only now and then.
    std::size_t oneDecimalPause = 0;
    while (p < end) {
#if defined(__SSE2__)
        if (m_oneDecimalRows && !converted && oneDecimalPause-- == 0) {
            const char* const from = p;
            p = l.reading.unit == FractionUnit::Percent ? oneDecimalRows<2>(p, end, out, summary)
                : l.reading.unit == FractionUnit::GramsPerKilogram
                ? oneDecimalRows<3>(p, end, out, summary)
                : oneDecimalRows<0>(p, end, out, summary);
            if (p == end)
                break;
            oneDecimalPause = p == from ? 64 : 0;
        }
#endif
        std::array<std::uint64_t, 3> v {};
        std::array<int, 3> places {};
        const char* q = p;
        bool other = false;
#if defined(__SSE2__)
        const QuickRow quick
            = readQuickRow(p, delim, decimalsRead, fieldCount, columnOf, v, places, q);
        other = quick == QuickRow::Other;
        for (std::size_t f = 0; quick == QuickRow::Longer && !other && f < fieldCount; ++f) {
#else
        for (std::size_t f = 0; !other && f < fieldCount; ++f) {
#endif
            const int column = columnOf[f];
            if (column >= 0)
                other = !readShortDecimal(
                    q, delim, decimalsRead, v[std::size_t(column)], places[std::size_t(column)]);
            else {
                // Up to the delimiter or the line end (the sentinel at the latest).
                while (*q != delim && *q != '\n' && *q != '\r')
                    ++q;
            }
            if (f + 1 < fieldCount && *q++ != delim)
                other = true;
        }
        const char* next;
        LineEnd lineEnd;
        if (other || !tablesyntax::lineEndAt(q, end, missing, next, lineEnd))
            break;
        // A common scale, and the whole there: 10^k.
        const int decimals = std::max({ places[0], places[1], places[2] });
        const int k = decimals + unitPlaces;
        if (k > 16) // far beyond what laboratories write: the general path's wide arithmetic
            break;
        const auto power = [](int n) { return powersOf10Small[std::size_t(n)]; };
        const std::uint64_t whole = power(k);
        for (std::size_t c = 0; c < 3; ++c) {
            // 18 digits times 10^16 need more than 64 bits; such a value is past the whole.
            const unsigned __int128 scaled = (unsigned __int128)v[c] * power(decimals - places[c]);
            other = other || scaled > whole;
            v[c] = std::uint64_t(scaled);
        }
        if (siltByDifference) {
            other = other || v[2] > whole - v[0];
            v[1] = whole - v[0] - v[2];
        }
        // Each value at most the whole: the sum cannot wrap.
        if (other || v[0] + v[1] + v[2] != whole)
            break;

        const texture::Fractions exact { std::int64_t(v[0]) * 100, std::int64_t(v[1]) * 100,
            std::int64_t(v[2]) * 100, std::int64_t(whole) };
        std::int32_t p0 = 0, p1 = 0, p2 = 0;
        bool apportioned = false;
        if (percents)
            apportioned = apportionPowerOfTen(v[0], v[1], v[2], k, p0, p1, p2);
        std::size_t classPiece;
        // Classified at the system's particle-size limits.
        const texture::Fractions atLimits = !conversion ? exact
            : k == 2 && unitPlaces == 2
            ? m_convertedWhole[std::size_t(v[0] * 101 + v[2])] // whole percentages
            : (*conversion)(exact);
        if (triangle)
            classPiece = triangle->classOf(atLimits);
        else if (standard)
            classPiece = usda ? std::size_t(texture::classifyUsda(atLimits))
                              : std::size_t(texture::classifySibcs(atLimits));
        else
            classPiece
                = std::size_t(WholeSampleLabels[std::size_t(p0 * 101 + p2)]) * 2 + apportioned;

        // The row's bytes, then its pieces, as fixed-size copies.
        const std::size_t rawSize = std::size_t(q - p);
        constexpr std::size_t rawRoom = TableRecord::readableAhead;
        constexpr std::size_t tailRoom = 2 * sizeof(RowEnd::text) + 3 * 32 + 2;
        char* const start = out.reserve(std::max(rawSize, rawRoom) + tailRoom);
        if (!start)
            break; // a buffer too small for a row: the general path writes it
        ++rows;
        if (standard)
            ++classified;
        else if (classPiece < 2)
            ++unmatched;
        else {
            ++classified;
            rounded += classPiece % 2;
        }
        if (rawSize <= rawRoom)
            std::memcpy(start, p, rawRoom);
        else
            std::memcpy(start, p, rawSize);
        char* to = start + rawSize;
        const RowEnd& classe = classes[classPiece];
        std::memcpy(to, classe.text, sizeof classe.text);
        to += classe.size;
        if (grupamento) {
            const RowEnd& group = groups[std::size_t(texture::classifyTexturalGroup(exact))];
            std::memcpy(to, group.text, sizeof group.text);
            to += group.size;
        }
        if (usedColumns && conversion) {
            // The converted values, in millionths of a percent.
            for (const std::int64_t c : { atLimits.sand, atLimits.silt, atLimits.clay })
                to = percentField(to, std::uint64_t(c), 6, delim, quoteAll);
        } else if (usedColumns && standard) {
            // The exact values in percent: 10^(k-2) per percent.
            for (std::size_t c = 0; c < 3; ++c) {
                if (k >= 2)
                    to = percentField(to, v[c], k - 2, delim, quoteAll);
                else
                    to = percentField(to, v[c] * power(2 - k), 0, delim, quoteAll);
            }
        } else if (usedColumns) {
            for (const std::int32_t n : { p0, p1, p2 }) {
                const NumberField& field = numbers[std::size_t(n)];
                std::memcpy(to, field.text, sizeof field.text);
                to += field.size;
            }
        }
        // "\n" and "\r" as literals have a second byte too, their terminator.
        const std::string_view lineText = lineEndText(lineEnd);
        std::memcpy(to, lineText.data(), 2);
        to += lineText.size();
        out.commit(std::size_t(to - start));
        if (converted)
            converted({ p0, p1, p2 }, {});
        p = next;
    }
    summary.rows += rows;
    summary.classified += classified;
    summary.unmatched += unmatched;
    summary.rounded += rounded;
    if (conversion)
        summary.limitsConverted += rows;
    return p;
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
// place, its own bytes copied through, then the end of its outcome (and, for laboratory
// options, its values as the used columns). Any other line (another syntax, short or long
// rows, a value of four or more characters, a sum that a tolerance may scale) is split into
// a record and takes the general path; both give the same bytes, which the tests compare.
template <bool Numbers, std::size_t Copy>
char* RowClassifier::wholeTail(char* to, const WholeTables& tables, std::size_t outcome,
    std::int32_t sand, std::int32_t silt, std::int32_t clay, LineEnd lineEnd)
{
    static_assert(Copy <= sizeof(RowEnd::text));
    const RowEnd& end = tables.ends[outcome * LineEndKinds + (Numbers ? 0 : std::size_t(lineEnd))];
    std::memcpy(to, end.text, Copy);
    to += end.size;
    if constexpr (Numbers) {
        if (outcome != tables.sum) { // then each value is 0..100
            for (const std::int32_t v : { sand, silt, clay }) {
                const NumberField& field = tables.numbers[std::size_t(v)];
                std::memcpy(to, field.text, sizeof field.text);
                to += field.size;
            }
        }
        // "\n" and "\r" as literals have a second byte too, their terminator.
        const std::string_view text = lineEndText(lineEnd);
        std::memcpy(to, text.data(), 2);
        to += text.size();
    }
    return to;
}

// The rows of a table of just sand, silt and clay, "S;I;C" of one to three digits each, as
// long as they come; returns where the first other line starts. Its own small loop: in
// the general one the compiler kept too little in registers, and the row's output room is
// checked once per buffer here rather than once per row.
template <bool Numbers, std::size_t Copy>
const char* RowClassifier::plainRows(
    const char* p, const char* const end, BufferedWriter& out, ClassifySummary& summary) const
{
    // The row's bytes (at most 11 here) and its end go out as fixed-size copies.
    constexpr std::size_t rawRoom = 16;
    constexpr std::size_t rowRoom = rawRoom + (Numbers ? WholeTailRoom : sizeof(RowEnd::text));
    assert(m_wholeEnds.longest() <= Copy);
    const char delim = m_layout.delimiter;
    const LineEnd missing = m_layout.headerLineEnd;
    const WholeTables tables = wholeTables();
    const std::uint8_t* const outcomes = m_wholeOutcome.data();
    const std::size_t firstClassified = m_firstClassified;
    const std::int32_t sumMax = m_wholeSumMax;
    const bool ownBytes = !m_layout.quoteAll;
    std::uint64_t rows = 0, unmatched = 0, sums = 0;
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
            std::size_t outcome = tables.sum;
            if (sand + silt + clay == 100) // each of 0..999, so each of 0..100
                outcome = outcomes[std::size_t(sand * 101 + clay)];
            else if (std::max(std::max(sand, silt), clay) > sumMax) {
                other = true;
                break;
            }
            unmatched += outcome < firstClassified;
            sums += outcome == tables.sum;
            std::memcpy(to, p, rawRoom);
            const std::size_t rawSize = std::size_t(q - p);
            if constexpr (Numbers) {
                // Without leading zeros or quotes the used columns are the row's own bytes
                // again: one copy rather than three numbers.
                const auto digits = [](std::int32_t v) { return 1 + (v > 9) + (v > 99); };
                if (ownBytes && outcome != tables.sum
                    && rawSize == std::size_t(2 + digits(sand) + digits(silt) + digits(clay))) {
                    to = wholeTail<false, Copy>(
                        to + rawSize, tables, outcome, 0, 0, 0, LineEnd::Lf);
                    *to = delim;
                    std::memcpy(to + 1, p, rawRoom);
                    to += 1 + rawSize;
                    const std::string_view text = lineEndText(lineEnd);
                    std::memcpy(to, text.data(), 2); // "\n" and "\r" have their terminator
                    to += text.size();
                } else
                    to = wholeTail<true, Copy>(
                        to + rawSize, tables, outcome, sand, silt, clay, lineEnd);
            } else
                to = wholeTail<false, Copy>(
                    to + rawSize, tables, outcome, sand, silt, clay, lineEnd);
            ++rows;
            p = next;
        }
        out.commit(std::size_t(to - start));
    }
    summary.rows += rows;
    summary.classified += rows - unmatched - sums;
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
    const bool plain = m_wholeRows && fieldCount == 3 && columnOf[0] == 0 && columnOf[1] == 1
        && columnOf[2] == 2;
    const WholeTables tables = wholeTables();
    Scratch scratch;
    // Two tallies: the fast rows' stays in registers only while no call can see its address.
    ClassifySummary summary, general;
    const char* p = lines.data();
    const char* const end = p + lines.size();
    // A row read the fast way: its bytes and its end in one go, as fixed-size copies. False
    // when its sum is for the general path to judge.
    const auto fastRow = [&](std::int32_t sand, std::int32_t silt, std::int32_t clay,
                             std::size_t rawSize, LineEnd lineEnd) {
        const std::size_t outcome = wholeOutcome(sand, silt, clay);
        if (outcome == std::size_t(-1))
            return false;
        ++summary.rows;
        if (outcome == tables.sum) {
            ++summary.warnings;
            ++summary.sums;
        } else
            ++(outcome < m_firstClassified ? summary.unmatched : summary.classified);
        const auto tail = [&](char* at) {
            return m_usedNumbers ? wholeTail<true>(at, tables, outcome, sand, silt, clay, lineEnd)
                                 : wholeTail<false>(at, tables, outcome, sand, silt, clay, lineEnd);
        };
        constexpr std::size_t rawRoom = TableRecord::readableAhead;
        char* to = rawSize <= rawRoom ? out.reserve(rawRoom + WholeTailRoom) : nullptr;
        if (to) {
            std::memcpy(to, p, rawRoom);
            out.commit(std::size_t(tail(to + rawSize) - to));
        } else {
            out.append(std::string_view(p, rawSize));
            char block[WholeTailRoom];
            out.append(std::string_view(block, std::size_t(tail(block) - block)));
        }
        // Laboratory rows are plotted only with their percentages, the others as they stand.
        if (converted && (!m_layout.exact || outcome != tables.sum))
            converted({ sand, silt, clay }, {});
        return true;
    };
    while (p < end) {
        if (plain && !converted) {
            // Most row ends fit a shorter copy: the longest, an unmatched sample's in a table
            // whose every field is quoted, does not.
            const bool shortEnds = m_wholeEnds.longest() <= ShortRowEnd;
            if (m_usedNumbers)
                p = shortEnds ? plainRows<true, ShortRowEnd>(p, end, out, summary)
                              : plainRows<true, sizeof(RowEnd::text)>(p, end, out, summary);
            else
                p = shortEnds ? plainRows<false, ShortRowEnd>(p, end, out, summary)
                              : plainRows<false, sizeof(RowEnd::text)>(p, end, out, summary);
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
                && tablesyntax::lineEndAt(q, end, missing, next, lineEnd)
                && fastRow(sand, silt, clay, std::size_t(q - p), lineEnd)) {
                p = next;
                continue;
            }
        } else if (m_wholeRows) {
            std::int32_t value[3] = { 0, 0, 0 };
            bool fast = true;
            for (std::size_t f = 0; f < fieldCount && fast; ++f) {
                const int column = columnOf[f];
                const bool last = f + 1 == fieldCount;
                if (column >= 0)
                    fast = last ? tablesyntax::readShortNumber(q, value[column])
                                : tablesyntax::shortField(q, delim, value[column]);
                else {
                    // Up to the line end (the sentinel at the latest) or the delimiter: a
                    // delimiter after the last field leaves the row to the general path.
                    while (*q != '\n' && *q != '\r' && *q != delim)
                        ++q;
                    if (!last)
                        fast = *q++ == delim;
                }
            }
            if (fast && tablesyntax::lineEndAt(q, end, missing, next, lineEnd)
                && fastRow(value[0], value[1], value[2], std::size_t(q - p), lineEnd)) {
                p = next;
                continue;
            }
        }
        if (m_exactRows) {
            const char* const after = exactRows(p, end, out, general, converted);
            if (after != p) {
                p = after;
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
