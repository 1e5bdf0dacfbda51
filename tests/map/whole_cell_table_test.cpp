// The look-up of whole-number cells against the classifiers' own exact path, on every triple
// of whole percents and on every g/kg triple whose sum the table holds or just misses.

#include "map/whole_cell_table.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Case {
    const char* name;
    FractionUnit unit;
    const char* tolerance; // percentage points
    bool byDifference;
};

ExactDecimal decimal(const char* text) { return *parseExactDecimal(text); }

std::vector<std::unique_ptr<CellClassifier>> everyClassifier(const CellReading& reading)
{
    std::vector<std::unique_ptr<CellClassifier>> out;
    for (ClassSystem s : { ClassSystem::Korven, ClassSystem::Sibcs, ClassSystem::Usda })
        out.push_back(makeClassClassifier(s, reading));
    out.push_back(makeGroupClassifier(reading));
    return out;
}

// Fills each table from several threads at once, in an order of their own, then reads every
// triple back against a second classifier that has seen nothing.
void checkEveryTriple(const CellReading& reading, int sumFrom, int sumTo)
{
    const int whole = int(unitWhole(reading.unit));
    const auto learners = everyClassifier(reading);
    const auto exact = everyClassifier(reading);
    for (std::size_t k = 0; k < learners.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "classifier " << k);
        const WholeCellTable table(*learners[k], reading);
        const auto visit = [&](auto&& f) {
            for (int sum = sumFrom; sum <= sumTo; ++sum)
                for (int sand = 0; sand <= whole; ++sand)
                    for (int clay = 0; clay <= whole; ++clay) {
                        const int silt = reading.siltByDifference ? 0 : sum - sand - clay;
                        if (silt < 0 || silt > whole)
                            continue;
                        if (reading.siltByDifference && sum != sumFrom)
                            return;
                        f(sand, silt, clay);
                    }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&, t] {
                int i = 0;
                visit([&](int s, int l, int c) {
                    if (i++ % 3 == t)
                        table.code(s, l, c);
                });
            });
        for (std::thread& t : threads)
            t.join();
        int wrong = 0;
        visit([&](int s, int l, int c) {
            const int expected = exact[k]->classify(s, l, c);
            const int got = table.code(s, l, c);
            if (got != expected && ++wrong <= 5)
                ADD_FAILURE() << s << " " << l << " " << c << ": " << got << ", not " << expected;
        });
        EXPECT_EQ(wrong, 0);
    }
}

TEST(WholeCellTable, GivesTheExactClassOfEveryWholePercentTriple)
{
    const Case cases[] = {
        { "no tolerance", FractionUnit::Percent, "0", false },
        { "half a point: no whole percent more", FractionUnit::Percent, "0.5", false },
        { "two points", FractionUnit::Percent, "2", false },
        { "silt by difference", FractionUnit::Percent, "0", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CellReading reading { c.unit, decimal(c.tolerance), c.byDifference };
        // Every sum, so every triple of 0 to 100: held ones and all others.
        checkEveryTriple(reading, 0, 300);
    }
}

TEST(WholeCellTable, GivesTheExactClassOfEveryGramPerKilogramTripleNearTheWhole)
{
    const Case cases[] = {
        { "no tolerance", FractionUnit::GramsPerKilogram, "0", false },
        // 1 g/kg either way: the sums of independently rounded fractions
        { "a tenth of a point", FractionUnit::GramsPerKilogram, "0.1", false },
        { "silt by difference", FractionUnit::GramsPerKilogram, "0", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CellReading reading { c.unit, decimal(c.tolerance), c.byDifference };
        const WholeCellTable probe(*makeGroupClassifier(reading), reading);
        // The sums held and one beyond them on each side.
        const int beyond = probe.reach() + 1;
        checkEveryTriple(reading, 1000 - beyond, 1000 + beyond);
    }
}

TEST(WholeCellTable, HoldsTheSumsOfItsToleranceAndOneUnitMore)
{
    const struct {
        FractionUnit unit;
        const char* tolerance;
        int reach;
    } cases[] = {
        { FractionUnit::GramsPerKilogram, "0", 1 },
        { FractionUnit::GramsPerKilogram, "0.1", 2 },
        { FractionUnit::GramsPerKilogram, "0.15", 2 },
        { FractionUnit::GramsPerKilogram, "1", 11 },
        { FractionUnit::Percent, "0.99", 1 },
        { FractionUnit::Percent, "99", 100 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tolerance);
        const CellReading reading { c.unit, decimal(c.tolerance), false };
        const auto classifier = makeClassClassifier(ClassSystem::Usda, reading);
        EXPECT_EQ(WholeCellTable(*classifier, reading).reach(), c.reach);
    }
}

} // namespace
