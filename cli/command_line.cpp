#include "cli/command_line.h"

#include <cerrno>
#include <cstdlib>

bool CommandLine::next()
{
    for (;;) {
        if (++m_index >= m_argc)
            return false;
        m_arg = m_argv[m_index];
        m_inline = false;
        if (!m_operandsOnly && m_arg == "--") {
            m_operandsOnly = true;
            continue;
        }
        const std::size_t eq = m_arg.find('=');
        if (!m_operandsOnly && m_arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            m_inlineValue = m_arg.substr(eq + 1);
            m_arg.erase(eq);
            m_inline = true;
        }
        return true;
    }
}

bool CommandLine::isOperand() const
{
    return m_operandsOnly || m_arg == "-" || m_arg.empty() || m_arg[0] != '-';
}

std::string CommandLine::value()
{
    if (m_inline)
        return m_inlineValue;
    if (m_index + 1 >= m_argc)
        throw UsageError { "option " + m_arg + " needs a value" };
    return m_argv[++m_index];
}

void CommandLine::noValue() const
{
    if (m_inline)
        throw UsageError { "option " + m_arg + " takes no value" };
}

const char* CommandLine::take() { return m_argv[++m_index]; }

long long wholeNumber(
    const std::string& option, const std::string& text, long long low, long long high)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high)
        throw UsageError { option + " takes a whole number from " + std::to_string(low) + " to "
            + std::to_string(high) + ", not '" + text + "'" };
    return v;
}

char delimiterNamed(const std::string& text)
{
    std::string word;
    for (const char ch : text)
        word += ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
    if (word == ";" || word == "semicolon")
        return ';';
    if (word == "," || word == "comma")
        return ',';
    if (word == "|" || word == "pipe")
        return '|';
    if (word == "\t" || word == "\\t" || word == "tab")
        return '\t';
    return 0;
}
