#pragma once

// Plain C++. The encodings a table may come in: UTF-8, or Windows-1252, which spreadsheets in
// Portuguese save. A Windows-1252 table is read as UTF-8 and written back in Windows-1252, so
// the spreadsheet opens its output as it opened its input.

#include "batch/byte_stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class TableEncoding : std::uint8_t { Auto, Utf8, Windows1252 };

// One UTF-8 sequence: its length (0 when the bytes are not UTF-8: overlong, a surrogate,
// past U+10FFFF, or cut off by the end of `text`, which `cutOff` tells) and its code point.
struct Utf8Step {
    std::size_t size = 0;
    char32_t codePoint = 0;
    bool cutOff = false;
};
Utf8Step decodeUtf8(std::string_view text, std::size_t at);

// True when `text` is valid UTF-8, allowing a sequence cut off at its end when `complete` is
// false.
bool isValidUtf8(std::string_view text, bool complete);

// The same verdict on the first `size` bytes of the regular file at `place`, and the same
// refusal of UTF-16 and UTF-32, as over a PeekedSource of that size, read with pread in
// small pieces: the file's offset stays where it was and nothing large is allocated.
bool fileStartIsUtf8(const FilePlace& place, std::size_t size);

// The first bytes of a source, looked at before the rest is read; read() then gives them
// again, followed by the rest.
class PeekedSource : public ByteSource {
public:
    PeekedSource(ByteSource& source, std::size_t size);
    std::string_view peeked() const { return { m_buffer.get(), m_size }; }
    bool complete() const { return m_complete; } // the source holds nothing more
    std::size_t read(char* buffer, std::size_t size) override;

private:
    ByteSource& m_source;
    // Not a vector: clearing it would touch every page before the read does.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_size = 0;
    std::size_t m_given = 0;
    bool m_complete = false;
};

// Converts through glibc's iconv. An input byte that the source encoding does not define
// throws BatchError naming its line.
class IconvSource : public ByteSource {
public:
    IconvSource(ByteSource& source, const char* from, const char* to);
    ~IconvSource() override;
    std::size_t read(char* buffer, std::size_t size) override;

private:
    ByteSource& m_source;
    void* m_cd;
    std::string m_from;
    std::vector<char> m_raw;
    std::size_t m_start = 0, m_end = 0;
    std::vector<char> m_converted;
    std::size_t m_outStart = 0, m_outEnd = 0;
    bool m_eof = false;
    std::uint64_t m_line = 1;
    bool m_afterCr = false;
    void countLines(const char* data, std::size_t size);
};

class IconvSink : public ByteSink {
public:
    IconvSink(ByteSink& sink, const char* from, const char* to);
    ~IconvSink() override;
    void write(const char* data, std::size_t size) override;
    // Throws BatchError when the last write ended inside a character.
    void finish();

private:
    ByteSink& m_sink;
    void* m_cd;
    std::string m_to;
    std::string m_pending; // the start of a character cut between two writes
    std::vector<char> m_out;
};
