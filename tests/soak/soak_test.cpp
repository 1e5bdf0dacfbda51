// Load: ten thousand samples through the value entry dialog's OK path, interleaved with
// legends and marker-size changes, each result checked against a model computed here.

#include "chart/sample_marker.h"
#include "classification/soil_sample.h"
#include "classification/texture_rules.h"
#include "platform/application.h"
#include "shell/legend_dialog.h"
#include "shell/main_window.h"
#include "shell/value_entry.h"
#include "tests/support/modal_driver.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Resident memory of this process in KiB.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// One field as typed: its text, and the value the dialog must store (none: invalid).
struct FieldText {
    QString text;
    std::optional<std::int32_t> value;
};

// A seeded source of samples with the texts a person (or a paste) may put in the fields.
class SampleSource {
public:
    explicit SampleSource(std::uint32_t seed)
        : m_random(seed)
    {
    }

    int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(m_random)); }
    bool chance(int percent) { return below(100) < percent; }

    std::array<FieldText, 3> next()
    {
        std::array<std::int32_t, 3> v = values();
        std::array<FieldText, 3> fields { render(v[0]), render(v[1]), render(v[2]) };
        const int kind = below(100);
        if (kind < 8)
            fields[below(3)] = { QString(), std::nullopt }; // checked before any conversion
        else if (kind < 22)
            fields[below(3)] = invalid();
        return fields;
    }

    QString legend()
    {
        static const char* const legends[] = { "Amostra 1", "Latossolo Vermelho", "", "ç ã é ô",
            "perfil 3 — horizonte B", "abcdefghijklmnopqrstuvwxyz0123456789", "W" };
        QString text = QString::fromUtf8(legends[below(std::size(legends))]);
        if (chance(20))
            text += QString::number(below(1000000));
        return text;
    }

private:
    std::array<std::int32_t, 3> values()
    {
        const int kind = below(100);
        if (kind < 45) { // sum 100 inside the triangle
            const int sand = below(101);
            const int silt = below(101 - sand);
            return { sand, silt, 100 - sand - silt };
        }
        if (kind < 55) { // sum 100 with fields outside 0..100
            const int sand = below(401) - 200;
            const int silt = below(401) - 200;
            return { sand, silt, 100 - sand - silt };
        }
        if (kind < 70) { // below 100: sum message and a marker
            const int sand = below(100);
            const int silt = below(100 - sand);
            return { sand, silt, below(100 - sand - silt) };
        }
        if (kind < 85) // above 100: sum message only
            return { below(101), below(101), 101 + below(200) };
        static const std::int32_t extremes[]
            = { INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1, -1, 0, 1, 99, 100, 101 };
        std::array<std::int32_t, 3> v;
        for (auto& x : v)
            x = extremes[below(std::size(extremes))];
        if (chance(30)) // wraps in 32 bits but not in the exact sum: 2147483647 + -2147483648 + 101
            v = { INT_MAX, INT_MIN, 101 };
        return v;
    }

    static QString decimal(std::int64_t v) { return QString::number(v); }

    FieldText render(std::int32_t v)
    {
        const int kind = below(100);
        if (kind < 70)
            return { decimal(v), v };
        if (kind < 75)
            return { QString(below(4) + 1, QLatin1Char(' ')) + decimal(v), v };
        if (kind < 78 && v >= 0)
            return { QStringLiteral("+00") + decimal(v), v };
        if (kind < 84) {
            // Hexadecimal: the 32-bit pattern, or a sign before the magnitude's pattern.
            const auto pattern = std::uint32_t(v);
            if (v < 0 && chance(50))
                return { QStringLiteral("-$") + QString::number(0u - pattern, 16), v };
            return { QStringLiteral("$") + QString::number(pattern, 16).toUpper(), v };
        }
        const QString digits = decimal(v);
        if (kind < 89) // exactly at the limit of what the field gives
            return { QString(maxTextLength - digits.size(), QLatin1Char(' ')) + digits, v };
        if (kind < 94) // garbage past the limit is never read
            return { QString(maxTextLength - digits.size(), QLatin1Char(' ')) + digits
                    + QStringLiteral("xyz 1.5"),
                v };
        if (v >= 10 && v <= INT_MAX) {
            // One character too long: the last digit is cut off.
            return { QString(maxTextLength + 1 - digits.size(), QLatin1Char(' ')) + digits,
                std::int32_t(v / 10) };
        }
        return { digits, v };
    }

    FieldText invalid()
    {
        static const char* const texts[]
            = { "abc", "12a", "4.5", "1e2", "1,5", " ", "   ", "40 ", "+", "-", "$", "$ 1", "- 4",
                  "+-1", "0x10", "$G", "2147483648", "-2147483649", "$100000000", "\t40", "40\t",
                  "40\n20", "\n", "４０", "٤٠", "40\u00A0", "сорок", "−5", "1 000" };
        if (chance(10)) {
            // Long pasted junk: the message quotes the first 255 characters only.
            QString text;
            const int length = 256 + below(2000);
            for (int i = 0; i < length; ++i)
                text += QChar(u'0' + below(10) + (below(7) == 0 ? 20 : 0));
            text[below(length)] = QLatin1Char('x');
            text[below(maxTextLength)] = QLatin1Char('x');
            return { text, std::nullopt };
        }
        return { QString::fromUtf8(texts[below(std::size(texts))]), std::nullopt };
    }

    std::mt19937 m_random;
};

class SoakTest : public ::testing::Test {
protected:
    ui::ProgramWindows windows;
};

// What one sample must leave behind, computed without the dialog.
struct Expected {
    TSoilSample sample;
    std::string panel;
    std::optional<std::string> box;
    bool plotted = false;
};

Expected expectedAfter(const std::array<FieldText, 3>& fields, const TSoilSample& before,
    const std::string& panelBefore)
{
    Expected e { before, panelBefore, std::nullopt, false };
    for (const FieldText& f : fields) {
        if (f.text.isEmpty())
            return e;
    }
    std::int32_t* stored[] = { &e.sample.Sand, &e.sample.Silt, &e.sample.Clay };
    for (int i = 0; i < 3; ++i) {
        if (!fields[i].value) {
            std::string box = fields[i].text.left(maxTextLength).toStdString();
            box.insert(0, 1, '\'');
            box.append("' is not a valid integer value.");
            e.box = box;
            return e;
        }
        *stored[i] = *fields[i].value;
    }
    const std::int64_t sum = std::int64_t(e.sample.Sand) + e.sample.Silt + e.sample.Clay;
    e.panel = sum == 100 ? std::string(classifyByChain(e.sample)) : std::string(SumMessage);
    e.plotted = sum <= 100;
    return e;
}

// A text that key clicks can type: printable ASCII only (the test library has no keys for
// most other characters), not longer than `limit`.
bool typeable(const QString& text, qsizetype limit)
{
    if (text.size() > limit)
        return false;
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

TEST_F(SoakTest, TenThousandSamplesWithLegendsAndMarkerSizes)
{
    constexpr int samples = 10000;
    // Every fifth sample is typed key by key and confirmed with Enter; the others are put
    // into the fields as a paste would and confirmed by a click on OK or Enter.
    constexpr int typedEvery = 5;
    SampleSource source(20261222);
    TRadioButton* radios[] = { Form1->RadioButton1, Form1->RadioButton2, Form1->RadioButton3 };
    const std::int16_t sizes[] = { 2, 5, 10 };
    int checkedRadio = 0;
    const TBitmap& bitmap = Form1->Image1->Canvas().bitmap();
    const TColor* const pixelsAtStart = bitmap.pixels().data();
    std::vector<TColor> before;

    int typed = 0, boxes = 0, classified = 0, sumMessages = 0, emptyClosings = 0, legends = 0;
    long rssAt1000 = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < samples; ++n) {
        if (n % 37 == 11) {
            const int r = source.below(3);
            ui::clickWidget(radios[r]);
            checkedRadio = r;
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(radios[i]->Checked(), i == checkedRadio) << "sample " << n;
        }
        if (n % 53 == 7) {
            const QString legend = source.legend();
            const bool byKeys = typeable(legend, 25) && source.chance(50);
            ASSERT_TRUE(ui::driveModal(
                Form4, [] { ui::clickWidget(Form1->BitBtn2); },
                [&] {
                    Form4->Edit1->setFocus();
                    if (byKeys) {
                        ui::typeText(legend);
                        ui::pressKey(Qt::Key_Return);
                    } else {
                        Form4->Edit1->insert(legend); // a paste honours the 25-character limit
                        ui::clickWidget(Form4->BitBtn1);
                    }
                }))
                << "legend at sample " << n;
            ASSERT_EQ(Form4->Edit1->Text(), legend.left(25).toStdString()) << "sample " << n;
            ++legends;
        }

        const std::array<FieldText, 3> fields = source.next();
        const Expected expected = expectedAfter(fields, SoilSample, Form1->Panel1->Caption());
        const std::int16_t markerBefore = MarkerSize;
        if (!expected.plotted)
            before = bitmap.pixels();
        windows.reporter.boxes.clear();
        const bool byKeys = n % typedEvery == 0 && typeable(fields[0].text, 12)
            && typeable(fields[1].text, 12) && typeable(fields[2].text, 12);
        const bool clickOk = source.chance(50);
        bool focusInSand = false;
        const bool driven = ui::driveModal(
            Form2, [] { ui::clickWidget(Form1->BitBtn1); },
            [&] {
                focusInSand = QApplication::focusWidget() == Form2->Memo1;
                TMemo* memos[] = { Form2->Memo1, Form2->Memo2, Form2->Memo3 };
                for (int i = 0; i < 3; ++i) {
                    if (byKeys) {
                        ui::typeText(fields[i].text);
                        if (i < 2)
                            ui::pressKey(Qt::Key_Tab);
                    } else {
                        memos[i]->insertPlainText(fields[i].text);
                    }
                }
                if (byKeys || !clickOk)
                    ui::pressKey(Qt::Key_Return);
                else
                    ui::clickWidget(Form2->BitBtn1);
            });
        ASSERT_TRUE(driven) << "sample " << n;
        typed += byKeys;

        SCOPED_TRACE("sample " + std::to_string(n) + ": '" + fields[0].text.left(40).toStdString()
            + "', '" + fields[1].text.left(40).toStdString() + "', '"
            + fields[2].text.left(40).toStdString() + "'");
        ASSERT_TRUE(focusInSand);
        ASSERT_FALSE(Form2->isVisible());
        ASSERT_EQ(SoilSample.Sand, expected.sample.Sand);
        ASSERT_EQ(SoilSample.Silt, expected.sample.Silt);
        ASSERT_EQ(SoilSample.Clay, expected.sample.Clay);
        ASSERT_EQ(Form1->Panel1->Caption(), expected.panel);
        if (expected.box) {
            ASSERT_EQ(windows.reporter.boxes.size(), 1u);
            ASSERT_EQ(windows.reporter.boxes.front().text, *expected.box);
            ASSERT_EQ(windows.reporter.boxes.front().caption, Application.Title());
            ++boxes;
        } else {
            ASSERT_TRUE(windows.reporter.boxes.empty()) << windows.reporter.boxes.front().text;
        }
        if (expected.plotted) {
            ASSERT_EQ(MarkerSize, sizes[checkedRadio]);
        } else {
            ASSERT_EQ(MarkerSize, markerBefore);
            ASSERT_TRUE(bitmap.pixels() == before) << "the chart changed without a plot";
        }
        const bool converted = !expected.box
            && !(fields[0].text.isEmpty() || fields[1].text.isEmpty() || fields[2].text.isEmpty());
        classified += converted && expected.panel != SumMessage;
        sumMessages += converted && expected.panel == SumMessage;
        emptyClosings += !converted && !expected.box;

        // The chart is drawn on, never reallocated or resized.
        ASSERT_EQ(Form1->Image1->Width(), 466);
        ASSERT_EQ(Form1->Image1->Height(), 374);
        ASSERT_EQ(bitmap.Width(), 466);
        ASSERT_EQ(bitmap.Height(), 374);
        ASSERT_EQ(bitmap.pixels().data(), pixelsAtStart);

        if (n + 1 == 1000)
            rssAt1000 = residentKiB();
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long rssAtEnd = residentKiB();
    std::printf(
        "[ soak     ] %d samples (%d typed by keys, the rest pasted), %d legends, "
        "%d error boxes, %d closed on an empty field, %d sum messages, %d classified: %.1f s\n",
        samples, typed, legends, boxes, emptyClosings, sumMessages, classified, seconds);
    std::printf("[ soak     ] VmRSS after 1000 samples %ld KiB, after %d samples %ld KiB "
                "(%+ld KiB)\n",
        rssAt1000, samples, rssAtEnd, rssAtEnd - rssAt1000);
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("rss_kib_at_1000", std::to_string(rssAt1000));
    RecordProperty("rss_kib_at_end", std::to_string(rssAtEnd));
    // Qt's offscreen platform keeps one more connection per QDialog::exec (about 90 bytes
    // each, and focus changes slow down with their number); under xcb both stay flat.
    ASSERT_GT(rssAt1000, 0);
    EXPECT_LE(rssAtEnd - rssAt1000, 5 * 1024);
    // The mix reached every outcome.
    EXPECT_GT(boxes, 500);
    EXPECT_GT(sumMessages, 1000);
    EXPECT_GT(classified, 1000);
    EXPECT_GT(emptyClosings, 300);
    EXPECT_GT(typed, 1000);
}

} // namespace
