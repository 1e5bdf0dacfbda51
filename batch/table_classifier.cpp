#include "batch/table_classifier.h"

#include "classification/texture_rules.h"
#include "platform/str_to_int.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

class FieldWriter {
public:
    FieldWriter(BufferedWriter& out, char delim, std::string_view lineEnd, bool quoteAll)
        : m_out(out)
        , m_delim(delim)
        , m_lineEnd(lineEnd)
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
        for (std::size_t q; (q = text.find('"')) != std::string_view::npos;
             text.remove_prefix(q + 1)) {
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
constexpr std::array<Column, 3> columns { { { "sand", "areia" }, { "silt", "silte" },
    { "clay", "argila" } } };

} // namespace

namespace {

// Most values are one to three plain digits; everything else takes the full rules.
// `failing` takes the text when it does not convert.
inline bool convertFast(
    std::string_view text, bool round, std::int32_t& value, std::string_view& failing)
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

// Where the three columns are and how rows are written, fixed by the header.
struct Layout {
    std::array<std::size_t, 3> index;
    std::size_t headerFields;
    bool quoteAll;
    char delimiter;
    std::string_view lineEnd;
    bool round;
};

// The rows of a table after its header: read, converted, classified, written. Shared by
// the threads of a parallel run, so run() changes nothing in it.
class RowClassifier {
public:
    explicit RowClassifier(const Layout& layout)
        : m_layout(layout)
    {
        m_labelEnds[0] = rowEnd("", "");
        for (std::size_t i = 0; i < TextureLabels.size(); ++i)
            m_labelEnds[i + 1] = rowEnd(TextureLabels[i], "");
        m_sumEnd = rowEnd("", SumMessage);
    }

    ClassifySummary run(TableReader& reader, BufferedWriter& out,
        const std::function<void(const TSoilSample&)>& converted = {}) const;

private:
    // The end of a row after its own fields, rendered once per outcome: ";classe;aviso"
    // and the line end, in a block that is always copied whole.
    struct RowEnd {
        char text[64] = {};
        std::size_t size = 0;
    };
    RowEnd rowEnd(std::string_view classe, std::string_view aviso) const
    {
        StringSink text;
        {
            BufferedWriter w(text, 256);
            FieldWriter r(w, m_layout.delimiter, m_layout.lineEnd, m_layout.quoteAll);
            r.delimiter();
            r.field(classe);
            r.delimiter();
            r.field(aviso);
            r.lineEnd();
            w.flush();
        }
        RowEnd end;
        end.size = std::min(text.text.size(), sizeof end.text);
        text.text.copy(end.text, end.size);
        return end;
    }

    Layout m_layout;
    std::array<RowEnd, TextureLabels.size() + 1> m_labelEnds;
    RowEnd m_sumEnd;
};

// A source that gives `prefix` first, then the rest of another source.
class PrefixSource : public ByteSource {
public:
    PrefixSource(std::string_view prefix, ByteSource& rest)
        : m_prefix(prefix)
        , m_rest(rest)
    {
    }
    std::size_t read(char* buffer, std::size_t size) override
    {
        if (m_prefix.empty())
            return m_rest.read(buffer, size);
        const std::size_t n = m_prefix.copy(buffer, size);
        m_prefix.remove_prefix(n);
        return n;
    }

private:
    std::string_view m_prefix;
    ByteSource& m_rest;
};

// Threads that stay for the whole table and take one part each per block.
class PartPool {
public:
    explicit PartPool(unsigned threads)
    {
        for (unsigned i = 1; i < threads; ++i)
            m_threads.emplace_back([this, i] { serve(i); });
    }
    ~PartPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    // Runs job(0) .. job(count - 1), job(0) on the calling thread, and waits for all.
    void run(std::size_t count, const std::function<void(std::size_t)>& job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_job = &job;
            m_count = count;
            m_pending = count > 0 ? count - 1 : 0;
            ++m_generation;
        }
        m_wake.notify_all();
        if (count > 0)
            job(0);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_pending == 0; });
    }

private:
    void serve(std::size_t index)
    {
        std::uint64_t seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            if (index >= m_count)
                continue;
            const std::function<void(std::size_t)>* job = m_job;
            lock.unlock();
            (*job)(index);
            lock.lock();
            if (--m_pending == 0)
                m_done.notify_one();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(std::size_t)>* m_job = nullptr;
    std::size_t m_count = 0;
    std::size_t m_pending = 0;
    std::uint64_t m_generation = 0;
    bool m_stop = false;
};

// Without quotes every line feed ends a row, so a block of whole lines can be cut at line
// feeds into parts that threads classify at once; their outputs go out in order. At the
// first quote (a quoted field may hold line feeds) the rest of the table goes serially.
ClassifySummary classifyInParallel(TableReader& reader, ByteSource& in, BufferedWriter& out,
    const RowClassifier& rows, std::size_t blockSize, unsigned threads)
{
    const std::size_t target = std::max<std::size_t>(blockSize * 4, 64);
    // Not a vector: resizing one would clear each block just before it is read into.
    const std::size_t capacity = std::max(target, reader.pending().size());
    const std::unique_ptr<char[]> storage(new char[capacity]);
    char* const block = storage.get();
    std::size_t size = reader.pending().copy(block, capacity);
    bool eof = false;
    ClassifySummary total;
    auto add = [&](const ClassifySummary& s) {
        total.rows += s.rows;
        total.classified += s.classified;
        total.unmatched += s.unmatched;
        total.warnings += s.warnings;
    };
    // Per thread, kept from block to block so their memory is touched only once.
    struct Worker {
        SpanSource source;
        TableReader reader;
        StringSink sink;
        BufferedWriter out;
        ClassifySummary summary;
        Worker(std::size_t size, char delimiter)
            : reader(source, size, delimiter)
            , out(sink, 1 << 16)
        {
        }
    };
    PartPool pool(threads);
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.push_back(std::make_unique<Worker>(target / threads + 1024, reader.delimiter()));
    for (;;) {
        while (!eof && size < target) {
            const std::size_t n = in.read(block + size, target - size);
            size += n;
            eof = n == 0;
        }
        std::size_t cut = size;
        if (!eof) {
            const void* last = ::memrchr(block, '\n', size);
            cut = last ? std::size_t(static_cast<const char*>(last) - block) + 1 : 0;
        }
        if (cut == 0 || std::memchr(block, '"', cut))
            break; // a line longer than a block, or quotes: serially from here
        // Parts of about equal size, each ending after a line feed (or at the end).
        std::vector<std::string_view> parts;
        std::size_t begin = 0;
        for (unsigned t = 1; t <= threads && begin < cut; ++t) {
            std::size_t end = cut * t / threads;
            if (end < begin)
                end = begin;
            if (t < threads && end < cut) {
                const void* nl = std::memchr(block + end, '\n', cut - end);
                end = nl ? std::size_t(static_cast<const char*>(nl) - block) + 1 : cut;
            } else
                end = cut;
            parts.emplace_back(block + begin, end - begin);
            begin = end;
        }
        const std::function<void(std::size_t)> work = [&](std::size_t i) {
            Worker& w = *workers[i];
            w.source.reset(parts[i]);
            w.reader.restart();
            w.sink.text.clear();
            w.summary = rows.run(w.reader, w.out);
            w.out.flush();
        };
        pool.run(parts.size(), work);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            out.append(workers[i]->sink.text);
            add(workers[i]->summary);
        }
        std::memmove(block, block + cut, size - cut);
        size -= cut;
        if (eof && size == 0)
            return total;
    }
    PrefixSource rest({ block, size }, in);
    TableReader restReader(rest, blockSize, reader.delimiter());
    add(rows.run(restReader, out));
    return total;
}

ClassifySummary RowClassifier::run(TableReader& reader, BufferedWriter& out,
    const std::function<void(const TSoilSample&)>& converted) const
{
    const Layout& l = m_layout;
    FieldWriter writer(out, l.delimiter, l.lineEnd, l.quoteAll);
    TableRecord record;
    ClassifySummary summary;
    std::array<std::string, 3> scratches;
    while (reader.readRecord(record)) {
        ++summary.rows;
        out.appendPadded<TableRecord::readableAhead>(record.raw.data(), record.raw.size());
        const std::size_t n = record.fields.size();
        for (std::size_t k = n; k < l.headerFields; ++k) {
            writer.delimiter(); // a short row gets its missing fields, empty
            if (l.quoteAll)
                out.append("\"\"");
        }

        // Three scalars, not an array: the sample is read back at once, and an array
        // written in 32-bit parts and read as one 64-bit load stalls the pipeline.
        std::int32_t sand = 0, silt = 0, clay = 0;
        std::string_view failing;
        const auto text = [&](std::size_t c) {
            return l.index[c] < n ? record.value(l.index[c], scratches[c]) : std::string_view();
        };
        const bool ok = convertFast(text(0), l.round, sand, failing)
            && convertFast(text(1), l.round, silt, failing)
            && convertFast(text(2), l.round, clay, failing);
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
            const RowEnd& end = m_labelEnds[std::size_t(label)];
            out.appendPadded<sizeof end.text>(end.text, end.size);
            ++(label == 0 ? summary.unmatched : summary.classified);
        } else {
            out.appendPadded<sizeof m_sumEnd.text>(m_sumEnd.text, m_sumEnd.size);
            ++summary.warnings;
        }
        if (converted)
            converted(sample);
    }
    return summary;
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
                if (index[c] == std::string::npos
                    && (name == columns[c].english || name == columns[c].portuguese))
                    index[c] = i;
        }
    }
    std::string missing;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (index[c] == std::string::npos) {
            missing += missing.empty() ? "" : ", ";
            missing += std::string("\"") + columns[c].english + "\" (or \"" + columns[c].portuguese
                + "\")";
        }
    }
    if (!missing.empty())
        throw BatchError("no column " + missing + " in the header row");

    const Layout layout { index, headerFields, quoteAll, reader.delimiter(), reader.lineEnd(),
        options.round };
    BufferedWriter out(sink, options.blockSize);
    FieldWriter writer(out, layout.delimiter, layout.lineEnd, quoteAll);
    if (reader.hadByteOrderMark())
        out.append("\xEF\xBB\xBF");
    out.append(record.raw);
    writer.delimiter();
    writer.field("classe");
    writer.delimiter();
    writer.field("aviso");
    writer.lineEnd();

    const RowClassifier rows(layout);
    ClassifySummary summary;
    unsigned threads = options.threads;
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    if (converted || threads == 1)
        summary = rows.run(reader, out, converted);
    else
        summary = classifyInParallel(reader, in, out, rows, options.blockSize, threads);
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
