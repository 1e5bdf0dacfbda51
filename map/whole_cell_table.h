#pragma once

// Plain C++ (no GDAL). The codes of whole-number cells (integer g/kg or percent, as most soil
// rasters hold them), looked up instead of worked out per cell: a cell's code depends on its
// three integers alone, so each triple is classified once, by the classifier itself, and
// remembered. The table holds the sums near the whole, where nearly every cell lies; any
// other cell is passed to the classifier.

#include "classification/class_codes.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

class WholeCellTable {
public:
    // Where a triple lies in the table, or Outside.
    using Index = std::uint32_t;
    static constexpr Index Outside = UINT32_MAX;

    // The classifier must outlive the table. Sums within the reading's tolerance, and one
    // unit beyond it each way, are held, up to a bound on the table's size.
    WholeCellTable(const CellClassifier& classifier, const CellReading& reading);

    // Values from 0 to the unit's whole (the caller checks the range); silt is not looked
    // at with silt by difference. The tables of one reading share their indices.
    Index index(std::int32_t sand, std::int32_t silt, std::int32_t clay) const
    {
        return places()(sand, silt, clay);
    }

    // How index places a triple, as a value: loops over many cells keep it in registers
    // rather than reload the table's fields after every store.
    struct Places {
        bool bySilt;
        std::int32_t whole, reach;
        std::uint32_t sums;
        Index operator()(std::int32_t sand, std::int32_t silt, std::int32_t clay) const
        {
            const std::int32_t offset = bySilt ? sand + silt + clay - whole : 0;
            if (offset < -reach || offset > reach || (!bySilt && sand + clay > whole))
                return Outside;
            // The sums of one sand and clay lie side by side: a noisy map's cells near one
            // another in the triangle share cache lines whatever their sums.
            return Index(
                (std::uint32_t(sand) * std::uint32_t(whole + 1) + std::uint32_t(clay)) * sums
                + std::uint32_t(offset + reach));
        }
    };
    Places places() const { return { m_bySilt, m_whole, m_reach, m_sums }; }

    // The code of the triple at index (any index, Outside included). Thread-safe: threads
    // that meet a new triple at once both classify it and store the same code.
    std::uint8_t code(Index at, std::int32_t sand, std::int32_t silt, std::int32_t clay) const
    {
        if (at == Outside)
            return m_classifier.classify(sand, silt, clay);
        const std::uint8_t known
            = std::atomic_ref<std::uint8_t>(m_entries.get()[at]).load(std::memory_order_relaxed);
        if (known != 0)
            return std::uint8_t(known - 1);
        return learn(at, sand, silt, clay);
    }

    // Asks for the entry's cache line ahead of its look-up.
    void prefetch(Index at) const
    {
        if (at != Outside)
            __builtin_prefetch(m_entries.get() + at);
    }

    // The code at an index of the table when known, else -1: the look-up alone, for loops
    // that keep the cell's values out of the way until they are needed.
    int known(Index at) const
    {
        if (at == Outside)
            return -1;
        return int(std::atomic_ref<std::uint8_t>(m_entries.get()[at])
                       .load(std::memory_order_relaxed))
            - 1;
    }

    std::uint8_t code(std::int32_t sand, std::int32_t silt, std::int32_t clay) const
    {
        return code(index(sand, silt, clay), sand, silt, clay);
    }

    // The sums held: whole - reach to whole + reach, in the unit.
    std::int32_t reach() const { return m_reach; }

private:
    std::uint8_t learn(Index at, std::int32_t sand, std::int32_t silt, std::int32_t clay) const;

    struct Free {
        std::size_t bytes;
        void operator()(std::uint8_t* p) const;
    };

    const CellClassifier& m_classifier;
    bool m_bySilt;
    std::int32_t m_whole;
    std::int32_t m_reach;
    std::uint32_t m_sums; // 2 * reach + 1
    // 1 + code, 0 while not yet known. Anonymous pages, zero until written, so pages never
    // met take no memory; in huge pages where the system allows, as a noisy map's look-ups
    // jump about the table faster than small pages' address translations keep up.
    std::unique_ptr<std::uint8_t[], Free> m_entries;
};
