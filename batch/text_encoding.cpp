#include "batch/text_encoding.h"

#include "batch/table_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>

Utf8Step decodeUtf8(std::string_view text, std::size_t at)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = s[at];
    if (lead < 0x80)
        return { 1, lead, false };
    std::size_t length;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else
        return {};
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k == text.size())
            return { 0, 0, true };
        const unsigned char next = s[at + k];
        if ((next & 0xC0) != 0x80)
            return {};
        cp = (cp << 6) | (next & 0x3F);
        // Overlong forms, surrogates and values past U+10FFFF are known by the second byte.
        if (k == 1
            && ((length == 3 && cp < 0x20) || (length == 4 && cp < 0x10)
                || (lead == 0xED && next >= 0xA0) || (lead == 0xF4 && next >= 0x90)))
            return {};
    }
    return { length, cp, false };
}

namespace {

// How much of `text` is whole, valid UTF-8: `whole` bytes, then either the end or a sequence
// cut off by it (valid as far as it goes); `valid` is false at a byte that is not UTF-8.
struct Utf8Prefix {
    bool valid;
    std::size_t whole;
};

Utf8Prefix validUtf8Prefix(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // Tables are mostly ASCII: 16 bytes at a time while no byte has its high bit set.
        constexpr std::uint64_t high = 0x8080808080808080u;
        std::uint64_t word[2];
        if (i + sizeof word <= text.size()) {
            std::memcpy(word, text.data() + i, sizeof word);
            if (((word[0] | word[1]) & high) == 0) {
                i += sizeof word;
                continue;
            }
        }
        const Utf8Step step = decodeUtf8(text, i);
        if (step.size == 0)
            return { step.cutOff, i };
        i += step.size;
    }
    return { true, i };
}

} // namespace

bool isValidUtf8(std::string_view text, bool complete)
{
    const Utf8Prefix prefix = validUtf8Prefix(text);
    return prefix.valid && (prefix.whole == text.size() || !complete);
}

bool fileStartIsUtf8(const FilePlace& place, std::size_t size)
{
    constexpr std::size_t piece = std::size_t(1) << 14;
    char buffer[piece];
    std::size_t kept = 0; // the start of a sequence the last piece cut off
    std::size_t total = 0;
    while (total < size) {
        const std::size_t want = std::min(piece - kept, size - total);
        const std::size_t n
            = readAt(place.fd, place.offset + total, buffer + kept, want, *place.name);
        if (total == 0)
            tablesyntax::refuseUtf16And32(buffer, n);
        total += n;
        const std::string_view text(buffer, kept + n);
        const Utf8Prefix prefix = validUtf8Prefix(text);
        if (!prefix.valid)
            return false;
        if (n < want) // the end of the file: nothing may be left cut off
            return prefix.whole == text.size();
        kept = text.size() - prefix.whole;
        std::memmove(buffer, buffer + prefix.whole, kept);
    }
    return true;
}

PeekedSource::PeekedSource(ByteSource& source, std::size_t size)
    : m_source(source)
    , m_buffer(new char[size])
{
    while (m_size < size) {
        const std::size_t n = m_source.read(m_buffer.get() + m_size, size - m_size);
        if (n == 0) {
            m_complete = true;
            break;
        }
        m_size += n;
    }
}

std::size_t PeekedSource::read(char* buffer, std::size_t size)
{
    if (m_given < m_size) {
        const std::size_t n = std::min(size, m_size - m_given);
        std::memcpy(buffer, m_buffer.get() + m_given, n);
        m_given += n;
        if (m_given == m_size)
            m_buffer.reset();
        return n;
    }
    return m_complete ? 0 : m_source.read(buffer, size);
}

namespace {

iconv_t openIconv(const char* from, const char* to)
{
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw BatchError(
            std::string("cannot convert from ") + from + " to " + to + ": " + std::strerror(errno));
    return cd;
}

std::string byteText(unsigned char b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

} // namespace

IconvSource::IconvSource(ByteSource& source, const char* from, const char* to)
    : m_source(source)
    , m_cd(openIconv(from, to))
    , m_from(from)
    , m_raw(1 << 16)
    , m_converted(4 << 16) // room for any character of each raw byte
{
}

IconvSource::~IconvSource() { ::iconv_close(static_cast<iconv_t>(m_cd)); }

void IconvSource::countLines(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char ch = data[i];
        m_line += ch == '\n' ? !m_afterCr : ch == '\r';
        m_afterCr = ch == '\r';
    }
}

std::size_t IconvSource::read(char* buffer, std::size_t size)
{
    while (m_outStart == m_outEnd) {
        if (m_start == m_end && !m_eof) {
            m_start = 0;
            m_end = m_source.read(m_raw.data(), m_raw.size());
            m_eof = m_end == 0;
        }
        if (m_start == m_end)
            return 0;
        char* in = m_raw.data() + m_start;
        std::size_t inLeft = m_end - m_start;
        char* out = m_converted.data();
        std::size_t outLeft = m_converted.size();
        const std::size_t r = ::iconv(static_cast<iconv_t>(m_cd), &in, &inLeft, &out, &outLeft);
        const int error = r == std::size_t(-1) ? errno : 0;
        const std::size_t consumed = std::size_t(in - (m_raw.data() + m_start));
        countLines(m_raw.data() + m_start, consumed);
        m_start += consumed;
        m_outStart = 0;
        m_outEnd = m_converted.size() - outLeft;
        if (error == EILSEQ || (error == EINVAL && m_eof))
            throw BatchError("the byte " + byteText(static_cast<unsigned char>(*in)) + " on line "
                + std::to_string(m_line) + " is not a character in " + m_from);
        if (error == EINVAL) { // a character cut by the end of the raw buffer
            std::memmove(m_raw.data(), in, inLeft);
            m_start = 0;
            m_end = inLeft;
            const std::size_t n = m_source.read(m_raw.data() + m_end, m_raw.size() - m_end);
            m_end += n;
            m_eof = n == 0;
        }
    }
    const std::size_t n = std::min(size, m_outEnd - m_outStart);
    std::memcpy(buffer, m_converted.data() + m_outStart, n);
    m_outStart += n;
    return n;
}

IconvSink::IconvSink(ByteSink& sink, const char* from, const char* to)
    : m_sink(sink)
    , m_cd(openIconv(from, to))
    , m_to(to)
    , m_out(1 << 16)
{
}

IconvSink::~IconvSink() { ::iconv_close(static_cast<iconv_t>(m_cd)); }

void IconvSink::write(const char* data, std::size_t size)
{
    std::string joined;
    if (!m_pending.empty()) {
        joined = m_pending + std::string(data, size);
        m_pending.clear();
        data = joined.data();
        size = joined.size();
    }
    char* in = const_cast<char*>(data);
    std::size_t inLeft = size;
    while (inLeft > 0) {
        char* out = m_out.data();
        std::size_t outLeft = m_out.size();
        const std::size_t r = ::iconv(static_cast<iconv_t>(m_cd), &in, &inLeft, &out, &outLeft);
        const int error = r == std::size_t(-1) ? errno : 0;
        m_sink.write(m_out.data(), m_out.size() - outLeft);
        if (error == EINVAL) {
            m_pending.assign(in, inLeft);
            return;
        }
        if (error == EILSEQ)
            throw BatchError("a character of the output has no form in " + m_to);
    }
}

void IconvSink::finish()
{
    if (!m_pending.empty())
        throw BatchError("the output ends inside a character");
}
