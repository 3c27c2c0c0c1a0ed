/*
 * Tests search_tree on the fixture tree. Matching ignores case, Cyrillic included, and every word
 * of the query must be found somewhere in a connection's name, host or user. Hits list a folder's
 * own connections before its subfolders. Each hit carries a "name  (user@host)" row, a folder
 * label, the path of folder indices and the index within that folder.
 */
#include "connections/search.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace varnolt {
namespace {

std::vector<std::string> rows(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const SearchHit& h : hits) out.push_back(h.row);
    return out;
}

TEST(Search, MatchesNameHostAndUserIgnoringCase) {
    const Folder tree = testing::sample_tree();
    struct Case {
        const char* query;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"ALPHA", {"a0  (ann@alpha.example)", "a1  (root@alpha2.example)"}},
        {"ПЁТР", {"r1  (Пётр@Web.Example)"}},
        {"web.example", {"r1  (Пётр@Web.Example)"}},
        {"example ann", {"a0  (ann@alpha.example)"}},  // spans host and user
        {"r1 web", {"r1  (Пётр@Web.Example)"}},
        // Own connections before subfolders: root first, then A, then B.
        {"M",
         {"r0  (admin@gw.example)", "r1  (Пётр@Web.Example)", "a0  (ann@alpha.example)", "a1  (root@alpha2.example)",
          "b0  (bob@bee.example)"}},
        {"nothing like it", {}},
    };
    // "M" matches every connection, because every host contains "example".
    for (const Case& c : cases) EXPECT_EQ(rows(search_tree(tree, c.query)), c.expect) << c.query;
}

TEST(Search, HitsCarryTheirPositionAndFolderText) {
    // "b" finds r1 through its host "Web.Example" and b0 through its name.
    const auto hits = search_tree(testing::sample_tree(), "b");
    ASSERT_GE(hits.size(), 2u);
    const SearchHit* root_hit = nullptr;
    const SearchHit* b_hit = nullptr;
    for (const SearchHit& h : hits) {
        if (h.row.starts_with("r1")) root_hit = &h;
        if (h.row.starts_with("b0")) b_hit = &h;
    }
    ASSERT_TRUE(root_hit && b_hit);
    EXPECT_EQ(root_hit->folder, "Корень");
    EXPECT_TRUE(root_hit->path.empty());
    EXPECT_EQ(root_hit->index, 1u);
    EXPECT_EQ(b_hit->folder, "Папка: /A/B");
    // b0's path {0, 0} means folder A, then its first subfolder B.
    EXPECT_EQ(b_hit->path, (std::vector<std::size_t>{0, 0}));
}

TEST(Search, QueryIsTrimmedAndBlankMeansTree) {
    EXPECT_EQ(search_query("   \t "), "");
    EXPECT_EQ(search_query("  gw "), "gw");
}

TEST(Search, LowerCaseKeepsInvalidBytes) {
    EXPECT_EQ(lower_utf8("AbÇ ЖЁ"), "abç жё");
    // Bytes that are not valid UTF-8 pass through unchanged, while the ASCII letters around them
    // are still lowered.
    EXPECT_EQ(lower_utf8(std::string("A\xff\xc3Z", 4)), std::string("a\xff\xc3z", 4));
}

}  // namespace
}  // namespace varnolt
