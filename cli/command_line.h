#pragma once

// Plain C++. The command lines of korven-classify and korven-map: "--name value",
// "--name=value", "-o value", operands, and "--" before operands that look like options.

#include <string>

// A bad command line; the command prints the message and a hint, and exits with 2.
struct UsageError {
    std::string message;
};

class CommandLine {
public:
    CommandLine(int argc, char** argv)
        : m_argc(argc)
        , m_argv(argv)
    {
    }

    // Moves to the next argument; false after the last. A "--" is taken here: every argument
    // after it is an operand.
    bool next();
    // The option's name (without "=value"), or the operand.
    const std::string& arg() const { return m_arg; }
    // A file name, "-", an empty argument, or anything after "--".
    bool isOperand() const;
    // The option's value: after its '=', or the next argument.
    std::string value();
    // Refuses "--name=value" for an option that takes none.
    void noValue() const;
    // For an option of several values: whether it was given as "--name=value", how many
    // arguments follow it, and the next of them as it stands.
    bool hasInlineValue() const { return m_inline; }
    int remaining() const { return m_argc - 1 - m_index; }
    const char* take();

private:
    int m_argc;
    char** m_argv;
    int m_index = 0;
    std::string m_arg;
    std::string m_inlineValue;
    bool m_inline = false;
    bool m_operandsOnly = false;
};

// `text` as a whole number from `low` to `high`, or UsageError naming `option`.
long long wholeNumber(
    const std::string& option, const std::string& text, long long low, long long high);

// A table's delimiter as the user names it: ";", ",", "|", a tab (or "\t"), or the words
// semicolon, comma, pipe and tab in any case; 0 for anything else.
char delimiterNamed(const std::string& text);
