#include "transport/BrowseList.h"

#include "helpers/CaseName.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

using Names = BrowseList::Names;

// One event of a scripted browse: "+name" an advertisement appeared, "-name" one went,
// "end" the cache is read out, "all" all the daemon knows for now has arrived.
struct Case {
    std::string name;
    std::vector<std::string> events;
    std::vector<Names> told; // what the owner hears, in order
};

std::optional<Names> apply(BrowseList& list, const std::string& event) {
    if (event == "end") {
        return list.endOfBurst();
    }
    if (event == "all") {
        return list.allForNow();
    }
    const std::string name = event.substr(1);
    return event[0] == '+' ? list.added(name) : list.removed(name);
}

class BrowseListRules : public testing::TestWithParam<Case> {};

TEST_P(BrowseListRules, TellsTheOwner) {
    BrowseList list;
    std::vector<Names> told;
    for (const auto& event : GetParam().events) {
        if (auto names = apply(list, event)) {
            told.push_back(*names);
        }
    }
    EXPECT_EQ(told, GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, BrowseListRules,
    testing::Values(Case{"a burst is told once at its end, sorted",
                         {"+Echo", "+Delta", "+Charlie", "+Bravo", "+Alpha", "all"},
                         {{"Alpha", "Bravo", "Charlie", "Delta", "Echo"}}},
                    Case{"the cache read out ends a burst but not the collecting",
                         {"+Alpha", "end", "+Bravo", "+Charlie", "all"},
                         {{"Alpha"}, {"Alpha", "Bravo", "Charlie"}}},
                    Case{"an end without changes tells nothing", {"end", "all", "end"}, {}},
                    Case{"after all for now every change is told as it comes",
                         {"all", "+Alpha", "+Bravo", "-Alpha"},
                         {{"Alpha"}, {"Alpha", "Bravo"}, {"Bravo"}}},
                    Case{"changes made and undone within a burst are still told",
                         {"+Alpha", "-Alpha", "all"},
                         {{}}},
                    Case{"names sort by plain byte values, not by language",
                         {"+\xC3\x84pfel", "+apple", "+Zeta", "+Apple", "all"},
                         {{"Apple", "Zeta", "apple", "\xC3\x84pfel"}}}),
    test::ByCaseName{});

INSTANTIATE_TEST_SUITE_P(Counting, BrowseListRules,
                         testing::Values(Case{"a name seen on two interfaces is listed once",
                                              {"+Alpha", "+Alpha", "all"},
                                              {{"Alpha"}}},
                                         Case{"a name stays until its last advertisement goes",
                                              {"all", "+Alpha", "+Alpha", "-Alpha", "-Alpha"},
                                              {{"Alpha"}, {"Alpha"}, {"Alpha"}, {}}},
                                         Case{"a removal never added leaves no debt behind",
                                              {"all", "-Alpha", "+Alpha", "-Alpha"},
                                              {{}, {"Alpha"}, {}}},
                                         Case{"each name counts on its own",
                                              {"+Alpha", "+Bravo", "+Alpha", "all", "-Alpha",
                                               "-Bravo"},
                                              {{"Alpha", "Bravo"}, {"Alpha", "Bravo"}, {"Alpha"}}}),
                         test::ByCaseName{});

} // namespace
} // namespace velloway
