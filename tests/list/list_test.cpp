/*
 * Checks a list whose elements belong to the caller and carry their own next and previous links,
 * with membership tracked by index. Tests change the fixture's fresh list through add, remove and
 * clear, then compare walk() with the expected index order. Because walk() also checks back links,
 * last and len, an order check covers the structure too.
 */
#include "list/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ListFixture : ::testing::Test {
    indexed_list* list = create_indexed_list(8, "KEY");
    indexed_list_elem elems[8];
    ListFixture() {
        for (int i = 0; i < 8; ++i) {
            elems[i].index = i;
            elems[i].obj = &elems[i];
        }
    }
    ~ListFixture() override { free_indexed_list(list); }

    // Walks first..last and checks the back links and `last` on the way.
    std::vector<int> walk() {
        std::vector<int> out;
        // Emptiness is judged by len alone, so first and last are not looked at here.
        if (list->len == 0) return out;
        const indexed_list_elem* prev = nullptr;
        for (const indexed_list_elem* e = list->first; e != nullptr; e = e->next) {
            EXPECT_EQ(e->previous, prev);
            out.push_back(e->index);
            prev = e;
        }
        EXPECT_EQ(list->last, prev);
        EXPECT_EQ(static_cast<int>(out.size()), list->len);
        return out;
    }
    void add(std::initializer_list<int> indices) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        for (int i : indices) ASSERT_EQ(add_to_indexed_list(list, &elems[i]), 1);
    }
};

TEST_F(ListFixture, AddKeepsInsertionOrderAndRejectsDuplicates) {
    add({3, 1, 5});
    EXPECT_EQ(add_to_indexed_list(list, &elems[1]), 0);
    EXPECT_EQ(walk(), (std::vector<int>{3, 1, 5}));
    EXPECT_EQ(list->active[1], 1);
    EXPECT_EQ(list->active[2], 0);
}

TEST_F(ListFixture, RemovalOfHeadMiddleTailAndOnly) {
    struct Case {
        std::vector<int> removed;
        std::vector<int> left;
    };
    // The {1, 2} case removes neighbours: taking out 1 links 0 to 2, so taking out 2 must then
    // link 0 to 3.
    const Case cases[] = {
        {{0}, {1, 2, 3}}, {{2}, {0, 1, 3}}, {{3}, {0, 1, 2}}, {{1, 2}, {0, 3}}, {{0, 1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        indexed_list_clear(list);
        add({0, 1, 2, 3});
        for (int i : c.removed) EXPECT_EQ(remove_from_indexed_list(list, &elems[i]), 1);
        EXPECT_EQ(walk(), c.left);
    }
    EXPECT_EQ(remove_from_indexed_list(list, &elems[0]), 0);
    // After the only element went, the next add starts a fresh one-element list.
    add({6});
    EXPECT_EQ(list->first, &elems[6]);
    EXPECT_EQ(list->last, &elems[6]);
    EXPECT_EQ(walk(), (std::vector<int>{6}));
}

TEST_F(ListFixture, ClearForgetsEverythingWhateverLinksRemain) {
    add({2, 4, 7});
    indexed_list_clear(list);
    EXPECT_TRUE(walk().empty());
    EXPECT_EQ(remove_from_indexed_list(list, &elems[4]), 0);
    // Adding in the reverse of the old order would expose a leftover link from 2 to 4.
    add({4, 2});
    EXPECT_EQ(walk(), (std::vector<int>{4, 2}));
}

TEST_F(ListFixture, WalkThatRemovesItsCurrentElementVisitsEachOnce) {
    add({0, 1, 2, 3, 4});
    std::vector<int> visited;
    // The step reads e->next after e may have been removed, so removal must leave that link in
    // place.
    for (indexed_list_elem* e = list->first; e != nullptr; e = e->next) {
        visited.push_back(e->index);
        if (e->index % 2 == 0) remove_from_indexed_list(list, e);
    }
    EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(walk(), (std::vector<int>{1, 3}));
}

TEST_F(ListFixture, OutOfRangeIndexIsNeverListed) {
    indexed_list_elem stray;
    // With 8 slots the valid indices are 0 to 7, so 8 and -1 sit just outside either end.
    stray.index = 8;
    EXPECT_EQ(add_to_indexed_list(list, &stray), 0);
    stray.index = -1;
    EXPECT_EQ(add_to_indexed_list(list, &stray), 0);
    EXPECT_EQ(list->len, 0);
}

}  // namespace
