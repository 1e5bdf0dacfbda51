#include "batch/table_classifier.h"

#include "batch/block_pipeline.h"

#include <algorithm>

ClassifySummary classifyTable(ByteSource& in, ByteSink& sink, const ClassifyOptions& options,
    const ConvertedCallback& converted)
{
    TableReader reader(in, options.blockSize);
    TableRecord header;
    reader.readHeader(header);
    const std::array<std::size_t, 3> index = findSampleColumns(header);
    const bool quoteAll = std::all_of(header.fields.begin(), header.fields.end(),
        [](const TableField& f) { return f.quoted; });
    // A header alone on its line, without a line end, gets the usual one.
    const LineEnd lineEnd = lineEndOf(header.lineEnd, LineEnd::Lf);
    const RowLayout layout { index, header.fields.size(), quoteAll, reader.delimiter(), lineEnd,
        options.round };

    BufferedWriter out(sink, options.blockSize);
    FieldWriter writer(out, layout.delimiter, quoteAll);
    if (reader.hadByteOrderMark())
        out.append("\xEF\xBB\xBF");
    out.append(header.raw);
    writer.delimiter();
    writer.field("classe");
    writer.delimiter();
    writer.field("aviso");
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
