#include "classification/triangle_file.h"

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <variant>

using namespace texture;

namespace {

// Just enough JSON for the file: objects, arrays, strings, numbers, and the three literals
// (which no field takes, but which must be read to be refused with a clear message).
struct Value;
using Object = std::vector<std::pair<std::string, Value>>;
using Array = std::vector<Value>;
struct Value {
    enum Kind { Null, Bool, Number, String, ArrayKind, ObjectKind } kind = Null;
    double number = 0;
    std::string text; // a string, or a number as written
    std::shared_ptr<Array> array;
    std::shared_ptr<Object> object;
    int line = 1;
};

const char* kindName(Value::Kind k)
{
    switch (k) {
    case Value::Null:
        return "null";
    case Value::Bool:
        return "true or false";
    case Value::Number:
        return "a number";
    case Value::String:
        return "a string";
    case Value::ArrayKind:
        return "a list";
    case Value::ObjectKind:
        return "an object";
    }
    return "";
}

class Parser {
public:
    explicit Parser(std::string_view s)
        : m_s(s)
    {
    }

    Value document()
    {
        Value v = value();
        space();
        if (m_i != m_s.size())
            fail("more text after the end of the JSON document");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw TriangleError("line " + std::to_string(m_line) + ": " + what);
    }

    void space()
    {
        while (m_i < m_s.size()
            && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r')) {
            if (m_s[m_i] == '\n')
                ++m_line;
            ++m_i;
        }
    }

    Value value()
    {
        if (++m_depth > 64)
            fail("the JSON nests too deeply");
        space();
        if (m_i >= m_s.size())
            fail("the JSON ends too early");
        Value v;
        v.line = m_line;
        const char c = m_s[m_i];
        if (c == '{') {
            ++m_i;
            v.kind = Value::ObjectKind;
            v.object = std::make_shared<Object>();
            space();
            if (m_i < m_s.size() && m_s[m_i] == '}') {
                ++m_i;
            } else {
                for (;;) {
                    space();
                    if (m_i >= m_s.size() || m_s[m_i] != '"')
                        fail("a field name in double quotes expected");
                    std::string key = string();
                    space();
                    if (m_i >= m_s.size() || m_s[m_i] != ':')
                        fail("':' expected after \"" + key + "\"");
                    ++m_i;
                    for (const auto& [k, _] : *v.object)
                        if (k == key)
                            fail("the field \"" + key + "\" is given twice");
                    v.object->emplace_back(std::move(key), value());
                    space();
                    if (m_i < m_s.size() && m_s[m_i] == ',') {
                        ++m_i;
                        continue;
                    }
                    if (m_i < m_s.size() && m_s[m_i] == '}') {
                        ++m_i;
                        break;
                    }
                    fail("',' or '}' expected");
                }
            }
        } else if (c == '[') {
            ++m_i;
            v.kind = Value::ArrayKind;
            v.array = std::make_shared<Array>();
            space();
            if (m_i < m_s.size() && m_s[m_i] == ']') {
                ++m_i;
            } else {
                for (;;) {
                    v.array->push_back(value());
                    space();
                    if (m_i < m_s.size() && m_s[m_i] == ',') {
                        ++m_i;
                        continue;
                    }
                    if (m_i < m_s.size() && m_s[m_i] == ']') {
                        ++m_i;
                        break;
                    }
                    fail("',' or ']' expected");
                }
            }
        } else if (c == '"') {
            v.kind = Value::String;
            v.text = string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = Value::Number;
            const std::size_t start = m_i;
            if (m_s[m_i] == '-')
                ++m_i;
            auto digits = [&] {
                const std::size_t from = m_i;
                while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9')
                    ++m_i;
                if (m_i == from)
                    fail("a digit expected in a number");
            };
            digits();
            if (m_i < m_s.size() && m_s[m_i] == '.') {
                ++m_i;
                digits();
            }
            if (m_i < m_s.size() && (m_s[m_i] == 'e' || m_s[m_i] == 'E')) {
                ++m_i;
                if (m_i < m_s.size() && (m_s[m_i] == '+' || m_s[m_i] == '-'))
                    ++m_i;
                digits();
            }
            v.text = std::string(m_s.substr(start, m_i - start));
            v.number = std::strtod(v.text.c_str(), nullptr);
        } else if (m_s.substr(m_i, 4) == "true" || m_s.substr(m_i, 5) == "false") {
            v.kind = Value::Bool;
            m_i += m_s[m_i] == 't' ? 4 : 5;
        } else if (m_s.substr(m_i, 4) == "null") {
            m_i += 4;
        } else {
            fail(std::string("unexpected '") + c + "'");
        }
        --m_depth;
        return v;
    }

    std::string string()
    {
        ++m_i; // the opening quote
        std::string out;
        for (;;) {
            if (m_i >= m_s.size())
                fail("a string is not closed");
            const char c = m_s[m_i++];
            if (c == '"')
                return out;
            if (c == '\n' || static_cast<unsigned char>(c) < 0x20)
                fail("a control character inside a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_i >= m_s.size())
                fail("a string is not closed");
            const char e = m_s[m_i++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00) {
                    if (m_s.substr(m_i, 2) != "\\u")
                        fail("a lone surrogate in a string");
                    m_i += 2;
                    const unsigned low = hex4();
                    if (low < 0xDC00 || low >= 0xE000)
                        fail("a lone surrogate in a string");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    fail("a lone surrogate in a string");
                }
                if (cp < 0x80) {
                    out += char(cp);
                } else if (cp < 0x800) {
                    out += char(0xC0 | (cp >> 6));
                    out += char(0x80 | (cp & 0x3F));
                } else if (cp < 0x10000) {
                    out += char(0xE0 | (cp >> 12));
                    out += char(0x80 | ((cp >> 6) & 0x3F));
                    out += char(0x80 | (cp & 0x3F));
                } else {
                    out += char(0xF0 | (cp >> 18));
                    out += char(0x80 | ((cp >> 12) & 0x3F));
                    out += char(0x80 | ((cp >> 6) & 0x3F));
                    out += char(0x80 | (cp & 0x3F));
                }
                break;
            }
            default:
                fail(std::string("unknown escape '\\") + e + "' in a string");
            }
        }
    }

    unsigned hex4()
    {
        if (m_i + 4 > m_s.size())
            fail("four hexadecimal digits expected after \\u");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = m_s[m_i++];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= unsigned(h - 'A' + 10);
            else
                fail("four hexadecimal digits expected after \\u");
        }
        return v;
    }

    std::string_view m_s;
    std::size_t m_i = 0;
    int m_line = 1;
    int m_depth = 0;
};

[[noreturn]] void fail(const Value& at, const std::string& what)
{
    throw TriangleError("line " + std::to_string(at.line) + ": " + what);
}

const Value& want(const Value& v, Value::Kind kind, const std::string& what)
{
    if (v.kind != kind)
        fail(v, what + " must be " + kindName(kind) + ", not " + kindName(v.kind));
    return v;
}

// The fields of an object, every one of them known and the required ones there.
std::map<std::string, const Value*> fields(
    const Value& obj, const std::string& what, std::initializer_list<const char*> known)
{
    std::map<std::string, const Value*> out;
    for (const auto& [key, value] : *obj.object) {
        bool ok = false;
        for (const char* k : known)
            ok = ok || key == k;
        if (!ok) {
            std::string list;
            for (const char* k : known)
                list += std::string(list.empty() ? "" : ", ") + "\"" + k + "\"";
            fail(value,
                "unknown field \"" + key + "\" in " + what + " (the fields are " + list + ")");
        }
        out[key] = &value;
    }
    for (const char* k : known)
        if (!out.count(k))
            fail(obj, what + " has no field \"" + k + "\"");
    return out;
}

std::uint32_t colourOf(const Value& v, const std::string& who)
{
    want(v, Value::String, "the colour of " + who);
    const std::string& s = v.text;
    auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9')
            return h - '0';
        if (h >= 'a' && h <= 'f')
            return h - 'a' + 10;
        if (h >= 'A' && h <= 'F')
            return h - 'A' + 10;
        return -1;
    };
    bool ok = s.size() == 7 && s[0] == '#';
    for (std::size_t i = 1; ok && i < 7; ++i)
        ok = hex(s[i]) >= 0;
    if (!ok)
        fail(v, "the colour of " + who + " must be written #RRGGBB, not \"" + s + "\"");
    const std::uint32_t r = std::uint32_t(hex(s[1]) * 16 + hex(s[2]));
    const std::uint32_t g = std::uint32_t(hex(s[3]) * 16 + hex(s[4]));
    const std::uint32_t b = std::uint32_t(hex(s[5]) * 16 + hex(s[6]));
    return (b << 16) | (g << 8) | r;
}

PercentPoint cornerOf(const Value& v, const std::string& who, std::size_t n)
{
    const std::string what = who + ", corner " + std::to_string(n);
    want(v, Value::ArrayKind, what);
    if (v.array->size() != 3)
        fail(v,
            what + " must be [clay, silt, sand], three numbers, not "
                + std::to_string(v.array->size()));
    int part[3];
    const char* names[3] = { "clay", "silt", "sand" };
    std::string written;
    for (int k = 0; k < 3; ++k) {
        const Value& p = (*v.array)[std::size_t(k)];
        want(p, Value::Number, what + ": " + names[k]);
        written += (k ? ", " : "") + p.text;
        if (!(p.number >= 0 && p.number <= 100) || p.number != std::floor(p.number))
            fail(p,
                what + ": " + names[k] + " is " + p.text
                    + "; a corner's percentages are whole numbers from 0 to 100");
        part[k] = int(p.number);
    }
    if (part[0] + part[1] + part[2] != 100)
        fail(v,
            what + " [" + written + "]: clay + silt + sand is "
                + std::to_string(part[0] + part[1] + part[2]) + ", not 100");
    return { part[2], part[1], part[0] };
}

} // namespace

TriangleSystem texture::parseTriangleJson(std::string_view text)
{
    const Value doc = Parser(text).document();
    want(doc, Value::ObjectKind, "the triangle");
    auto top = fields(doc, "the triangle", { "name", "limits", "classes" });
    const std::string name = want(*top["name"], Value::String, "\"name\"").text;
    if (name.empty())
        fail(*top["name"], "the triangle's name is empty");

    const Value& lim = want(*top["limits"], Value::ArrayKind, "\"limits\"");
    if (lim.array->size() != 3)
        fail(lim,
            "\"limits\" must be three sizes in micrometres (clay/silt, silt/sand, "
            "sand/gravel), not "
                + std::to_string(lim.array->size()));
    double um[3];
    for (int k = 0; k < 3; ++k) {
        const Value& v = want((*lim.array)[std::size_t(k)], Value::Number, "a limit");
        um[k] = v.number;
        if (!(um[k] > 0) || !std::isfinite(um[k]) || (k > 0 && !(um[k] > um[k - 1])))
            fail(v,
                "\"limits\" must be three sizes in micrometres, each above the one before, "
                "not "
                    + v.text);
    }

    const Value& list = want(*top["classes"], Value::ArrayKind, "\"classes\"");
    std::vector<TriangleClass> classes;
    for (std::size_t i = 0; i < list.array->size(); ++i) {
        const Value& c = (*list.array)[i];
        const std::string where = "class " + std::to_string(i + 1);
        want(c, Value::ObjectKind, where);
        auto f = fields(c, where, { "code", "name", "colour", "polygon" });
        TriangleClass cls;
        cls.code = want(*f["code"], Value::String, "the code of " + where).text;
        if (cls.code.empty())
            fail(*f["code"], "the code of " + where + " is empty");
        const std::string who = "class '" + cls.code + "'";
        cls.name = want(*f["name"], Value::String, "the name of " + who).text;
        if (cls.name.empty())
            fail(*f["name"], "the name of " + who + " is empty");
        cls.colour = colourOf(*f["colour"], who);
        const Value& poly = want(*f["polygon"], Value::ArrayKind, "the polygon of " + who);
        for (std::size_t n = 0; n < poly.array->size(); ++n)
            cls.outline.push_back(cornerOf((*poly.array)[n], who, n + 1));
        classes.push_back(std::move(cls));
    }
    return TriangleSystem(name, { um[0], um[1], um[2] }, std::move(classes));
}

TriangleSystem texture::readTriangleFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw TriangleError(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw TriangleError(path + ": cannot be read");
    try {
        return parseTriangleJson(text.str());
    } catch (const TriangleError& e) {
        throw TriangleError(path + ": " + e.what());
    }
}
