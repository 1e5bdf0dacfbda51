#include "batch/table_classifier.h"

#include "classification/texture_rules.h"
#include "platform/str_to_int.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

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

// Labels already looked up for samples with sum 100, by Sand * 101 + Clay: 1 + the label
// index, 0 while unknown. One per thread and read inline, where textureLabelIndex (whose
// own table is shared) costs a call and its range checks on every row.
struct LabelMemo {
    std::array<std::uint8_t, 101 * 101> entry {};
    int label(const TSoilSample& sample) // sample.sum() == 100
    {
        if (std::uint32_t(sample.Sand) > 100 || std::uint32_t(sample.Clay) > 100)
            return textureLabelIndex(sample);
        std::uint8_t& known = entry[std::size_t(sample.Sand * 101 + sample.Clay)];
        if (known == 0)
            known = std::uint8_t(textureLabelIndex(sample) + 1);
        return known - 1;
    }
};

// Where the three columns are and how rows are written, fixed by the header.
struct Layout {
    std::array<std::size_t, 3> index;
    std::size_t headerFields;
    bool quoteAll;
    char delimiter;
    std::string_view lineEnd;
    bool round;
};

using ConvertedCallback = std::function<void(const TSoilSample&)>;

// The rows of a table after its header: read, converted, classified, written. Shared by
// the threads of a parallel run, so run() and runLines() change nothing in it.
class RowClassifier {
public:
    explicit RowClassifier(const Layout& layout)
        : m_layout(layout)
        , m_columnOf(layout.headerFields, -1)
    {
        m_labelEnds[0] = rowEnd("", "");
        for (std::size_t i = 0; i < TextureLabels.size(); ++i)
            m_labelEnds[i + 1] = rowEnd(TextureLabels[i], "");
        m_sumEnd = rowEnd("", SumMessage);
        for (std::size_t c = 0; c < 3; ++c)
            m_columnOf[layout.index[c]] = std::int8_t(c);
    }

    // Every record the reader gives, through the general path.
    ClassifySummary run(
        TableReader& reader, BufferedWriter& out, const ConvertedCallback& converted = {}) const;

    // Whole lines without any quote. `lines` ends with a line feed or at the end of the
    // input; in the latter case the byte after it must be a readable line feed.
    ClassifySummary runLines(std::string_view lines, BufferedWriter& out, LabelMemo& memo,
        const ConvertedCallback& converted = {}) const;

private:
    struct Scratch {
        explicit Scratch(LabelMemo& memo)
            : memo(memo)
        {
        }
        TableRecord record;
        std::array<std::string, 3> values;
        LabelMemo& memo;
    };
    void classifyRecord(const TableRecord& record, BufferedWriter& out, ClassifySummary& summary,
        Scratch& scratch, const ConvertedCallback& converted) const;
    struct RowEnd;
    // The end of the row for its outcome, counted in `summary`.
    const RowEnd& outcome(
        const TSoilSample& sample, ClassifySummary& summary, LabelMemo& memo) const
    {
        if (sample.sum() == 100) {
            const int label = memo.label(sample);
            ++(label == 0 ? summary.unmatched : summary.classified);
            return m_labelEnds[std::size_t(label)];
        }
        ++summary.warnings;
        return m_sumEnd;
    }
    void writeOutcome(const TSoilSample& sample, BufferedWriter& out, ClassifySummary& summary,
        LabelMemo& memo, const ConvertedCallback& converted) const
    {
        const RowEnd& end = outcome(sample, summary, memo);
        out.appendPadded<sizeof end.text>(end.text, end.size);
        if (converted)
            converted(sample);
    }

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
    // Per header field: 0, 1, 2 for sand, silt, clay, -1 for a column passed through.
    std::vector<std::int8_t> m_columnOf;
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

// Threads that stay for the whole table and take one part each per block, while the
// calling thread reads the next block and writes the previous one's output.
class PartPool {
public:
    explicit PartPool(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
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
    // Starts job(0) .. job(count - 1), one per thread; `job` must live until wait().
    void start(std::size_t count, const std::function<void(std::size_t)>& job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_job = &job;
            m_count = count;
            m_pending = count;
            ++m_generation;
        }
        m_wake.notify_all();
    }
    void wait()
    {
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
// With threads, two blocks take turns: one is classified while the next is read and the
// previous output written. With one thread each block is classified in place, and only
// then does `converted` see the rows.
ClassifySummary classifyInBlocks(TableReader& reader, ByteSource& in, BufferedWriter& out,
    const RowClassifier& rows, std::size_t blockSize, unsigned threads,
    const ConvertedCallback& converted)
{
    const std::size_t target = std::max<std::size_t>(blockSize * 4, 64);
    const std::size_t capacity = std::max(target, reader.pending().size());
    // Past the data: the line feed runLines() wants after a last line without one, and
    // room for the fixed-size copies of a row's bytes. Zeroed, so never read uninitialised.
    constexpr std::size_t tail = 1 + TableRecord::readableAhead;
    struct Block {
        // Not a vector: resizing one would clear each block just before it is read into.
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t cut = 0; // the end of its last whole line, or of the input
    };
    Block blocks[2];
    blocks[0].data.reset(new char[capacity + tail]());
    blocks[0].size = reader.pending().copy(blocks[0].data.get(), capacity);
    bool eof = false;
    const auto fill = [&](Block& b) {
        while (!eof && b.size < target) {
            const std::size_t n = in.read(b.data.get() + b.size, target - b.size);
            b.size += n;
            eof = n == 0;
        }
        b.data[b.size] = '\n';
        b.cut = b.size;
        if (!eof) {
            const void* last = ::memrchr(b.data.get(), '\n', b.size);
            b.cut = last ? std::size_t(static_cast<const char*>(last) - b.data.get()) + 1 : 0;
        }
    };
    // False for a line longer than a block, or quotes: serially from there.
    const auto byLines
        = [](const Block& b) { return b.cut > 0 && !std::memchr(b.data.get(), '"', b.cut); };
    // The bytes after the cut, an incomplete line, start the next block.
    const auto carry = [](Block& from, Block& to) {
        std::memmove(to.data.get(), from.data.get() + from.cut, from.size - from.cut);
        to.size = from.size - from.cut;
        if (&to != &from)
            from.size = 0;
    };
    ClassifySummary total;
    const auto add = [&](const ClassifySummary& s) {
        total.rows += s.rows;
        total.classified += s.classified;
        total.unmatched += s.unmatched;
        total.warnings += s.warnings;
    };
    const auto serially = [&](const Block& b) {
        PrefixSource rest({ b.data.get(), b.size }, in);
        TableReader restReader(rest, blockSize, reader.delimiter());
        add(rows.run(restReader, out, converted));
        return total;
    };

    fill(blocks[0]);
    // A small table is not worth starting threads for.
    if (eof && blocks[0].size < (std::size_t(1) << 16))
        threads = 1;
    if (threads == 1) {
        LabelMemo memo;
        Block& b = blocks[0];
        for (;;) {
            if (!byLines(b))
                return serially(b);
            add(rows.runLines({ b.data.get(), b.cut }, out, memo, converted));
            carry(b, b);
            if (eof && b.size == 0)
                return total;
            fill(b);
        }
    }

    // Per thread and per block of the pair, kept from block to block so their memory is
    // touched only once. A part's output normally fits the writer's buffer and goes out
    // from there; only an unusually wide part spills into the sink.
    struct Worker {
        StringSink sink;
        BufferedWriter out;
        ClassifySummary summary;
        LabelMemo memo;
        explicit Worker(std::size_t capacity)
            : out(sink, capacity)
        {
        }
    };
    const std::size_t partOutput = (target / threads) * 4 + (1 << 16);
    std::vector<std::unique_ptr<Worker>> workers[2];
    std::vector<std::string_view> parts[2];
    std::function<void(std::size_t)> jobs[2];
    for (int set = 0; set < 2; ++set) {
        for (unsigned t = 0; t < threads; ++t)
            workers[set].push_back(std::make_unique<Worker>(partOutput));
        jobs[set] = [&, set](std::size_t i) {
            Worker& w = *workers[set][i];
            w.sink.text.clear();
            w.summary = rows.runLines(parts[set][i], w.out, w.memo);
        };
    }
    blocks[1].data.reset(new char[capacity + tail]());
    PartPool pool(threads);
    // Parts of about equal size, each ending after a line feed (or at the end).
    const auto launch = [&](const Block& b, int set) {
        const char* const data = b.data.get();
        const std::size_t cut = b.cut;
        parts[set].clear();
        std::size_t begin = 0;
        for (unsigned t = 1; t <= threads && begin < cut; ++t) {
            std::size_t end = cut * t / threads;
            if (end < begin)
                end = begin;
            if (t < threads && end < cut) {
                const void* nl = std::memchr(data + end, '\n', cut - end);
                end = nl ? std::size_t(static_cast<const char*>(nl) - data) + 1 : cut;
            } else
                end = cut;
            parts[set].emplace_back(data + begin, end - begin);
            begin = end;
        }
        pool.start(parts[set].size(), jobs[set]);
    };
    const auto collect = [&](int set) {
        for (std::size_t i = 0; i < parts[set].size(); ++i) {
            Worker& w = *workers[set][i];
            out.append(w.sink.text);
            out.append(w.out.buffered());
            w.out.discard();
            add(w.summary);
        }
    };

    int set = 0;
    if (!byLines(blocks[0]))
        return serially(blocks[0]);
    launch(blocks[0], set);
    for (;;) {
        Block& current = blocks[set];
        Block& next = blocks[set ^ 1];
        carry(current, next);
        const bool more = !(eof && next.size == 0);
        if (more)
            fill(next);
        pool.wait();
        const bool parallel = more && byLines(next);
        if (parallel)
            launch(next, set ^ 1);
        collect(set);
        if (!more)
            return total;
        if (!parallel)
            return serially(next);
        set ^= 1;
    }
}

void RowClassifier::classifyRecord(const TableRecord& record, BufferedWriter& out,
    ClassifySummary& summary, Scratch& scratch, const ConvertedCallback& converted) const
{
    const Layout& l = m_layout;
    ++summary.rows;
    out.appendPadded<TableRecord::readableAhead>(record.raw.data(), record.raw.size());
    const std::size_t n = record.fields.size();
    FieldWriter writer(out, l.delimiter, l.lineEnd, l.quoteAll);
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
        return l.index[c] < n ? record.value(l.index[c], scratch.values[c]) : std::string_view();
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
        return;
    }
    writeOutcome(TSoilSample { sand, silt, clay }, out, summary, scratch.memo, converted);
}

ClassifySummary RowClassifier::run(
    TableReader& reader, BufferedWriter& out, const ConvertedCallback& converted) const
{
    LabelMemo memo;
    Scratch scratch(memo);
    ClassifySummary summary;
    while (reader.readRecord(scratch.record))
        classifyRecord(scratch.record, out, summary, scratch, converted);
    return summary;
}

// One to three digits at q, then `stop` (for the last field also a CR and the line feed).
// True moves q past the stop and sets value.
template <bool lastField> inline bool shortNumber(const char*& q, char stop, std::int32_t& value)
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
    if (lastField && *r == '\r')
        ++r;
    if (*r != stop)
        return false;
    value = std::int32_t(v);
    q = r + 1;
    return true;
}

// Nearly every row of a real table is whole numbers of one to three digits in exactly the
// header's fields. Such a row is read straight from the bytes: its three values parsed in
// place, its own bytes copied through, then the row end of its outcome. Any other line
// (another syntax, short or long rows, a value of four or more characters) is split into
// a record and takes the general path, so both give the same bytes by construction.
ClassifySummary RowClassifier::runLines(std::string_view lines, BufferedWriter& out,
    LabelMemo& memo, const ConvertedCallback& converted) const
{
    const char delim = m_layout.delimiter;
    const std::size_t fieldCount = m_layout.headerFields;
    const std::int8_t* const columnOf = m_columnOf.data();
    // The usual header, just the three columns in this order.
    const bool plain = fieldCount == 3 && columnOf[0] == 0 && columnOf[1] == 1;
    Scratch scratch(memo);
    ClassifySummary summary;
    const char* p = lines.data();
    const char* const end = p + lines.size();
    while (p < end) {
        std::int32_t sand = 0, silt = 0, clay = 0;
        const char* q = p;
        bool fast;
        if (plain) {
            fast = shortNumber<false>(q, delim, sand) && shortNumber<false>(q, delim, silt)
                && shortNumber<true>(q, '\n', clay);
        } else {
            std::int32_t value[3] = { 0, 0, 0 };
            fast = true;
            for (std::size_t f = 0; f < fieldCount && fast; ++f) {
                const int column = columnOf[f];
                if (f + 1 == fieldCount) {
                    if (column >= 0)
                        fast = shortNumber<true>(q, '\n', value[column]);
                    else // up to the line feed, the sentinel at the latest
                        q = static_cast<const char*>(std::memchr(q, '\n', std::size_t(end - q) + 1))
                            + 1;
                } else if (column >= 0) {
                    fast = shortNumber<false>(q, delim, value[column]);
                } else {
                    while (*q != delim && *q != '\n')
                        ++q;
                    fast = *q++ == delim;
                }
            }
            sand = value[0];
            silt = value[1];
            clay = value[2];
        }
        if (fast) {
            // q is one past the line feed (or the sentinel after the last line).
            const char* rawEnd = q - 1;
            rawEnd -= rawEnd > p && rawEnd[-1] == '\r';
            ++summary.rows;
            const std::size_t rawSize = std::size_t(rawEnd - p);
            const TSoilSample sample { sand, silt, clay };
            const RowEnd& rowEnd = outcome(sample, summary, memo);
            // The row's bytes and its end in one go: two fixed-size copies.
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
                converted(sample);
            p = q;
            continue;
        }
        // The general path, on this line cut into fields (no quotes: every delimiter
        // separates two fields).
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char* rawEnd = lineEnd - (lineEnd > p && lineEnd[-1] == '\r');
        TableRecord& record = scratch.record;
        record.raw = std::string_view(p, std::size_t(rawEnd - p));
        record.fields.clear();
        std::size_t begin = 0;
        for (std::size_t i = 0; i < record.raw.size(); ++i) {
            if (record.raw[i] == delim) {
                record.fields.push_back({ begin, i, false });
                begin = i + 1;
            }
        }
        record.fields.push_back({ begin, record.raw.size(), false });
        classifyRecord(record, out, summary, scratch, converted);
        p = lineEnd + 1;
    }
    return summary;
}

// The CPUs this process may run on (taskset, cgroups), not all the machine has.
unsigned availableCpus()
{
#if defined(__linux__)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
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
        threads = std::clamp(availableCpus(), 1u, 4u);
    if (!options.lineFastPath)
        summary = rows.run(reader, out, converted);
    else
        summary = classifyInBlocks(
            reader, in, out, rows, options.blockSize, converted ? 1 : threads, converted);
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
