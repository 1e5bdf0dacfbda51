#include "cli/options.h"

#include "classification/name_folding.h"

#include <utility>

OptionTable& OptionTable::add(Row row)
{
    m_rows.push_back(std::move(row));
    return *this;
}

OptionTable& OptionTable::flag(
    std::vector<std::string> names, std::string help, std::function<void()> set)
{
    return add({ std::move(names), {}, std::move(help), Takes::Nothing,
        [set = std::move(set)](const std::string&, const std::string&, CommandLine&) { set(); } });
}

OptionTable& OptionTable::value(std::vector<std::string> names, std::string valueName,
    std::string help, std::function<void(const std::string&)> set)
{
    return add({ std::move(names), std::move(valueName), std::move(help), Takes::One,
        [set = std::move(set)](
            const std::string&, const std::string& value, CommandLine&) { set(value); } });
}

OptionTable& OptionTable::values(std::vector<std::string> names, std::string valueName,
    std::string help, std::function<void(const std::string&, const std::string&)> set)
{
    return add({ std::move(names), std::move(valueName), std::move(help), Takes::One,
        [set = std::move(set)](const std::string& name, const std::string& value, CommandLine&) {
            set(name, value);
        } });
}

OptionTable& OptionTable::reading(std::vector<std::string> names, std::string valueName,
    std::string help, std::function<void(CommandLine&)> set)
{
    return add({ std::move(names), std::move(valueName), std::move(help), Takes::Own,
        [set = std::move(set)](
            const std::string&, const std::string&, CommandLine& line) { set(line); } });
}

OptionTable& OptionTable::operand(std::function<void(const std::string&)> take)
{
    m_operand = std::move(take);
    return *this;
}

OptionTable& OptionTable::helpAndVersion(std::string before, std::string after, std::string version)
{
    flag({ "-h", "--help" }, "show this help and exit",
        [this, before = std::move(before), after = std::move(after)] {
            std::fputs((before + optionsHelp() + after).c_str(), stdout);
            m_answered = true;
        });
    return flag({ "--version" }, "show the version and exit", [this, version = std::move(version)] {
        std::puts(version.c_str());
        m_answered = true;
    });
}

const OptionTable::Row* OptionTable::find(const std::string& name) const
{
    for (const Row& row : m_rows)
        for (const std::string& n : row.names)
            if (n == name)
                return &row;
    return nullptr;
}

bool OptionTable::parse(int argc, char** argv)
{
    m_answered = false;
    CommandLine line(argc, argv);
    while (line.next()) {
        const std::string& arg = line.arg();
        if (line.isOperand() && m_operand) {
            m_operand(arg);
            continue;
        }
        const Row* row = line.isOperand() ? nullptr : find(arg);
        if (!row)
            throw UsageError { "unknown option '" + arg + "'" };
        std::string value;
        if (row->takes == Takes::Nothing)
            line.noValue();
        else if (row->takes == Takes::One)
            value = line.value();
        row->set(arg, value, line);
        if (m_answered)
            return false;
    }
    return true;
}

std::string OptionTable::optionsHelp() const
{
    std::string out;
    for (const Row& row : m_rows) {
        // "  -o, --output OUT", "      --sand NAME, --silt NAME, --clay NAME"
        std::string heading = "  ";
        std::size_t first = 0;
        if (row.names[0].size() == 2) {
            heading += row.names[0] + ", ";
            first = 1;
        } else {
            heading += "    ";
        }
        for (std::size_t i = first; i < row.names.size(); ++i) {
            if (i > first)
                heading += ", ";
            heading += row.names[i];
            if (!row.valueName.empty())
                heading += " " + row.valueName;
        }
        const std::string indent(std::size_t(m_helpColumn), ' ');
        if (heading.size() + 1 <= indent.size())
            out += heading + std::string(indent.size() - heading.size(), ' ');
        else
            out += heading + "\n" + indent;
        for (const char c : row.help) {
            out += c;
            if (c == '\n')
                out += indent;
        }
        out += '\n';
    }
    return out;
}

void addUnitsOption(OptionTable& table, std::string help, std::function<void(FractionUnit)> set)
{
    table.value(
        { "--units" }, "UNIT", std::move(help), [set = std::move(set)](const std::string& v) {
            const std::optional<FractionUnit> unit = parseUnitName(v);
            if (!unit)
                throw UsageError { "--units takes percent, g/kg or fraction, not '" + v + "'" };
            set(*unit);
        });
}

void addToleranceOption(
    OptionTable& table, std::string help, std::function<void(const ExactDecimal&)> set)
{
    table.value(
        { "--tolerance" }, "T", std::move(help), [set = std::move(set)](const std::string& v) {
            const std::optional<ExactDecimal> t = parseExactDecimal(v);
            if (!t || !validTolerance(*t))
                throw UsageError {
                    "--tolerance takes percentage points from 0 to below 100 (at most 9 "
                    "decimals), not '"
                    + v + "'"
                };
            set(*t);
        });
}

void addSiltByDifferenceOption(OptionTable& table, std::string help, std::function<void()> set)
{
    table.flag({ "--silt-by-difference" }, std::move(help), std::move(set));
}

void addGrupamentoOption(OptionTable& table, std::string help, std::function<void()> set)
{
    table.flag({ "--grupamento" }, std::move(help), std::move(set));
}

void addSystemOption(OptionTable& table, std::string help, std::string known,
    std::function<bool(const std::string&)> set)
{
    table.value({ "--system" }, "NAME", std::move(help),
        [set = std::move(set), known = std::move(known)](const std::string& v) {
            if (!set(v))
                throw UsageError { "--system takes " + known + ", not '" + v + "'" };
        });
}
