#pragma once

// Plain C++. A command's options, declared once in a table: each row's names, the name of its
// value, its help text and what it sets. The command line is read against the table and the
// options of --help are printed from it, so that what a command accepts and what it says it
// accepts cannot drift apart. The options both commands take are declared here once.

#include "classification/whole_percent.h"
#include "cli/command_line.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class OptionTable {
public:
    // `helpColumn`: where help text starts in --help (a heading that reaches it puts the
    // help on the lines below).
    explicit OptionTable(int helpColumn)
        : m_helpColumn(helpColumn)
    {
    }

    // An option without a value ("--quiet"). `names`: a short name first if there is one
    // ("-q", "--quiet"). `help`: its lines, joined by '\n', as --help prints them.
    OptionTable& flag(std::vector<std::string> names, std::string help, std::function<void()> set);
    // An option with one value ("--output FILE" or "--output=FILE").
    OptionTable& value(std::vector<std::string> names, std::string valueName, std::string help,
        std::function<void(const std::string& value)> set);
    // Several long options under one help ("--sand NAME, --silt NAME, --clay NAME"); `set`
    // is told which was given.
    OptionTable& values(std::vector<std::string> names, std::string valueName, std::string help,
        std::function<void(const std::string& name, const std::string& value)> set);
    // An option that reads its own values from the command line (several of them).
    OptionTable& reading(std::vector<std::string> names, std::string valueName, std::string help,
        std::function<void(CommandLine& line)> set);
    // What an operand (a file name, "-") does; without it an operand is refused as an
    // unknown option.
    OptionTable& operand(std::function<void(const std::string& operand)> take);

    // -h/--help (prints `before`, the options, then `after`) and --version (prints
    // `version`). Either ends the reading: parse() then returns false.
    OptionTable& helpAndVersion(std::string before, std::string after, std::string version);

    // Reads argv against the table; throws UsageError. False when --help or --version
    // was answered.
    bool parse(int argc, char** argv);

    // The option lines of --help.
    std::string optionsHelp() const;

private:
    enum class Takes { Nothing, One, Own };
    struct Row {
        std::vector<std::string> names;
        std::string valueName;
        std::string help;
        Takes takes;
        std::function<void(const std::string& name, const std::string& value, CommandLine&)> set;
    };
    OptionTable& add(Row row);
    const Row* find(const std::string& name) const;

    int m_helpColumn;
    std::vector<Row> m_rows;
    std::function<void(const std::string&)> m_operand;
    bool m_answered = false;
};

// The options korven-classify and korven-map share: the same names, values, parsing and
// messages; each command gives the help that says what they do there.

// --units UNIT: percent, g/kg or fraction, in every spelling a table's header may use
// ("%", "g kg-1", "dag/kg", "Percent"...).
void addUnitsOption(OptionTable& table, std::string help, std::function<void(FractionUnit)> set);
// --tolerance T: percentage points from 0 to below 100, at most 9 decimals.
void addToleranceOption(
    OptionTable& table, std::string help, std::function<void(const ExactDecimal&)> set);
// --silt-by-difference: silt is the whole less sand and clay.
void addSiltByDifferenceOption(OptionTable& table, std::string help, std::function<void()> set);
// --grupamento: the SiBCS textural group too.
void addGrupamentoOption(OptionTable& table, std::string help, std::function<void()> set);
// --system NAME: korven, sibcs, usda and what a command adds to them; `set` returns false for
// a name it does not know, which is then refused with the names of `known`.
void addSystemOption(OptionTable& table, std::string help, std::string known,
    std::function<bool(const std::string& name)> set);
