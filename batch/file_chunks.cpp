#include "batch/file_chunks.h"

#include "batch/spread_threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t none = ~std::uint64_t(0);

// Each thread takes the next chunk, reads it with pread, classifies it into one of its two
// output buffers and posts it. Whichever thread posts the chunk whose turn it is writes it
// and every later one already posted, so no thread waits for its turn: a thread waits only
// when both its buffers still hold output not written. No barrier between rounds, and the
// reading is shared out as well.
class FileChunks {
public:
    FileChunks(const FilePlace& place, std::uint64_t end, ByteSink& sink, const RowClassifier& rows,
        std::size_t chunkSize, unsigned threads)
        : m_place(place)
        , m_end(end)
        , m_sink(sink)
        , m_rows(rows)
        , m_chunkSize(chunkSize)
        , m_chunks((end - place.offset + chunkSize - 1) / chunkSize)
        , m_restart(place.offset)
    {
        makeWorkers(std::size_t(std::clamp<std::uint64_t>(m_chunks, 1, threads)));
        // Each thread holds at most two chunks not yet written, one per buffer.
        m_posted.resize(2 * m_workers.size());
        // A chunk gives at most two pieces. Reserved here: grown by a worker, the vector
        // would be the first thing that worker allocates, and setting up the allocator's
        // memory for a thread maps and unmaps while the others run.
        m_pieces.reserve(2 * m_posted.size());
    }

    ChunkedRows run()
    {
        {
            SpreadThreads threads;
            try {
                for (std::size_t t = 1; t < m_workers.size(); ++t) {
                    if (!threads.start([this, t] { startThenWork(*m_workers[t]); }))
                        break; // the threads there are take every chunk
                }
            } catch (...) {
                // The threads made so far wait to start: they start, find the table stopped
                // and end, and are joined before the error goes on.
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    stop(std::current_exception());
                }
                m_started.store(true, std::memory_order_release);
                throw;
            }
            m_started.store(true, std::memory_order_release);
            work(*m_workers[0]);
        }
        if (m_error)
            std::rethrow_exception(m_error);
        return { m_total, m_restart };
    }

private:
    // Past the data: the line feed runLines() wants after a last line without one, and
    // room for its fixed-size copies of a row's bytes.
    static constexpr std::size_t tail = 1 + TableRecord::readableAhead;
    // How far past its chunk a thread first reads to find the end of the chunk's last line,
    // and how far at most: a longer line goes to the general reader.
    static constexpr std::size_t lookahead = std::size_t(1) << 12;
    static constexpr std::size_t longestLine = std::size_t(1) << 20;

    struct alignas(128) Output {
        StringSink spill; // only for output wider than the buffer
        BufferedWriter out;
        std::uint64_t chunk = none; // classified into it and not yet written
        Output(char* buffer, std::size_t capacity)
            : out(spill, buffer, capacity)
        {
        }
    };
    // Kept for the whole table, so their memory is touched only once.
    struct alignas(128) Worker {
        char* data; // what it reads: its part of the memory, then the two outputs
        std::size_t capacity;
        std::unique_ptr<char[]> grown; // only for a line longer than the room holds
        std::unique_ptr<Output> outputs[2];
    };
    // All the threads' buffers in one allocation: freeing many large ones, each unmapped
    // on its own, took longer than a small table.
    static constexpr std::size_t page = 4096;
    struct PageAlignedDelete {
        void operator()(char* p) const { ::operator delete[](p, std::align_val_t(page)); }
    };
    static std::size_t pages(std::size_t size) { return (size + page - 1) / page * page; }

    void makeWorkers(std::size_t count)
    {
        const std::size_t input = m_chunkSize + 1 + lookahead;
        const std::size_t output = m_chunkSize * 4 + (std::size_t(1) << 16);
        const std::size_t inputRoom = pages(input + tail), outputRoom = pages(output);
        const std::size_t room = inputRoom + 2 * outputRoom;
        m_memory.reset(static_cast<char*>(::operator new[](count* room, std::align_val_t(page))));
        for (std::size_t t = 0; t < count; ++t) {
            auto w = std::make_unique<Worker>();
            w->data = m_memory.get() + t * room;
            w->capacity = input;
            for (std::size_t i = 0; i < 2; ++i)
                w->outputs[i]
                    = std::make_unique<Output>(w->data + inputRoom + i * outputRoom, output);
            m_workers.push_back(std::move(w));
        }
    }

    struct Posted {
        bool ready = false;
        bool failed = false; // a quote, or a line too long: the general reader from `begin`
        bool empty = false; // no line starts in the chunk
        Output* output = nullptr;
        ClassifySummary summary;
        std::uint64_t begin = 0; // the lines classified, as file offsets
        std::uint64_t end = 0;
    };

    // A thread touches its buffers only once all are made: making one maps its stack, which
    // would hold up the page faults of the others.
    void startThenWork(Worker& w)
    {
        while (!m_started.load(std::memory_order_acquire))
            std::this_thread::yield();
        work(w);
    }

    void work(Worker& w)
    {
        try {
            for (int which = 0;; which ^= 1) {
                Output& o = *w.outputs[which];
                if (!waitUntilWritten(o))
                    return;
                const std::uint64_t k = m_next.fetch_add(1, std::memory_order_relaxed);
                if (k >= m_chunks || k > m_firstFailure.load(std::memory_order_relaxed))
                    return;
                Posted p = classify(w, o, k);
                if (p.failed)
                    lowerFirstFailure(k);
                post(k, p);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            stop(std::current_exception());
        }
    }

    bool waitUntilWritten(const Output& o)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_written.wait(lock, [&] { return m_stopped || o.chunk == none; });
        return !m_stopped;
    }

    void lowerFirstFailure(std::uint64_t k)
    {
        std::uint64_t seen = m_firstFailure.load(std::memory_order_relaxed);
        while (k < seen && !m_firstFailure.compare_exchange_weak(seen, k))
            ;
    }

    // Bytes [have, want) of the file from `from` on into w.data, which grows as needed.
    std::size_t load(Worker& w, std::uint64_t from, std::size_t have, std::size_t want)
    {
        if (w.capacity < want) {
            // Not cleared: every byte is read into before it is looked at.
            std::unique_ptr<char[]> grown(new char[want + tail]);
            std::memcpy(grown.get(), w.data, have);
            w.grown = std::move(grown);
            w.data = w.grown.get();
            w.capacity = want;
        }
        return have + readAt(m_place.fd, from + have, w.data + have, want - have, *m_place.name);
    }

    // Chunk k holds the lines that start within it, each whole.
    Posted classify(Worker& w, Output& o, std::uint64_t k)
    {
        Posted p;
        p.ready = true;
        p.output = &o;
        const std::uint64_t start = m_place.offset + k * m_chunkSize;
        const std::uint64_t stop = std::min(start + m_chunkSize, m_end);
        // From the byte before the chunk on, to know whether a line starts at its start.
        const std::uint64_t from = k == 0 ? start : start - 1;
        const std::size_t span = std::size_t(stop - from);
        std::size_t want = span + lookahead;
        std::size_t size = load(w, from, 0, want);
        const char* data = w.data;
        std::size_t first = 0;
        if (k > 0) {
            const void* lf = std::memchr(data, '\n', std::min(size, span - 1));
            if (!lf) {
                p.empty = true;
                return p;
            }
            first = std::size_t(static_cast<const char*>(lf) - data) + 1;
        }
        // The last line that starts before `stop` ends at the first line feed from stop - 1
        // on, or at the end of the file.
        std::size_t searchFrom = span - 1;
        std::size_t cut = 0;
        for (;;) {
            if (searchFrom < size) {
                if (const void* lf = std::memchr(data + searchFrom, '\n', size - searchFrom)) {
                    cut = std::size_t(static_cast<const char*>(lf) - data) + 1;
                    break;
                }
            }
            if (size < want) {
                cut = size;
                break;
            }
            if (want - span >= longestLine) {
                p.failed = true;
                p.begin = from + first;
                return p;
            }
            searchFrom = std::max(searchFrom, size);
            want = span + 2 * (want - span);
            size = load(w, from, size, want);
            data = w.data;
        }
        w.data[size] = '\n';
        std::memset(w.data + size + 1, 0, TableRecord::readableAhead);
        p.begin = from + first;
        p.end = from + cut;
        if (first >= cut) {
            p.empty = true;
            return p;
        }
        if (std::memchr(data + first, '"', cut - first)) {
            p.failed = true;
            return p;
        }
        o.spill.text.clear();
        p.summary = m_rows.runLines({ data + first, cut - first }, o.out);
        return p;
    }

    void post(std::uint64_t k, const Posted& p)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        p.output->chunk = k;
        m_posted[k % m_posted.size()] = p;
        if (k != m_turn || m_writing || m_stopped)
            return;
        m_writing = true;
        while (!m_stopped && m_turn < m_chunks) {
            const Posted& head = m_posted[m_turn % m_posted.size()];
            if (!head.ready)
                break;
            if (head.failed) {
                m_restart = head.begin;
                m_stopped = true;
                break;
            }
            // Every chunk ready from the turn on goes out in one call, unlocked.
            m_pieces.clear();
            ClassifySummary summary;
            std::uint64_t restart = m_restart;
            std::uint64_t n = 0;
            for (; m_turn + n < m_chunks && n < m_posted.size(); ++n) {
                const Posted& q = m_posted[(m_turn + n) % m_posted.size()];
                if (!q.ready || q.failed)
                    break;
                if (q.empty)
                    continue;
                if (!q.output->spill.text.empty())
                    m_pieces.push_back(q.output->spill.text);
                m_pieces.push_back(q.output->out.buffered());
                summary += q.summary;
                restart = q.end;
            }
            lock.unlock();
            try {
                m_sink.writePieces(m_pieces.data(), m_pieces.size());
            } catch (...) {
                lock.lock();
                m_writing = false;
                stop(std::current_exception());
                return;
            }
            lock.lock();
            for (std::uint64_t j = 0; j < n; ++j) {
                Posted& q = m_posted[(m_turn + j) % m_posted.size()];
                q.output->out.discard();
                q.output->chunk = none;
                q.ready = false;
            }
            m_turn += n;
            m_total += summary;
            m_restart = restart;
            m_written.notify_all();
        }
        m_writing = false;
        if (m_stopped)
            m_written.notify_all();
    }

    // With m_mutex held.
    void stop(std::exception_ptr error)
    {
        if (!m_error)
            m_error = error;
        m_stopped = true;
        m_written.notify_all();
    }

    const FilePlace m_place;
    const std::uint64_t m_end;
    ByteSink& m_sink;
    const RowClassifier& m_rows;
    const std::size_t m_chunkSize;
    const std::uint64_t m_chunks;
    std::unique_ptr<char[], PageAlignedDelete> m_memory;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<bool> m_started { false };
    std::atomic<std::uint64_t> m_next { 0 };
    std::atomic<std::uint64_t> m_firstFailure { none };

    std::mutex m_mutex; // guards all below
    std::condition_variable m_written;
    std::vector<Posted> m_posted; // chunk k in k % size
    std::uint64_t m_turn = 0; // the next chunk to write
    bool m_writing = false;
    bool m_stopped = false;
    std::exception_ptr m_error;
    std::vector<std::string_view> m_pieces;
    ClassifySummary m_total;
    std::uint64_t m_restart;
};

} // namespace

ChunkedRows classifyFileInChunks(const FilePlace& place, std::uint64_t end, ByteSink& sink,
    const RowClassifier& rows, std::size_t chunkSize, unsigned threads)
{
    if (end <= place.offset)
        return { {}, place.offset };
    FileChunks chunks(place, end, sink, rows, std::max<std::size_t>(chunkSize, 64), threads);
    return chunks.run();
}
