#pragma once

// Plain C++. Writing the classified table: fields quoted as the input's header was, the
// added columns, and each row's own line end.

#include "batch/byte_stream.h"
#include "batch/table_reader.h"
#include "platform/str_to_int.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

constexpr std::string_view InvalidValueSuffix = InvalidIntegerSuffix;

class FieldWriter {
public:
    FieldWriter(BufferedWriter& out, char delim, bool quoteAll)
        : m_out(out)
        , m_delim(delim)
        , m_quoteAll(quoteAll)
    {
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

    // "'<value>' is not a valid integer value", quoted as one field.
    void invalidMessageField(std::string_view value)
    {
        if (m_quoteAll || needsQuotes(value)) {
            m_out.append("\"'");
            quotedPiece(value);
            m_out.append(InvalidValueSuffix);
            m_out.append('"');
        } else {
            m_out.append('\'');
            m_out.append(value);
            m_out.append(InvalidValueSuffix);
        }
    }

    // A whole number from 0 to 999, as a field.
    void smallNumber(unsigned value)
    {
        char digits[5];
        std::size_t n = 0;
        if (m_quoteAll)
            digits[n++] = '"';
        if (value >= 100)
            digits[n++] = char('0' + value / 100);
        if (value >= 10)
            digits[n++] = char('0' + value / 10 % 10);
        digits[n++] = char('0' + value % 10);
        m_out.append(std::string_view(digits, n));
        if (m_quoteAll)
            m_out.append('"');
    }

    // An empty field, as the header's style writes one.
    void emptyField()
    {
        if (m_quoteAll)
            m_out.append("\"\"");
    }
    void delimiter() { m_out.append(m_delim); }
    void lineEnd(LineEnd end) { m_out.append(lineEndText(end)); }

private:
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

    BufferedWriter& m_out;
    char m_delim;
    bool m_quoteAll;
};

// The end of a row after its own fields, ";classe;aviso" and the line end, rendered once per
// outcome in a block that is always copied whole.
struct RowEnd {
    char text[96] = {};
    std::size_t size = 0;
};

// One RowEnd per outcome and line end: each outcome's fields, as rendered, then the line end;
// or, without line ends, the fields alone, for rows whose writer adds more and then the end.
class RowEnds {
public:
    RowEnds() = default;
    RowEnds(const std::vector<std::string>& fields, bool withLineEnd)
        : m_ends(LineEndKinds * fields.size())
    {
        for (std::size_t o = 0; o < fields.size(); ++o) {
            for (std::size_t e = 0; e < LineEndKinds; ++e) {
                std::string text = fields[o];
                if (withLineEnd)
                    text += lineEndText(LineEnd(e));
                RowEnd& end = m_ends[o * LineEndKinds + e];
                if (text.size() > sizeof end.text)
                    throw std::length_error("a row end longer than its block: " + text);
                end.size = text.copy(end.text, sizeof end.text);
                m_longest = std::max(m_longest, end.size);
            }
        }
    }
    const RowEnd& get(LineEnd end, std::size_t outcome) const
    {
        return data()[outcome * LineEndKinds + std::size_t(end)];
    }
    // All of them, outcome by outcome: get(end, o) is data()[o * LineEndKinds + end].
    const RowEnd* data() const { return m_ends.data(); }
    // The size of the longest, so that shorter copies can do.
    std::size_t longest() const { return m_longest; }

private:
    std::vector<RowEnd> m_ends;
    std::size_t m_longest = 0;
};
