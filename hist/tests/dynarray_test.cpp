// The growable pointer array and its two cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hist_internal.h"
#include "select_internal.h"

namespace {
std::vector<std::string> Strings(const HIST_DYN__ARRAY& a) {
    std::vector<std::string> out;
    for (int i = 0; a.Buf[i] != nullptr; ++i) out.emplace_back(static_cast<const char*>(a.Buf[i]));
    return out;
}
}  // namespace

TEST(HistDa, FreshArrayDeliversNothing) {
    HIST_DYN__ARRAY a;
    a.CLen = a.CPos = a.Prev = 12345;  // garbage; Init must make it safe
    HistDaInit(&a);
    void* p = nullptr;
    EXPECT_EQ(HistDaNext(&a, &p), 0);
    EXPECT_EQ(a.Buf, nullptr);
    HistDaFree(&a);
}

TEST(HistDa, GrowsByTwentyAndStaysTerminated) {
    HIST_DYN__ARRAY a;
    HistDaInit(&a);
    int values[100];
    for (int i = 0; i < 100; ++i) {
        HistDaAppend(&a, &values[i]);
        EXPECT_EQ(a.CPos, i + 1);
        EXPECT_EQ(a.Buf[i + 1], nullptr);
        EXPECT_LE(a.CPos, a.CLen - 1);
        // 20 slots, then 40 from the 20th element, 60 from the 40th...
        EXPECT_EQ(a.CLen, 20 * ((i + 1) / 20 + 1));
    }
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a.Buf[i], &values[i]);
    HistDaFree(&a);
}

TEST(HistDa, ForwardAndBackwardCursors) {
    HIST_DYN__ARRAY a;
    HistDaInit(&a);
    int v[8];
    for (int& x : v) HistDaAppend(&a, &x);
    void* p = nullptr;
    HistDaRewind(&a);
    // Prev is left alone by a rewind.
    EXPECT_EQ(a.Prev, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(HistDaNext(&a, &p), 1);
        EXPECT_EQ(p, &v[i]);
    }
    EXPECT_EQ(HistDaGetPos(&a), 2);
    ASSERT_EQ(HistDaPrev(&a, &p), 1);
    EXPECT_EQ(p, &v[1]);
    ASSERT_EQ(HistDaPrev(&a, &p), 1);
    EXPECT_EQ(p, &v[0]);
    EXPECT_EQ(HistDaPrev(&a, &p), 0);
    ASSERT_EQ(HistDaNext(&a, &p), 1);  // the forward walk goes on undisturbed
    EXPECT_EQ(p, &v[3]);

    HistDaSetPos(&a, 5);
    ASSERT_EQ(HistDaNext(&a, &p), 1);
    EXPECT_EQ(p, &v[5]);
    HistDaSetPos(&a, 5);
    ASSERT_EQ(HistDaPrev(&a, &p), 1);
    EXPECT_EQ(p, &v[4]);

    // Reaching the end changes nothing.
    HistDaSetPos(&a, 7);
    ASSERT_EQ(HistDaNext(&a, &p), 1);
    p = nullptr;
    EXPECT_EQ(HistDaNext(&a, &p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(a.CPos, 8);
    EXPECT_EQ(a.Prev, 7);

    // Appending after a rewind truncates to the new element.
    HistDaRewind(&a);
    HistDaAppend(&a, &v[6]);
    EXPECT_EQ(a.Buf[0], &v[6]);
    EXPECT_EQ(a.Buf[1], nullptr);
    HistDaFree(&a);
}

TEST(HistDa, SortIsDescendingByBytes) {
    std::string s[] = {"9.0.1.0003", "9.0.10.0001", "9.0.2.0001", "9.0.1.0003", "9.0.1.0004"};
    HIST_DYN__ARRAY a;
    HistDaInit(&a);
    for (auto& x : s) HistDaAppend(&a, x.data());
    HistDaSort(&a, 0);
    EXPECT_EQ(Strings(a), (std::vector<std::string>{"9.0.2.0001", "9.0.10.0001", "9.0.1.0004",
                                                    "9.0.1.0003", "9.0.1.0003"}));
    HistDaFree(&a);
    // The elements are the caller's and stay untouched.
    EXPECT_EQ(s[0], "9.0.1.0003");
}

TEST(HistDa, UniqueLeavesNoEqualNeighbours) {
    struct Case {
        std::vector<std::string> in, out;
    } cases[] = {
        {{"9.0.1.0003", "9.0.2.0001", "9.0.1.0003"}, {"9.0.2.0001", "9.0.1.0003"}},
        {{"a", "a", "a"}, {"a"}},
        {{"b", "a", "b", "a", "b", "b"}, {"b", "a"}},
        {{"x"}, {"x"}},
        {{"c", "b", "a"}, {"c", "b", "a"}},
    };
    for (auto& c : cases) {
        HIST_DYN__ARRAY a;
        HistDaInit(&a);
        for (auto& x : c.in) HistDaAppend(&a, x.data());
        HistDaSort(&a, 1);
        EXPECT_EQ(Strings(a), c.out);
        // Appending after the sort continues the shortened list.
        std::string extra = "z";
        HistDaAppend(&a, extra.data());
        auto withExtra = c.out;
        withExtra.push_back("z");
        EXPECT_EQ(Strings(a), withExtra);
        HistDaFree(&a);
    }
}

TEST(HistDa, BulkAppendMatchesSingleAppends) {
    int v[130];
    std::vector<void*> all;
    for (int& x : v) all.push_back(&x);
    for (size_t already : {0, 1, 18, 19, 20, 39}) {
        for (size_t count : {0, 1, 18, 19, 20, 21, 40, 90}) {
            // bulk takes a copy; adopted takes a block of its own, as the
            // reader hands its records over.
            HIST_DYN__ARRAY one, bulk, adopted;
            HistDaInit(&one);
            HistDaInit(&bulk);
            HistDaInit(&adopted);
            for (size_t i = 0; i < already; ++i) {
                HistDaAppend(&one, all[i]);
                HistDaAppend(&bulk, all[i]);
                HistDaAppend(&adopted, all[i]);
            }
            for (size_t i = 0; i < count; ++i) HistDaAppend(&one, all[already + i]);
            ASSERT_TRUE(HistDaAppendMany(&bulk, all.data() + already, count));
            // With room to spare, and with too little for the terminating null.
            const size_t capacity = count % 2 == 1 ? count + 64 : std::max<size_t>(count, 1);
            auto** block = static_cast<void**>(std::malloc(sizeof(void*) * capacity));
            ASSERT_NE(block, nullptr);
            std::copy_n(all.data() + already, count, block);
            ASSERT_TRUE(HistDaAdopt(&adopted, block, count, capacity));
            SCOPED_TRACE(testing::Message() << already << " then " << count);
            for (const HIST_DYN__ARRAY* other : {&bulk, &adopted}) {
                ASSERT_EQ(other->Buf == nullptr, one.Buf == nullptr);
                if (one.Buf == nullptr) continue;
                EXPECT_EQ(other->CLen, one.CLen);
                EXPECT_EQ(other->CPos, one.CPos);
                for (int i = 0; i <= one.CPos; ++i) EXPECT_EQ(other->Buf[i], one.Buf[i]);
            }
            HistDaFree(&one);
            HistDaFree(&bulk);
            HistDaFree(&adopted);
        }
    }
}

TEST(BigArrayTest, EverySizeIsWritableAndReleased) {
    // Small sizes come from the heap, large ones from their own mapping.
    for (size_t bytes : {size_t{1}, size_t{255} << 10, size_t{256} << 10, size_t{3} << 20,
                         (size_t{4} << 20) + 1}) {
        char* block = static_cast<char*>(HistBigAlloc(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        std::memset(block, 0x5a, bytes);
        EXPECT_EQ(block[bytes - 1], 0x5a) << bytes;
        HistBigFree(block, bytes);
    }
    HistBigFree(nullptr, size_t{3} << 20);

    // Freed large blocks are handed out again: blocks alive at once are
    // never the same, whatever was freed before them.
    for (size_t bytes : {size_t{300} << 10, size_t{3} << 20}) {
        char* first = HistBigAlloc(bytes);
        ASSERT_NE(first, nullptr);
        std::memset(first, 1, bytes);
        HistBigFree(first, bytes);
        char* a = HistBigAlloc(bytes);
        char* b = HistBigAlloc(bytes);
        ASSERT_TRUE(a != nullptr && b != nullptr && a != b) << bytes;
        std::memset(a, 2, bytes);
        std::memset(b, 3, bytes);
        EXPECT_EQ(a[bytes - 1], 2);
        EXPECT_EQ(b[0], 3);
        HistBigFree(a, bytes);
        HistBigFree(b, bytes);
    }

    // A freed block serves a shorter one, cut to its length: what it no
    // longer covers is never handed out twice.
    struct Case {
        size_t freed, first, second;
    };
    for (const Case& c : {Case{size_t{6} << 20, size_t{3} << 20, size_t{3} << 20},
                          Case{size_t{6} << 20, size_t{300} << 10, size_t{5} << 20},
                          Case{size_t{1} << 20, size_t{600} << 10, size_t{700} << 10}}) {
        SCOPED_TRACE(testing::Message() << c.freed << " " << c.first << " " << c.second);
        char* old = HistBigAlloc(c.freed);
        ASSERT_NE(old, nullptr);
        HistBigFree(old, c.freed);
        char* a = HistBigAlloc(c.first);
        char* b = HistBigAlloc(c.second);
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_TRUE(a + c.first <= b || b + c.second <= a);
        std::memset(a, 4, c.first);
        std::memset(b, 5, c.second);
        EXPECT_EQ(a[c.first - 1], 4);
        EXPECT_EQ(b[0], 5);
        HistBigFree(a, c.first);
        HistBigFree(b, c.second);
    }

    // A vector growing through the sizes keeps its elements.
    std::vector<int, HistBigAllocator<int>> v;
    for (int i = 0; i < 1 << 20; ++i) v.push_back(i);
    for (int i = 0; i < 1 << 20; i += 4099) EXPECT_EQ(v[static_cast<size_t>(i)], i);
}

TEST(IndexMapTest, AgreesWithAPlainMap) {
    // Numbers in runs, the same number under several packs, far-apart and
    // negative keys; pages are shared by packs, and a cell by a single pack.
    std::mt19937 rng(77);
    HistIndexMap map;
    std::map<uint64_t, int> plain;
    for (int i = 0; i < 200000; ++i) {
        const int r = std::uniform_int_distribution<int>(0, 9)(rng);
        const int sp = r < 6 ? i % 20 : std::uniform_int_distribution<int>(-3, 40)(rng);
        const int num = r < 6 ? i / 3 : std::uniform_int_distribution<int>(-100, 1 << 20)(rng);
        const uint64_t key = HistPairKey(sp, num);
        if (r == 9) {
            const auto found = plain.find(key);
            ASSERT_EQ(map.Find(key), found == plain.end() ? -1 : found->second) << sp << "." << num;
            continue;
        }
        int& slot = map[key];
        const auto found = plain.find(key);
        ASSERT_EQ(slot, found == plain.end() ? -1 : found->second) << sp << "." << num;
        slot = i;
        plain[key] = i;
    }
    for (const auto& [key, value] : plain) ASSERT_EQ(map.Find(key), value);
}
