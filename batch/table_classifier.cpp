#include "batch/table_classifier.h"

#include "batch/block_pipeline.h"
#include "batch/spread_threads.h"

#include <algorithm>

namespace {

// The table after its header, in UTF-8 or as its bytes stand.
ClassifySummary classifyRows(TableReader& reader, const TableRecord& header, ByteSource& in,
    ByteSink& sink, const ClassifyOptions& options, const ConvertedCallback& converted)
{
    const std::uint64_t line = reader.headerLine();
    const SampleColumns columns
        = findSampleColumns(header, options.columns, !options.siltByDifference, line);
    const bool quoteAll = std::all_of(
        header.fields.begin(), header.fields.end(), [](const TableField& f) { return f.quoted; });
    // A header alone on its line, without a line end, gets the usual one.
    const LineEnd lineEnd = lineEndOf(header.lineEnd, LineEnd::Lf);
    const bool inFractions = columns.coarseSand != SampleColumns::none;
    RowLayout layout { { inFractions ? columns.coarseSand : columns.sand,
                           options.siltByDifference ? SampleColumns::none : columns.silt,
                           columns.clay },
        header.fields.size(), quoteAll, reader.delimiter(), lineEnd };
    // Any of these reads the values as laboratory sheets give them, and shows what was
    // classified in three more columns.
    layout.usedColumns = options.round || options.tolerance || options.units
        || options.siltByDifference || inFractions || columns.unit;
    layout.system = options.system;
    layout.triangle = options.triangle;
    // Values at other particle-size limits than the system's are converted, and the used
    // columns show them as classified.
    const texture::ParticleLimits systemLimits
        = options.triangle ? options.triangle->limits() : texture::ParticleLimits {};
    if (options.system != ClassSystem::Korven && !(options.inputLimits == systemLimits)) {
        layout.convertFrom = options.inputLimits;
        layout.conversion.emplace(options.inputLimits, systemLimits);
        layout.usedColumns = true;
    }
    layout.grupamento = options.grupamento;
    layout.exact = layout.usedColumns || options.system != ClassSystem::Korven;
    if (!options.colourBy.empty())
        layout.colourBy = findColumn(header, options.colourBy, "--color-by", line);
    if (!options.label.empty())
        layout.label = findColumn(header, options.label, "--label", line);
    layout.exactToCallback = options.exactToCallback;
    // The standard systems classify exact values as they are: decimals need no --round.
    layout.reading.decimals
        = options.round || options.tolerance || options.system != ClassSystem::Korven;
    layout.reading.unit = options.units.value_or(columns.unit.value_or(FractionUnit::Percent));
    layout.reading.tolerance = options.tolerance.value_or(ExactDecimal {});
    layout.reading.siltByDifference = options.siltByDifference;
    layout.reading.sandInFractions = inFractions;
    layout.fineSand = inFractions ? columns.fineSand : SampleColumns::none;

    BufferedWriter out(sink, options.blockSize);
    FieldWriter writer(out, layout.delimiter, quoteAll);
    if (reader.hadByteOrderMark())
        out.append("\xEF\xBB\xBF");
    out.append(reader.titleLines());
    out.append(header.raw);
    writer.delimiter();
    writer.field("classe");
    writer.delimiter();
    writer.field("aviso");
    if (layout.grupamento) {
        writer.delimiter();
        writer.field("grupamento");
    }
    if (layout.usedColumns) {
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
        threads = std::clamp(availableCpus(), 1u, 8u);
    if (!options.lineFastPath)
        summary = rows.run(reader, out, converted);
    else
        summary = classifyInBlocks(
            reader, in, sink, out, rows, options.blockSize, converted ? 1 : threads, converted);
    out.flush();
    summary.delimiter = layout.delimiter;
    return summary;
}

} // namespace

HeaderSearch headerSearch(const ClassifyOptions& options)
{
    HeaderSearch search;
    search.delimiter = options.delimiter;
    search.line = options.headerLine;
    if (!columnChosenByNumber(options.columns)) {
        const ColumnChoice& named = options.columns;
        search.names = [named](const TableRecord& record) { return sampleNamesIn(record, named); };
        search.wanted = sampleNamesWanted(options.columns);
    }
    return search;
}

ClassifySummary classifyTable(ByteSource& in, ByteSink& sink, const ClassifyOptions& options,
    const ConvertedCallback& converted)
{
    const auto classifyUtf8 = [&](ByteSource& source, ByteSink& out) {
        // With the block pipeline this reader reads only the header, and what it reads ahead is
        // copied into the pipeline's first block: a small buffer spares that copy.
        TableReader reader(source, options.lineFastPath ? std::size_t(1) << 12 : options.blockSize);
        TableRecord header;
        reader.readHeader(header, headerSearch(options));
        return classifyRows(reader, header, source, out, options, converted);
    };
    const auto classifyWindows1252 = [&](ByteSource& source) {
        IconvSource decoded(source, "WINDOWS-1252", "UTF-8");
        IconvSink encoded(sink, "UTF-8", "WINDOWS-1252");
        ClassifySummary summary = classifyUtf8(decoded, encoded);
        encoded.finish();
        summary.windows1252 = true;
        return summary;
    };
    // Spreadsheets in Portuguese save "CSV" in Windows-1252; read as UTF-8 its accents would
    // match no name and come out as bytes valid in neither encoding. The first 256 KiB
    // decide, whatever the buffer sizes. UTF-16 and UTF-32 are refused as they stand, before
    // any conversion could hide them.
    constexpr std::size_t guessed = std::size_t(1) << 18;
    // A regular file is looked at with pread and then read from where it stands, rather
    // than through a buffer of its first bytes. With the encoding given, only the first
    // bytes matter, for UTF-16 and UTF-32.
    if (const std::optional<FilePlace> place = in.filePlace()) {
        const bool guess = options.encoding == TableEncoding::Auto;
        const bool utf8 = fileStartIsUtf8(*place, guess ? guessed : 4);
        if (guess ? utf8 : options.encoding == TableEncoding::Utf8)
            return classifyUtf8(in, sink);
        return classifyWindows1252(in);
    }
    PeekedSource peeked(in, guessed);
    tablesyntax::refuseUtf16And32(peeked.peeked().data(), peeked.peeked().size());
    if (options.encoding == TableEncoding::Utf8)
        return classifyUtf8(peeked, sink);
    if (options.encoding == TableEncoding::Windows1252)
        return classifyWindows1252(peeked);
    if (isValidUtf8(peeked.peeked(), peeked.complete()))
        return classifyUtf8(peeked, sink);
    return classifyWindows1252(peeked);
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
        + " classified, " + std::to_string(s.unmatched) + " unmatched, ";
    if (s.empty != 0)
        text += std::to_string(s.empty) + " empty, ";
    text += std::to_string(s.warnings) + " with warnings";
    std::string kinds;
    const auto kind = [&](std::string& list, std::uint64_t n, const char* what) {
        if (n == 0)
            return;
        list += list.empty() ? "" : ", ";
        list += std::to_string(n) + " " + what;
    };
    kind(kinds, s.sums, "sum not 100");
    kind(kinds, s.invalid, "invalid value");
    kind(kinds, s.longRows, "with more fields than the header");
    kind(kinds, s.range, "out of range");
    if (!kinds.empty())
        text += " (" + kinds + ")";
    if (s.decimalValues == 1)
        text += "; 1 value with decimals: --round classifies it";
    else if (s.decimalValues != 0)
        text += "; " + std::to_string(s.decimalValues)
            + " values with decimals: --round classifies them";
    std::string changed;
    kind(changed, s.rounded, "rounded to whole percentages");
    kind(changed, s.scaled, "scaled to 100");
    kind(changed, s.limitsConverted, "converted to other particle-size limits");
    if (!changed.empty())
        text += "; " + changed;
    if (s.windows1252)
        text += "; read and written as Windows-1252";
    return text;
}
