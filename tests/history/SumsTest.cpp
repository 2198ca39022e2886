// The sums the Progress window charts, over small tables of rows.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "history/HistorySums.h"

namespace {

using namespace vocarine;
constexpr Verdict T = Verdict::InTune, F = Verdict::Flat, S = Verdict::Sharp, W = Verdict::Wrong, M = Verdict::Missed;

struct N {
    const char* syllable;
    int key;
    Verdict verdict;
    float cents = 0;
};

// Builds rows take by take, giving syllables and cells their places as they come.
struct Rows {
    HistoryRows rows;
    Rows& Take(int32_t day, const std::string& cellName, std::vector<N> notes)
    {
        const auto file = cellName.substr(0, cellName.find('#'));
        const int number = std::stoi(cellName.substr(cellName.find('#') + 1));
        int32_t cell = 0;
        while (cell < static_cast<int32_t>(rows.cells.size()) &&
               !(rows.cells[static_cast<std::size_t>(cell)].file == file &&
                 rows.cells[static_cast<std::size_t>(cell)].number == number))
            ++cell;
        if (cell == static_cast<int32_t>(rows.cells.size()))
            rows.cells.push_back({file, number});
        TakeRow take{int64_t{day} * 86400000, day, cell, static_cast<uint32_t>(rows.notes.size()),
                     static_cast<uint32_t>(notes.size())};
        for (const N& n : notes) {
            uint16_t s = 0;
            while (s < rows.syllables.size() && rows.syllables[s] != n.syllable)
                ++s;
            if (s == rows.syllables.size())
                rows.syllables.push_back(n.syllable);
            rows.notes.push_back({s, static_cast<uint8_t>(n.key), n.verdict, n.verdict != M, n.cents});
        }
        rows.takes.push_back(take);
        return *this;
    }
};

TEST(HistorySums, NotesInTunePerDayFromAGivenDay)
{
    const HistoryRows rows = Rows{}
                                 .Take(100, "a#1", {{"do", 60, T}, {"re", 62, F, -40}, {"mi", 64, T}})
                                 .Take(100, "a#2", {{"do", 60, M}})
                                 .Take(103, "a#1", {{"do", 60, T}, {"re", 62, T}})
                                 .Take(90, "b#1", {{"sol", 67, S, 30}})
                                 .rows;
    struct Case {
        int32_t from;
        std::vector<std::tuple<int32_t, int64_t, int64_t>> days;  // day, notes, in tune
    };
    const Case cases[] = {
        {AllDays, {{90, 1, 0}, {100, 4, 2}, {103, 2, 2}}},
        {FirstOfLastDays(103, 4), {{100, 4, 2}, {103, 2, 2}}},
        {FirstOfLastDays(103, 1), {{103, 2, 2}}},
        {104, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::tuple<int32_t, int64_t, int64_t>> got;
        for (const DayTally& day : InTunePerDay(rows, c.from))
            got.emplace_back(day.day, day.notes, day.inTune);
        EXPECT_EQ(got, c.days) << "from day " << c.from;
    }
    EXPECT_DOUBLE_EQ(InTunePerDay(rows, AllDays)[1].Percent(), 50.0);
}

TEST(HistorySums, PerSyllableMeanCentsOfNearNotesInScaleOrder)
{
    const HistoryRows rows = Rows{}
                                 .Take(1, "a#1", {{"sol", 67, F, -30}, {"re", 62, S, 20}, {"do", 60, T, 4}})
                                 .Take(2, "a#1", {{"sol", 67, T, -10}, {"re", 62, W, 180}, {"do", 60, M}})
                                 .Take(3, "a#1", {{"zu", 61, T, 2}, {"ti", 71, F, -33}, {"de", 59, T, 0}})
                                 .rows;
    struct Expect {
        std::string syllable;
        int64_t notes, inTune, near;
        double meanCents;
    };
    // A wrong note counts among the notes but not in the mean; a missed note has no cents.
    const std::vector<Expect> all = {
        {"de", 1, 1, 1, 0.0},   {"do", 2, 1, 1, 4.0},     {"re", 2, 0, 1, 20.0},
        {"sol", 2, 1, 2, -20.0}, {"ti", 1, 0, 1, -33.0}, {"zu", 1, 1, 1, 2.0},
    };
    const std::vector<SyllableTally> got = PerSyllable(rows, AllDays);
    ASSERT_EQ(got.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(got[i].syllable, all[i].syllable);
        EXPECT_EQ(got[i].notes, all[i].notes) << all[i].syllable;
        EXPECT_EQ(got[i].inTune, all[i].inTune) << all[i].syllable;
        EXPECT_EQ(got[i].near, all[i].near) << all[i].syllable;
        EXPECT_NEAR(got[i].meanCents, all[i].meanCents, 1e-6) << all[i].syllable;
    }
    EXPECT_DOUBLE_EQ(got[1].InTunePercent(), 50.0);
    // From day 2 on, the first take is left out.
    const std::vector<SyllableTally> late = PerSyllable(rows, 2);
    ASSERT_EQ(late.size(), 6u);
    EXPECT_EQ(late[2].syllable, "re");
    EXPECT_EQ(late[2].near, 0);
    EXPECT_EQ(late[2].meanCents, 0.0);
    EXPECT_NEAR(late[3].meanCents, -10.0, 1e-6);
}

TEST(HistorySums, PerIntervalCountsLeapsFromNotesSungNearTheirPitch)
{
    const HistoryRows rows =
        Rows{}
            // up a tone (second in tune), up a fifth (second flat), down an octave (in tune),
            // a repeated note, and a leap wider than an octave: neither counts.
            .Take(1, "a#1", {{"do", 60, T}, {"re", 62, T}, {"la", 69, F, -30}, {"la", 57, T}, {"la", 57, T},
                             {"ti", 71, T}})
            // up a tone again: from a flat note it counts, from a missed or a wrong one it does not.
            .Take(1, "a#2", {{"do", 60, F, -30}, {"re", 62, S, 40}, {"mi", 64, T}})
            .Take(2, "a#3", {{"do", 60, M}, {"re", 62, T}, {"do", 60, W, 150}, {"re", 62, T}})
            // down a semitone and a tritone, from sharp notes.
            .Take(2, "a#4", {{"do", 60, S, 30}, {"ti", 59, T}, {"fa", 53, M}})
            .rows;
    const std::vector<IntervalTally> all = PerInterval(rows, AllDays);
    ASSERT_EQ(all.size(), 24u);
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(all[i].semitones, i < 12 ? static_cast<int>(i) - 12 : static_cast<int>(i) - 11);
    const auto at = [](const std::vector<IntervalTally>& tallies, int semitones) {
        return std::make_pair(tallies[static_cast<std::size_t>(semitones < 0 ? semitones + 12 : semitones + 11)].sung,
                              tallies[static_cast<std::size_t>(semitones < 0 ? semitones + 12 : semitones + 11)].inTune);
    };
    using P = std::pair<int64_t, int64_t>;
    EXPECT_EQ(at(all, 2), P(3, 2));     // 60-62 in tune, 60-62 flat to sharp, 62-64 sharp to in tune
    EXPECT_EQ(at(all, -2), P(1, 0));    // 62-60 to a wrong note
    EXPECT_EQ(at(all, 7), P(1, 0));     // 62-69
    EXPECT_EQ(at(all, -12), P(1, 1));   // 69-57
    EXPECT_EQ(at(all, -1), P(1, 1));    // 60-59
    EXPECT_EQ(at(all, -6), P(1, 0));    // 59-53 missed
    int64_t sung = 0;
    for (const IntervalTally& tally : all)
        sung += tally.sung;
    EXPECT_EQ(sung, 8);
    EXPECT_DOUBLE_EQ(all[13].InTunePercent(), 200.0 / 3.0);
    // Day 2 alone: the tone from a wrong note is not one.
    EXPECT_EQ(at(PerInterval(rows, 2), 2), P(0, 0));
    EXPECT_EQ(at(PerInterval(rows, 2), -1), P(1, 1));
}

TEST(HistorySums, MostMissedCellsRankedByMissedTakesThenShare)
{
    const N ok{"do", 60, T};
    const N off{"do", 60, F, -40};
    const HistoryRows rows = Rows{}
                                 .Take(1, "a#1", {ok, off})
                                 .Take(1, "a#1", {ok, ok})
                                 .Take(1, "a#1", {off})
                                 .Take(2, "b#7", {ok, {"re", 62, M}})
                                 .Take(2, "b#7", {off})
                                 .Take(3, "a#2", {ok})
                                 .Take(3, "c#3", {{"mi", 64, W, 200}})
                                 .Take(3, "c#3", {ok})
                                 .Take(3, "a#5", {off})
                                 .rows;
    struct Expect {
        std::string file;
        int number;
        int64_t takes, missed;
    };
    struct Case {
        int32_t from;
        std::size_t limit;
        std::vector<Expect> cells;
    };
    // b#7 and a#1 both missed twice: b#7 in every take goes first. Among the
    // ones missed once, a#5 (always) before c#3 (half); a#2 is never missed.
    const Case cases[] = {
        {AllDays, 10, {{"b", 7, 2, 2}, {"a", 1, 3, 2}, {"a", 5, 1, 1}, {"c", 3, 2, 1}}},
        {AllDays, 2, {{"b", 7, 2, 2}, {"a", 1, 3, 2}}},
        {3, 10, {{"a", 5, 1, 1}, {"c", 3, 2, 1}}},
        {4, 10, {}},
    };
    for (const Case& c : cases) {
        const std::vector<CellTally> got = MostMissedCells(rows, c.from, c.limit);
        ASSERT_EQ(got.size(), c.cells.size()) << "from " << c.from << " limit " << c.limit;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].file, c.cells[i].file);
            EXPECT_EQ(got[i].number, c.cells[i].number);
            EXPECT_EQ(got[i].takes, c.cells[i].takes);
            EXPECT_EQ(got[i].missed, c.cells[i].missed);
        }
    }
}

}  // namespace
