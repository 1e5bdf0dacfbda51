#include "map/tile_work.h"

#include "cli/progress_bar.h"
#include "map/map_output.h"
#include "map/map_request.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <thread>

const char* unitName(FractionUnit unit)
{
    switch (unit) {
    case FractionUnit::Percent:
        return "%";
    case FractionUnit::GramsPerKilogram:
        return "g/kg";
    case FractionUnit::Fraction:
        break;
    }
    return "(fraction)";
}

std::string outOfRangeMessage(const std::string& path, const std::string& role, double value,
    std::int64_t pixel, std::int64_t line, FractionUnit unit)
{
    const auto number = [](double v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return std::string(buffer);
    };
    return path + ": the " + role + " value " + number(value) + " at pixel " + std::to_string(pixel)
        + ", line " + std::to_string(line) + " is outside 0 to " + number(double(unitWhole(unit)))
        + " " + unitName(unit) + " (choose the unit with --units)";
}

namespace {

// Text for an XML element, escaped as GDAL escapes it (quotes are left as they are); the
// control characters XML cannot hold are left out.
void appendEscaped(std::string& out, const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBB
            && static_cast<unsigned char>(text[i + 2]) == 0xBF) {
            out += "&#xFEFF;";
            i += 2;
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            continue;
        else
            out += char(c);
    }
}

void element(std::string& out, int depth, const char* name, const std::string& value)
{
    out.append(std::size_t(2 * depth), ' ');
    out += '<';
    out += name;
    out += '>';
    appendEscaped(out, value);
    out += "</";
    out += name;
    out += ">\n";
}

} // namespace

std::string auxXml(const std::vector<MapCategory>& categories, const char* description)
{
    std::string out = "<PAMDataset>\n  <PAMRasterBand band=\"1\">\n";
    element(out, 2, "Description", description);
    out += "    <CategoryNames>\n";
    const int last = categories.empty() ? -1 : categories.back().code;
    std::size_t next = 0;
    for (int code = 0; code <= last; ++code) {
        std::string name;
        if (next < categories.size() && categories[next].code == code)
            name = categories[next++].name;
        element(out, 3, "Category", name);
    }
    out += "    </CategoryNames>\n";
    // Columns by GDAL's numbers: type 0 integer, 2 string; usage 5 min-max, 2 name, 6 to 8
    // red, green and blue.
    out += "    <GDALRasterAttributeTable tableType=\"thematic\">\n";
    const struct {
        const char* name;
        int type, usage;
    } columns[] = { { "Value", 0, 5 }, { "Class", 2, 2 }, { "Red", 0, 6 }, { "Green", 0, 7 },
        { "Blue", 0, 8 } };
    int index = 0;
    for (const auto& c : columns) {
        out += "      <FieldDefn index=\"" + std::to_string(index++) + "\">\n";
        element(out, 4, "Name", c.name);
        element(out, 4, "Type", std::to_string(c.type));
        element(out, 4, "Usage", std::to_string(c.usage));
        out += "      </FieldDefn>\n";
    }
    for (std::size_t i = 0; i < categories.size(); ++i) {
        const MapCategory& c = categories[i];
        out += "      <Row index=\"" + std::to_string(i) + "\">\n";
        element(out, 4, "F", std::to_string(c.code));
        element(out, 4, "F", c.name);
        for (const std::uint8_t v : c.rgb)
            element(out, 4, "F", std::to_string(v));
        out += "      </Row>\n";
    }
    out += "    </GDALRasterAttributeTable>\n  </PAMRasterBand>\n</PAMDataset>\n";
    return out;
}

std::string namesCsv(const std::vector<MapCategory>& categories)
{
    std::string out = "code,name,color\n";
    for (const MapCategory& c : categories) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", c.rgb[0], c.rgb[1], c.rgb[2]);
        std::string name = c.name;
        if (name.find_first_of(",\"\n") != std::string::npos) {
            std::string quoted = "\"";
            for (const char ch : name) {
                if (ch == '"')
                    quoted += '"';
                quoted += ch;
            }
            name = quoted + "\"";
        }
        out += std::to_string(c.code) + "," + name + "," + colour + "\n";
    }
    return out;
}

int usableCpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

double shareWithin(const std::vector<std::int64_t>& spread, double points)
{
    std::int64_t all = 0, within = 0;
    const double limit = points * 1000;
    for (std::size_t k = 0; k < spread.size(); ++k) {
        all += spread[k];
        if (double(k) <= limit + 1e-9)
            within += spread[k];
    }
    return all == 0 ? 0 : double(within) / double(all);
}

std::int64_t toleranceFor(const std::vector<std::int64_t>& spread, double share)
{
    std::int64_t all = 0;
    for (const std::int64_t n : spread)
        all += n;
    // The fewest cells to accept, rounded up, counted in integers so that 99 % of 100 cells
    // is 99 cells, not a double's nearest to it.
    const std::int64_t needed = std::int64_t(std::ceil(double(all) * share - 1e-9));
    std::int64_t within = 0;
    for (std::size_t k = 0; k < spread.size(); ++k) {
        within += spread[k];
        if (within >= needed)
            return std::int64_t(k);
    }
    return std::int64_t(spread.size()) - 1;
}

namespace {

// Where a whole-number cell's sum lies from the whole, in thousandths of a point.
std::vector<std::int64_t> spreadOfUnits(const std::vector<std::int64_t>& byUnit, std::int64_t whole)
{
    std::vector<std::int64_t> out(SumSpreadBins);
    for (std::size_t d = 0; d < byUnit.size(); ++d) {
        const std::int64_t k = std::int64_t(d) * 100000 / whole; // exact: whole divides 1e5
        out[std::size_t(std::min<std::int64_t>(k, SumSpreadBins - 1))] += byUnit[d];
    }
    return out;
}

constexpr WholeCellTable::Index noDataPlace = WholeCellTable::Outside - 1;

// Checks a row of whole-number cells, finds their places in the tables (noDataPlace for a
// nodata cell) and counts how far their sums lie from the whole, by units in `spread` past
// one unit. Returns the column of the first value out of range, and its input in
// `badInput` (0 sand, 1 silt, 2 clay), or -1. A small loop of its own, so that its counts
// stay in registers.
template <bool BySilt, bool Sums>
[[gnu::noinline]] int placeRow(const std::int32_t* sand, const std::int32_t* silt,
    const std::int32_t* clay, int w, WholeCellTable::Places places, std::int32_t whole,
    WholeCellTable::Index* at, std::int16_t* sums, std::int64_t* spread, WholeCounts& counts,
    int& badInput)
{
    std::int64_t noData = 0, atWhole = 0, oneOff = 0;
    const std::uint32_t top = std::uint32_t(whole);
    int bad = -1;
    for (int x = 0; x < w; ++x) {
        const std::int32_t s = sand[x], c = clay[x], l = BySilt ? silt[x] : 0;
        if (s == WholeNoData || c == WholeNoData || l == WholeNoData) {
            ++noData;
            at[x] = noDataPlace;
            continue;
        }
        if (std::uint32_t(s) > top || std::uint32_t(l) > top || std::uint32_t(c) > top) {
            badInput = std::uint32_t(s) > top ? 0 : std::uint32_t(l) > top ? 1 : 2;
            bad = x;
            break;
        }
        at[x] = places(s, l, c);
        // By difference, silt makes up the whole unless sand and clay exceed it on their own.
        const std::int32_t sum = BySilt ? s + l + c : std::max(whole, s + c);
        const std::int32_t off = std::abs(sum - whole);
        atWhole += off == 0;
        oneOff += off == 1;
        if (off > 1)
            ++spread[off];
        if constexpr (Sums)
            sums[x] = std::int16_t(sum);
    }
    counts.noData += noData;
    counts.atWhole += atWhole;
    counts.oneOff += oneOff;
    return bad;
}

// placeRow for the common row, in which every value is in range and every sum within a unit
// of the whole: without branches, so the compiler works on many cells at once. Returns
// false, having counted nothing, for any other row, which placeRow then takes.
template <bool BySilt, bool Sums>
[[gnu::noinline]] bool placeRowAtOnce(const std::int32_t* sand, const std::int32_t* silt,
    const std::int32_t* clay, int w, WholeCellTable::Places places, std::int32_t whole,
    WholeCellTable::Index* at, std::int16_t* sums, std::int16_t sumNoData, WholeCounts& counts)
{
    const std::uint32_t top = std::uint32_t(whole), across = std::uint32_t(whole + 1);
    const std::uint32_t reach = std::uint32_t(places.reach), held = places.sums;
    std::int32_t noData = 0, atWhole = 0, oneOff = 0, other = 0;
    for (int x = 0; x < w; ++x) {
        const std::int32_t s = sand[x], c = clay[x], l = BySilt ? silt[x] : 0;
        const bool missing = (s == WholeNoData) | (c == WholeNoData) | (l == WholeNoData);
        const std::uint32_t us = std::uint32_t(s), ul = std::uint32_t(l), uc = std::uint32_t(c);
        const std::int32_t sum
            = BySilt ? std::int32_t(us + ul + uc) : std::max(whole, std::int32_t(us + uc));
        // Unsigned, so that the sum of a nodata cell wraps rather than overflows.
        const std::uint32_t off = std::uint32_t(sum) - top;
        const bool inRange = (us <= top) & (ul <= top) & (uc <= top);
        const bool near = off + 1u <= 2u;
        other += !missing & !(inRange & near);
        // As Places: the offset from the whole within reach (with silt), or sand and clay
        // within the whole (by difference); a unit either way is always within reach.
        const std::uint32_t offset = BySilt ? off + reach : reach;
        const bool outside = !BySilt && us + uc > top;
        const std::uint32_t place = (us * across + uc) * held + offset;
        at[x] = missing ? noDataPlace : outside ? WholeCellTable::Outside : place;
        noData += missing;
        atWhole += !missing & (off == 0);
        oneOff += !missing & (off != 0);
        if constexpr (Sums)
            sums[x] = missing ? sumNoData : std::int16_t(sum);
    }
    if (other != 0)
        return false;
    counts.noData += noData;
    counts.atWhole += atWhole;
    counts.oneOff += oneOff;
    return true;
}

// The codes of a strip of `rows` rows of w cells from their places, into out (a tile's rows,
// stride MapTileSize), leaving nodata cells as they are. In blocks of 64 columns: the cells of a
// block lie near one another in the triangle, so each block's entries stay in the cache
// where a whole row's, across a varied landscape, would not.
[[gnu::noinline]] void lookUpStrip(const WholeCellTable& t, const WholeCellTable::Index* at,
    int rows, int w, const std::int32_t* sand, const std::int32_t* silt, const std::int32_t* clay,
    std::uint8_t* out)
{
    constexpr int block = 64;
    for (int bx = 0; bx < w; bx += block) {
        const int end = std::min(w, bx + block);
        for (int r = 0; r < rows; ++r) {
            const std::size_t row = std::size_t(r) * std::size_t(w);
            std::uint8_t* o = out + std::size_t(r) * MapTileSize;
            for (int x = bx; x < end; ++x) {
                const std::size_t cell = row + std::size_t(x);
                const WholeCellTable::Index i = at[cell];
                if (i == noDataPlace)
                    continue;
                const int known = t.known(i);
                o[x] = known >= 0
                    ? std::uint8_t(known)
                    : t.code(i, sand[cell], silt != nullptr ? silt[cell] : 0, clay[cell]);
            }
        }
    }
}

} // namespace

WholeStrips::WholeStrips(bool bySilt, std::int32_t whole, std::vector<const WholeCellTable*> tables)
    : m_bySilt(bySilt)
    , m_whole(whole)
    , m_tables(std::move(tables))
    , m_places(m_tables.front()->places())
    , m_at(std::size_t(MapTileSize) * MapStripRows)
    , m_byUnit(std::size_t(3 * whole + 1))
{
}

std::optional<WholeStrips::OutOfRange> WholeStrips::classify(const std::int32_t* sand,
    const std::int32_t* silt, const std::int32_t* clay, int rows, int w, std::uint8_t* const* codes,
    std::int16_t* sums, std::int64_t& sumOutside)
{
    for (int r = 0; r < rows; ++r) {
        const std::size_t row = std::size_t(r) * std::size_t(w);
        const std::int32_t* s = sand + row;
        const std::int32_t* l = m_bySilt ? silt + row : nullptr;
        const std::int32_t* c = clay + row;
        std::int16_t* sumRow = sums != nullptr ? sums + std::size_t(r) * MapTileSize : nullptr;
        WholeCellTable::Index* atRow = m_at.data() + row;
        int badInput = 0;
        const auto place = [&]<bool S, bool T>() {
            if (placeRowAtOnce<S, T>(
                    s, l, c, w, m_places, m_whole, atRow, sumRow, WholeSumNoData, m_counts))
                return -1;
            return placeRow<S, T>(
                s, l, c, w, m_places, m_whole, atRow, sumRow, m_byUnit.data(), m_counts, badInput);
        };
        const int bad = m_bySilt ? (sumRow ? place.template operator()<true, true>()
                                           : place.template operator()<true, false>())
                                 : (sumRow ? place.template operator()<false, true>()
                                           : place.template operator()<false, false>());
        if (bad >= 0) {
            const std::int32_t* in = badInput == 0 ? s : badInput == 1 ? l : c;
            return OutOfRange { bad, r, badInput, in[bad] };
        }
    }
    for (std::size_t o = 0; o < m_tables.size(); ++o)
        lookUpStrip(
            *m_tables[o], m_at.data(), rows, w, sand, m_bySilt ? silt : nullptr, clay, codes[o]);
    std::int64_t outside = 0;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* first = codes[0] + std::size_t(r) * MapTileSize;
        for (int x = 0; x < w; ++x)
            outside += first[x] == SumOutsideCode;
    }
    sumOutside += outside;
    return std::nullopt;
}

std::vector<std::int64_t> WholeStrips::spread() const
{
    std::vector<std::int64_t> byUnit = m_byUnit;
    byUnit[0] += m_counts.atWhole;
    byUnit[1] += m_counts.oneOff;
    return spreadOfUnits(byUnit, m_whole);
}

void runMapWorkers(int threads, const std::function<void()>& work,
    const std::function<void()>& beside, ProgressBar& bar,
    const std::atomic<std::int64_t>& cellsDone, std::int64_t totalCells)
{
    // The last worker wakes the bar's loop, which would otherwise sleep on past the end.
    std::mutex doneMutex;
    std::condition_variable done;
    int running = threads;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            work();
            std::lock_guard lock(doneMutex);
            if (--running == 0)
                done.notify_all();
        });
    beside();
    {
        std::unique_lock lock(doneMutex);
        while (!done.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) {
            lock.unlock();
            bar.update(cellsDone, totalCells);
            lock.lock();
        }
    }
    for (std::thread& t : pool)
        t.join();
}

std::vector<MapTarget> openMapTargets(const MapRequest& request, bool wholeCells)
{
    std::vector<MapTarget> targets;
    for (std::size_t i = 0; i < request.outputs.size(); ++i) {
        MapTarget t;
        t.classifier = request.outputs[i].classifier;
        t.table = request.outputs[i].table;
        if (wholeCells && t.table == nullptr) {
            t.ownTable = std::make_unique<WholeCellTable>(*t.classifier, request.reading);
            t.table = t.ownTable.get();
        }
        t.description = i == 0 ? "classe" : "grupamento";
        t.tiff
            = std::make_unique<MapOutputFile>(request.outputs[i].path, MapOutputFile::Kind::Raster);
        t.aux = std::make_unique<MapOutputFile>(
            request.outputs[i].path + ".aux.xml", MapOutputFile::Kind::Text);
        targets.push_back(std::move(t));
    }
    return targets;
}

std::vector<std::string> finishMapFiles(
    const std::vector<MapFiles>& maps, MapOutputFile* names, MapOutputFile* sums)
{
    for (const MapFiles& m : maps)
        m.aux->write(auxXml(*m.categories, m.description));
    if (names)
        names->write(namesCsv(*maps.front().categories));
    // Each file synced on a thread of its own: the waits for the disk overlap.
    std::vector<MapOutputFile*> toFinish;
    for (const MapFiles& m : maps) {
        toFinish.push_back(m.aux);
        toFinish.push_back(m.tiff);
    }
    if (names)
        toFinish.push_back(names);
    if (sums)
        toFinish.push_back(sums);
    MapOutputFile::finishAll(toFinish);
    // Every file replaces its target together with the others, or none does.
    MapOutputFile* first = maps[0].aux;
    MapOutputFile* second = maps[0].tiff;
    MapOutputFile* third = maps.size() > 1 ? maps[1].aux : nullptr;
    MapOutputFile* fourth = maps.size() > 1 ? maps[1].tiff : nullptr;
    MapOutputFile::commitAll({ first, second, third, fourth, names, sums });
    std::vector<std::string> notes;
    for (const MapOutputFile* f : { first, second, third, fourth, names, sums })
        if (f && !f->linksNote().empty())
            notes.push_back(f->linksNote());
    return notes;
}
