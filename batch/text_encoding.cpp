#include "batch/text_encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>

bool isValidUtf8(std::string_view text, bool complete)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k == n)
                return !complete; // cut off by the end of what was looked at
            const unsigned char b = s[i + k];
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
                return false;
        }
        i += len;
    }
    return true;
}

PeekedSource::PeekedSource(ByteSource& source, std::size_t size)
    : m_source(source)
    , m_buffer(size)
{
    while (m_size < size) {
        const std::size_t n = m_source.read(m_buffer.data() + m_size, size - m_size);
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
        std::memcpy(buffer, m_buffer.data() + m_given, n);
        m_given += n;
        if (m_given == m_size)
            std::vector<char>().swap(m_buffer);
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
