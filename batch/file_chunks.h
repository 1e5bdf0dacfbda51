#pragma once

// Plain C++. The rows of a table that is a regular file, classified by several threads
// that each read their own chunks of it, with the output in the order of the input.

#include "batch/byte_stream.h"
#include "batch/row_classifier.h"

#include <cstddef>
#include <cstdint>

struct ChunkedRows {
    ClassifySummary summary; // of the rows written
    std::uint64_t rest; // where the rows not written start, at the start of a line
};

// Classifies the whole lines of the file that start from `place` (the start of a line) up
// to `end`, in chunks of about `chunkSize` bytes, and writes them to `sink` in order. Stops before
// the first chunk that holds a quote (a quoted field may hold line breaks) or ends in a line too
// long to find its end: the caller reads the lines from `rest` on by the general reader.
// The file's own offset is left alone.
ChunkedRows classifyFileInChunks(const FilePlace& place, std::uint64_t end, ByteSink& sink,
    const RowClassifier& rows, std::size_t chunkSize, unsigned threads);
