#include "map/whole_cell_table.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace {

// Beyond this many entries (in g/kg, tolerances above about 3 points), the rest of the
// sums are classified cell by cell.
constexpr std::size_t maxEntries = std::size_t(64) << 20;

// The largest whole number of units d with d / whole <= tolerance / 100.
std::int64_t unitsWithin(ExactDecimal tolerance, std::int64_t whole)
{
    __int128 tenPow = 1;
    for (int i = 0; i < tolerance.decimals; ++i)
        tenPow *= 10;
    return std::int64_t(tolerance.scaled * whole / (100 * tenPow));
}

} // namespace

WholeCellTable::WholeCellTable(const CellClassifier& classifier, const CellReading& reading)
    : m_classifier(classifier)
    , m_bySilt(!reading.siltByDifference)
    , m_whole(std::int32_t(unitWhole(reading.unit)))
{
    const std::size_t layer = std::size_t(m_whole + 1) * std::size_t(m_whole + 1);
    const std::int64_t layers = std::int64_t(maxEntries / layer);
    const std::int64_t wanted = m_bySilt ? unitsWithin(reading.tolerance, m_whole) + 1 : 0;
    m_reach = std::int32_t(std::min<std::int64_t>(wanted, (layers - 1) / 2));
    m_sums = std::uint32_t(2 * m_reach + 1);
    const std::size_t bytes = std::size_t(m_sums) * layer;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE); // a hint: small pages serve as well, only slower
    m_entries
        = std::unique_ptr<std::uint8_t[], Free>(static_cast<std::uint8_t*>(p), Free { bytes });
}

void WholeCellTable::Free::operator()(std::uint8_t* p) const { munmap(p, bytes); }

std::uint8_t WholeCellTable::learn(
    Index at, std::int32_t sand, std::int32_t silt, std::int32_t clay) const
{
    const std::uint8_t code = m_classifier.classify(sand, silt, clay);
    // NoDataCode is the caller's, never a classifier's, so 1 + code fits in a byte.
    std::atomic_ref<std::uint8_t>(m_entries.get()[at])
        .store(std::uint8_t(code + 1), std::memory_order_relaxed);
    return code;
}
