#include "batch/table_classifier.h"

#include "batch/block_pipeline.h"

#include <algorithm>

ClassifySummary classifyTable(ByteSource& in, ByteSink& sink, const ClassifyOptions& options,
    const ConvertedCallback& converted)
{
    TableReader reader(in, options.blockSize);
    TableRecord header;
    reader.readHeader(header);
    const SampleColumns columns
        = findSampleColumns(header, options.columns, !options.siltByDifference);
    const bool quoteAll = std::all_of(header.fields.begin(), header.fields.end(),
        [](const TableField& f) { return f.quoted; });
    // A header alone on its line, without a line end, gets the usual one.
    const LineEnd lineEnd = lineEndOf(header.lineEnd, LineEnd::Lf);
    const bool inFractions = columns.coarseSand != SampleColumns::none;
    RowLayout layout { { inFractions ? columns.coarseSand : columns.sand,
                           options.siltByDifference ? SampleColumns::none : columns.silt,
                           columns.clay },
        header.fields.size(), quoteAll, reader.delimiter(), lineEnd };
    // Any of these reads the values as laboratory sheets give them, and shows what was
    // classified in three more columns.
    layout.exact = options.round || options.tolerance || options.units || options.siltByDifference
        || inFractions || columns.unit;
    layout.reading.decimals = options.round || options.tolerance;
    layout.reading.unit = options.units.value_or(columns.unit.value_or(FractionUnit::Percent));
    layout.reading.tolerance = options.tolerance.value_or(ExactDecimal {});
    layout.reading.siltByDifference = options.siltByDifference;
    layout.reading.sandInFractions = inFractions;
    layout.fineSand = inFractions ? columns.fineSand : SampleColumns::none;

    BufferedWriter out(sink, options.blockSize);
    FieldWriter writer(out, layout.delimiter, quoteAll);
    if (reader.hadByteOrderMark())
        out.append("\xEF\xBB\xBF");
    out.append(header.raw);
    writer.delimiter();
    writer.field("classe");
    writer.delimiter();
    writer.field("aviso");
    if (layout.exact) {
        for (const std::string_view name : UsedColumnNames) {
            writer.delimiter();
            writer.field(name);
        }
    }
    writer.lineEnd(lineEnd);

    const RowClassifier rows(layout);
    ClassifySummary summary;
    unsigned threads = options.threads;
    if (threads == 0)
        threads = std::clamp(availableCpus(), 1u, 4u);
    if (!options.lineFastPath)
        summary = rows.run(reader, out, converted);
    else
        summary = classifyInBlocks(reader, in, sink, out, rows, options.blockSize,
            converted ? 1 : threads, converted);
    out.flush();
    return summary;
}

std::string classifyText(std::string_view input, const ClassifyOptions& options,
    ClassifySummary* summary, std::size_t chunk)
{
    StringSource in(input, chunk);
    StringSink out;
    const ClassifySummary s = classifyTable(in, out, options);
    if (summary)
        *summary = s;
    return std::move(out.text);
}

std::string describeSummary(const ClassifySummary& s)
{
    std::string text = std::to_string(s.rows) + " rows read, " + std::to_string(s.classified)
        + " classified, " + std::to_string(s.unmatched) + " unmatched, "
        + std::to_string(s.warnings) + " with warnings";
    std::string kinds;
    const auto kind = [&](std::string& list, std::uint64_t n, const char* what) {
        if (n == 0)
            return;
        list += list.empty() ? "" : ", ";
        list += std::to_string(n) + " " + what;
    };
    kind(kinds, s.sums, "sum not 100");
    kind(kinds, s.invalid, "invalid value");
    if (!kinds.empty())
        text += " (" + kinds + ")";
    std::string changed;
    kind(changed, s.rounded, "rounded to whole percentages");
    kind(changed, s.scaled, "scaled to 100");
    if (!changed.empty())
        text += "; " + changed;
    return text;
}
