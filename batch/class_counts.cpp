#include "batch/class_counts.h"

#include "batch/table_writer.h"
#include "batch/text_encoding.h"
#include "classification/textural_group.h"
#include "classification/texture_regions.h"
#include "classification/texture_rules.h"

#include <algorithm>

double exactPercent(const ExactShares& shares, int which)
{
    const auto percent = [which](auto sand, auto silt, auto clay) {
        const long double sum = (long double)(sand) + (long double)(silt) + (long double)(clay);
        const auto v = which == 0 ? sand : which == 1 ? silt : clay;
        return sum > 0 ? double(100.0L * (long double)(v) / sum) : 0.0;
    };
    return shares.isWide ? percent(shares.wide.sand, shares.wide.silt, shares.wide.clay)
                         : percent(shares.narrow.sand, shares.narrow.silt, shares.narrow.clay);
}

std::optional<texture::TextureSystem> standardSystemOf(ClassSystem system)
{
    if (system == ClassSystem::Sibcs)
        return texture::TextureSystem::Sibcs;
    if (system == ClassSystem::Usda)
        return texture::TextureSystem::Usda;
    return std::nullopt;
}

namespace {

// The names of the program's classes and border labels, or of a standard system's classes.
std::vector<std::string> namesOf(std::optional<texture::TextureSystem> system)
{
    std::vector<std::string> names;
    if (system) {
        for (const texture::ClassRegion& region : texture::classRegions(*system))
            names.emplace_back(region.name);
    } else {
        names.assign(TextureLabels.begin(), TextureLabels.end());
    }
    return names;
}

// The same decisions as the classified table's: the program's rules take the whole
// percentages of a sum of 100; the standard systems the exact values.
ClassCounts::ClassOf classOf(std::optional<texture::TextureSystem> system)
{
    if (!system)
        return [](const TSoilSample& whole, const ConvertedRow&) {
            const int label = whole.sum() == 100 ? textureLabelIndex(whole) : 0;
            return label == 0 ? std::string::npos : std::size_t(label - 1);
        };
    return [system = *system, names = namesOf(system)](
               const TSoilSample& whole, const ConvertedRow& row) {
        // A row handed on without exact values is a whole-number row, read as it stands:
        // only a sum of 100 has a class.
        if (!row.exact && whole.sum() != 100)
            return std::string::npos;
        // The values classified: converted to the system's particle-size limits, when they were.
        const ExactShares* const exact = row.atSystemLimits ? row.atSystemLimits : row.exact;
        const std::string_view name = !exact
            ? texture::standardClassName(
                system, texture::Fractions { whole.Sand, whole.Silt, whole.Clay, 1 })
            : exact->isWide ? texture::standardClassName(system, exact->wide)
                            : texture::standardClassName(system, exact->narrow);
        return std::size_t(std::find(names.begin(), names.end(), name) - names.begin());
    };
}

} // namespace

ClassCounts::ClassCounts(ClassSystem system, std::string systemName)
    : ClassCounts(
        std::move(systemName), namesOf(standardSystemOf(system)), classOf(standardSystemOf(system)))
{
}

ClassCounts::ClassCounts(std::string systemName, std::vector<std::string> names, ClassOf classOf)
    : m_systemName(std::move(systemName))
    , m_names(std::move(names))
    , m_classOf(std::move(classOf))
    , m_classCounts(m_names.size(), 0)
    , m_groupCounts(std::size_t(texture::kTexturalGroupCount), 0)
{
}

void ClassCounts::add(const TSoilSample& whole, const ConvertedRow& row)
{
    const std::size_t index = m_classOf(whole, row);
    if (index < m_names.size()) {
        ++m_classCounts[index];
        ++m_classified;
    }
    // A group goes with every sample of a sum of 100 that has no value below 0, classed or not.
    const bool negative = whole.Sand < 0 || whole.Silt < 0 || whole.Clay < 0;
    if (row.exact)
        ++m_groupCounts[std::size_t(row.exact->isWide
                ? texture::classifyTexturalGroup(row.exact->wide)
                : texture::classifyTexturalGroup(row.exact->narrow))];
    else if (whole.sum() == 100 && !negative)
        ++m_groupCounts[std::size_t(texture::classifyTexturalGroup(
            texture::Fractions { whole.Sand, whole.Silt, whole.Clay, 1 }))];
}

std::vector<ClassCounts::Line> ClassCounts::lines(const ClassifySummary& summary) const
{
    std::vector<Line> out;
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        const bool border = m_names[i].find('/') != std::string_view::npos;
        out.push_back({ border ? Kind::Border : Kind::Class, m_names[i], m_classCounts[i] });
    }
    for (std::size_t g = 0; g < m_groupCounts.size(); ++g)
        out.push_back({ Kind::Group, texture::texturalGroupName(texture::TexturalGroup(g)),
            m_groupCounts[g] });
    const std::uint64_t rows = summary.rows - summary.empty;
    out.push_back({ Kind::NotClassified, {}, rows > m_classified ? rows - m_classified : 0 });
    return out;
}

std::string_view ClassCounts::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Class:
        return "classe";
    case Kind::Border:
        return "limite";
    case Kind::Group:
        return "grupamento";
    case Kind::NotClassified:
        return "sem classe";
    }
    return {};
}

void ClassCounts::write(ByteSink& sink, const ClassifySummary& summary) const
{
    const auto writeAll = [&](ByteSink& to) {
        BufferedWriter out(to, 1 << 14);
        FieldWriter writer(out, summary.delimiter ? summary.delimiter : ';', false);
        const auto line
            = [&](std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
                  writer.field(a);
                  writer.delimiter();
                  writer.field(b);
                  writer.delimiter();
                  writer.field(c);
                  writer.delimiter();
                  writer.field(d);
                  writer.lineEnd(LineEnd::Lf);
              };
        line("sistema", "tipo", "nome", "amostras");
        for (const Line& l : lines(summary))
            line(m_systemName, kindName(l.kind), l.name, std::to_string(l.count));
        out.flush();
    };
    if (!summary.windows1252)
        return writeAll(sink);
    IconvSink encoded(sink, "UTF-8", "WINDOWS-1252");
    writeAll(encoded);
    encoded.finish();
}
