#pragma once

// Plain C++. Classifying the rows of a table in large blocks, on several threads where the
// table allows it, with the output in the order of the input.

#include "batch/row_classifier.h"

#include <cstddef>

// Reads the rest of a table whose header `header` has read (and whatever it read ahead),
// classifies it with `rows` and writes it to `out`, whose buffered bytes may be flushed to
// `sink` at any time.
ClassifySummary classifyInBlocks(TableReader& header, ByteSource& in, ByteSink& sink,
    BufferedWriter& out, const RowClassifier& rows, std::size_t blockSize, unsigned threads,
    const ConvertedCallback& converted);
