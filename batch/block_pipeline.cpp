#include "batch/block_pipeline.h"

#include "batch/file_chunks.h"
#include "batch/spread_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A table smaller than a quarter block (64 KiB by default) is not worth starting threads for.
constexpr std::size_t smallTable(std::size_t blockSize) { return blockSize / 4; }

// Threads that stay for the whole table and take one part each per block, while the
// calling thread reads the next block and writes the previous one's output.
class PartPool {
public:
    explicit PartPool(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i) {
            if (!m_threads.start([this, i] { serve(i); }))
                throw BatchError("cannot start a thread");
        }
    }
    ~PartPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_threads.joinAll();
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

    SpreadThreads m_threads;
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
// first quote (a quoted field may hold line breaks) the rest of the table goes serially.
// With threads, two blocks take turns: one is classified while the next is read and the
// previous output written. With one thread each block is classified in place, and only
// then does `converted` see the rows.
class BlockPipeline {
public:
    BlockPipeline(TableReader& header, ByteSource& in, ByteSink& sink, BufferedWriter& out,
        const RowClassifier& rows, std::size_t blockSize, const ConvertedCallback& converted)
        : m_header(header)
        , m_in(in)
        , m_sink(sink)
        , m_out(out)
        , m_rows(rows)
        , m_blockSize(blockSize)
        , m_target(std::max<std::size_t>(blockSize, 64))
        , m_capacity(std::max(m_target, header.pending().size()))
        , m_converted(converted)
    {
        m_blocks[0].data = newBlock(m_capacity);
        m_blocks[0].size = header.pending().copy(m_blocks[0].data.get(), m_capacity);
    }

    ClassifySummary run(unsigned threads)
    {
        fill(m_blocks[0]);
        if (threads == 1 || (m_eof && m_blocks[0].size < smallTable(m_blockSize)))
            return oneThread();
        return manyThreads(threads);
    }

private:
    // Past the data: the line feed runLines() wants after a last line without one, and
    // room for the fixed-size copies of a row's bytes. Zeroed, so never read uninitialised.
    static constexpr std::size_t tail = 1 + TableRecord::readableAhead;
    struct Block {
        // Not a vector: resizing one would clear each block just before it is read into.
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t cut = 0; // the end of its last whole line, or of the input
    };
    // Per thread and per block of the pair, kept from block to block so their memory is
    // touched only once. A part's output normally fits the writer's buffer and goes out
    // from there; only an unusually wide part spills into its string. Aligned, so that no
    // two threads write to one cache line.
    struct alignas(128) Worker {
        StringSink spill;
        BufferedWriter out;
        ClassifySummary summary;
        explicit Worker(std::size_t capacity)
            : out(spill, capacity)
        {
        }
    };

    // Not cleared: every byte before the tail is read into before it is looked at, and
    // touching a block only to clear it would cost a page fault per 4 KiB twice over.
    static std::unique_ptr<char[]> newBlock(std::size_t capacity)
    {
        std::unique_ptr<char[]> data(new char[capacity + tail]);
        std::memset(data.get() + capacity, 0, tail);
        return data;
    }

    void fill(Block& b)
    {
        while (!m_eof && b.size < m_target) {
            const std::size_t n = m_in.read(b.data.get() + b.size, m_target - b.size);
            b.size += n;
            m_eof = n == 0;
        }
        b.data[b.size] = '\n';
        // The fixed-size reads past a last line see known bytes.
        std::memset(b.data.get() + b.size + 1, 0, TableRecord::readableAhead);
        b.cut = tablesyntax::wholeLinesEnd(b.data.get(), b.size, m_eof);
    }
    // False for a line longer than a block, or quotes: serially from there.
    static bool wholeLinesOnly(const Block& b)
    {
        return b.cut > 0 && !std::memchr(b.data.get(), '"', b.cut);
    }
    // The bytes after the cut, an incomplete line, start the next block.
    static void carry(Block& from, Block& to)
    {
        std::memmove(to.data.get(), from.data.get() + from.cut, from.size - from.cut);
        to.size = from.size - from.cut;
        if (&to != &from)
            from.size = 0;
    }
    bool finished(const Block& b) const { return m_eof && b.size == 0; }

    // The general reader from this block on; every row so far was one line.
    ClassifySummary serially(const Block& b)
    {
        PrefixSource rest({ b.data.get(), b.size }, m_in);
        TableReader reader(
            rest, m_blockSize, m_header.delimiter(), m_header.nextLine() + m_total.rows);
        m_total += m_rows.run(reader, m_out, m_converted);
        return m_total;
    }

    ClassifySummary oneThread()
    {
        Block& b = m_blocks[0];
        for (;;) {
            if (!wholeLinesOnly(b))
                return serially(b);
            m_total += m_rows.runLines({ b.data.get(), b.cut }, m_out, m_converted);
            carry(b, b);
            if (finished(b))
                return m_total;
            fill(b);
        }
    }

    ClassifySummary manyThreads(unsigned threads)
    {
        m_threads = threads;
        if (!wholeLinesOnly(m_blocks[0]))
            return serially(m_blocks[0]);
        const std::size_t partOutput = (m_target / threads) * 4 + (1 << 16);
        for (int set = 0; set < 2; ++set) {
            for (unsigned t = 0; t < threads; ++t)
                m_workers[set].push_back(std::make_unique<Worker>(partOutput));
            m_jobs[set] = [this, set](std::size_t i) {
                Worker& w = *m_workers[set][i];
                w.spill.text.clear();
                w.summary = m_rows.runLines(m_parts[set][i], w.out);
            };
        }
        m_blocks[1].data = newBlock(m_capacity);
        // The calling thread takes the last part of each block once it has read the next.
        PartPool pool(threads - 1);
        int set = 0;
        launch(pool, m_blocks[0], set);
        for (;;) {
            Block& current = m_blocks[set];
            Block& next = m_blocks[set ^ 1];
            carry(current, next);
            const bool more = !finished(next);
            if (more)
                fill(next);
            if (!m_parts[set].empty())
                m_jobs[set](m_parts[set].size() - 1);
            pool.wait();
            const bool parallel = more && wholeLinesOnly(next);
            if (parallel)
                launch(pool, next, set ^ 1);
            collect(set);
            if (!more)
                return m_total;
            if (!parallel)
                return serially(next);
            set ^= 1;
        }
    }

    // Parts of about equal size, each ending after a line feed (or at the end).
    void launch(PartPool& pool, const Block& b, int set)
    {
        const char* const data = b.data.get();
        const std::size_t cut = b.cut;
        std::vector<std::string_view>& parts = m_parts[set];
        parts.clear();
        std::size_t begin = 0;
        for (unsigned t = 1; t <= m_threads && begin < cut; ++t) {
            std::size_t end = std::max(cut * t / m_threads, begin);
            if (t < m_threads && end < cut) {
                const void* nl = std::memchr(data + end, '\n', cut - end);
                end = nl ? std::size_t(static_cast<const char*>(nl) - data) + 1 : cut;
            } else
                end = cut;
            parts.emplace_back(data + begin, end - begin);
            begin = end;
        }
        pool.start(parts.size() - (parts.empty() ? 0 : 1), m_jobs[set]);
    }

    // The parts' output goes to the sink as the workers wrote it, without another copy.
    void collect(int set)
    {
        m_out.flush();
        m_pieces.clear();
        for (std::size_t i = 0; i < m_parts[set].size(); ++i) {
            Worker& w = *m_workers[set][i];
            if (!w.spill.text.empty())
                m_pieces.push_back(w.spill.text);
            m_pieces.push_back(w.out.buffered());
            m_total += w.summary;
        }
        m_sink.writePieces(m_pieces.data(), m_pieces.size());
        for (std::size_t i = 0; i < m_parts[set].size(); ++i)
            m_workers[set][i]->out.discard();
    }

    TableReader& m_header;
    ByteSource& m_in;
    ByteSink& m_sink;
    BufferedWriter& m_out;
    const RowClassifier& m_rows;
    const std::size_t m_blockSize;
    const std::size_t m_target;
    const std::size_t m_capacity;
    const ConvertedCallback& m_converted;
    bool m_eof = false;
    unsigned m_threads = 1;
    Block m_blocks[2];
    std::vector<std::unique_ptr<Worker>> m_workers[2];
    std::vector<std::string_view> m_parts[2];
    std::function<void(std::size_t)> m_jobs[2];
    std::vector<std::string_view> m_pieces;
    ClassifySummary m_total;
};

} // namespace

ClassifySummary classifyInBlocks(TableReader& header, ByteSource& in, ByteSink& sink,
    BufferedWriter& out, const RowClassifier& rows, std::size_t blockSize, unsigned threads,
    const ConvertedCallback& converted)
{
    // A regular file is read by every thread at once, each its own chunks: neither the
    // reading nor a round of blocks waits on one thread.
    std::optional<FilePlace> place;
    struct stat info;
    if (threads > 1 && !converted && (place = in.filePlace())
        && place->offset >= header.pending().size() && ::fstat(place->fd, &info) == 0) {
        place->offset -= header.pending().size();
        const std::uint64_t end = std::uint64_t(info.st_size);
        if (end >= place->offset + smallTable(blockSize)) {
            out.flush();
            const ChunkedRows done
                = classifyFileInChunks(*place, end, sink, rows, blockSize / 8, threads);
            ClassifySummary total = done.summary;
            FileRangeSource rest({ place->fd, done.rest, place->name });
            // Usually nothing is left: the file ends where the chunks did.
            char probe;
            if (readAt(place->fd, done.rest, &probe, 1, *place->name) > 0) {
                TableReader reader(
                    rest, blockSize, header.delimiter(), header.nextLine() + total.rows);
                total += rows.run(reader, out, converted);
            }
            // The descriptor ends past the table, as if it had been read in order: a command
            // after this one on the same standard input does not see the table again.
            ::lseek(place->fd, off_t(rest.offset()), SEEK_SET);
            return total;
        }
    }
    BlockPipeline pipeline(header, in, sink, out, rows, blockSize, converted);
    return pipeline.run(threads);
}
