// The indexed selection and removal query against the literal rules
// (oracle.cpp) on thousands of seeded random histories.
#include "oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qmxhist.h"

namespace {

int Pick(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}
bool Chance(std::mt19937& rng, double p) {
    return std::bernoulli_distribution(p)(rng);
}

int RandomOperation(std::mt19937& rng) {
    const int r = Pick(rng, 0, 99);
    return r < 72 ? 1 : r < 97 ? 2 : 3;
}

std::string RandomRef(std::mt19937& rng) {
    const int r = Pick(rng, 0, 19);
    char buf[64];
    if (r == 0) return "junk";
    if (r == 1) return "9.0.1";
    // Blanks, signs and trailing text as "%d.%d.%d.%d" takes them.
    if (r == 3) return " 9. 0.+1. 0003";
    if (r == 4) return "9.0.2.1abc";
    if (r == 5) return "9.0.-1.2";
    if (r == 6) return "9.0.1.99999999999";
    if (r == 7) return "9 .0.1.3";
    const int major = r == 2 ? 8 : 9;
    const int minor = r == 2 ? 1 : 0;
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%04d", major, minor, Pick(rng, 0, 3), Pick(rng, 0, 6));
    return buf;
}

// How long a random release history is, and how far its packs and numbers
// spread.
struct Shape {
    int records = 36;
    int packs = 3;
    int fixes = 6;
};

// Dependencies only ever name what could be there; a mix of groups, single
// packs, fixes installed, re-installed and removed, plus odd records.
void FillRelease(MemHistory& h, std::mt19937& rng, const Shape& shape = {}) {
    const int n = Pick(rng, 1, shape.records);
    const bool structured = Chance(rng, 0.5);
    if (structured) h.Add(HIST_TYPE_PR, 1, 0, Pick(rng, 1, 3));
    for (int i = structured ? 1 : 0; i < n; ++i) {
        const int r = Pick(rng, 0, 99);
        int type;
        if (r < 6)
            type = HIST_TYPE_PR;
        else if (r < 16)
            type = HIST_TYPE_SP;
        else if (r < 26)
            type = HIST_TYPE_SS;
        else if (r < 36)
            type = HIST_TYPE_SE;
        else if (r < 92)
            type = HIST_TYPE_FX;
        else if (r < 97)
            type = HIST_TYPE_CU;
        else
            type = Pick(rng, 0, 1) == 0 ? 0 : 7;
        int op = RandomOperation(rng);
        // Groups and markers are written as installs by the library itself.
        if (structured && (type == HIST_TYPE_SS || type == HIST_TYPE_SE || type == HIST_TYPE_CU))
            op = 1;
        const int sp = Pick(rng, 0, shape.packs);
        const int num = type == HIST_TYPE_FX ? Pick(rng, 0, shape.fixes) : Pick(rng, 0, 4);
        HIST__ITEM* it = h.Add(type, op, sp, num);
        if (Chance(rng, 0.3)) {
            std::vector<std::string> refs;
            const int k = Pick(rng, 1, 3);
            for (int j = 0; j < k; ++j) refs.push_back(RandomRef(rng));
            if (Chance(rng, 0.1)) refs.push_back(refs.front());
            MemHistory::SetRequired(it, refs);
        }
    }
}

void FillMaster(MemHistory& h, std::mt19937& rng) {
    static const char* const kProducts[] = {"Orvell", "ORVELL", "orvell", "Tool", "tool", nullptr};
    const int n = Pick(rng, 1, 30);
    for (int i = 0; i < n; ++i) {
        HIST__ITEM* it = h.Add(0, RandomOperation(rng), Pick(rng, 7, 9), Pick(rng, 0, 2));
        const int p = Pick(rng, 0, 19);
        it->Comment = kProducts[p % 5] != nullptr ? strdup(kProducts[p % 5]) : nullptr;
        if (p == 19) {
            free(it->Comment);
            it->Comment = nullptr;
        }
    }
}

std::vector<std::string> ToVector(char** list) {
    std::vector<std::string> v;
    if (list == nullptr) return v;
    for (char** p = list; *p != nullptr; ++p) v.push_back(*p);
    return v;
}

void FreeList(char** list) {
    if (list == nullptr) return;
    for (char** p = list; *p != nullptr; ++p) free(*p);
    free(list);
}

constexpr int kHistories = 3000;

// Uninstall records of SS, SE and CU make the replay complain on stderr;
// the random histories have plenty of them.
class OracleTest : public ::testing::Test {
  protected:
    void SetUp() override { ::testing::internal::CaptureStderr(); }
    void TearDown() override { ::testing::internal::GetCapturedStderr(); }
};

// The library's release selection against the literal rules on `rounds`
// random histories of `shape`, in each of `modes`.
void CompareFilters(unsigned seed, int rounds, const Shape& shape, std::vector<int> modes) {
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        MemHistory h("orvell", 9, 0);
        FillRelease(h, rng, shape);
        for (int mode : modes) {
            h.Scramble();
            oracle::Filter(h.cb(), mode);
            const auto expected = h.Flags();
            h.Scramble();
            HistFilter(h.cb(), mode);
            ASSERT_EQ(h.Flags(), expected) << "round " << round << " mode " << mode << "\n"
                                           << h.Describe();
        }
    }
}

TEST_F(OracleTest, FilterMatchesTheLiteralRules) {
    CompareFilters(20260213, kHistories, Shape{}, {0, 1, 2, 5});
}

// Long histories over many packs that share their fix numbers: keys spread
// over many pages of the indexes, and installed packs hide listed records of
// many packs at once.
TEST_F(OracleTest, FilterMatchesTheLiteralRulesOverManyPacks) {
    CompareFilters(4242, kHistories / 20, Shape{300, 40, 70}, {1, 2});
}

TEST_F(OracleTest, FilterMasterMatchesTheLiteralRules) {
    std::mt19937 rng(7041);
    const char* const products[] = {nullptr, "orvell", "TOOL", "absent"};
    // Master files have fewer shapes; half as many cover them.
    for (int round = 0; round < kHistories / 2; ++round) {
        MemHistory h("Master", 0, 0);
        FillMaster(h, rng);
        for (int mode : {0, 1, 2, 3}) {
            for (const char* product : products) {
                h.Scramble();
                oracle::FilterMaster(h.cb(), product, mode);
                const auto expected = h.Flags();
                h.Scramble();
                HistFilterMaster(h.cb(), product, mode);
                ASSERT_EQ(h.Flags(), expected)
                    << "round " << round << " mode " << mode << " product "
                    << (product ? product : "(all)") << "\n"
                    << h.Describe();
            }
        }
    }
}

TEST_F(OracleTest, ModQueryMatchesTheLiteralRecursion) {
    std::mt19937 rng(99);
    int compared = 0;
    int gaveUp = 0;
    for (int round = 0; round < kHistories; ++round) {
        MemHistory h("orvell", 9, 0);
        FillRelease(h, rng);
        for (int q = 0; q < 6; ++q) {
            // Mostly references that occur in the file, sometimes not.
            int sp = Pick(rng, 0, 3);
            int num = Pick(rng, 0, 6);
            if (Chance(rng, 0.8)) {
                const HIST__ITEM* it = h.items()[static_cast<size_t>(
                    Pick(rng, 0, static_cast<int>(h.items().size()) - 1))];
                sp = it->ServicePack;
                num = it->Number;
            }
            static const int kTypes[] = {HIST_TYPE_FX, HIST_TYPE_SP, 0,
                                         HIST_TYPE_PR, -1,           HIST_TYPE_SS};
            const int type = kTypes[Pick(rng, 0, 5)];
            const oracle::ModQueryResult expected = oracle::ModQuery(h.cb(), sp, num, type);
            if (expected.gaveUp) {
                ++gaveUp;
                continue;
            }
            char** sentinel = reinterpret_cast<char**>(&rng);
            char** list = sentinel;
            const int code = HistModQuery(&list, h.cb(), sp, num, type);
            ASSERT_EQ(code, expected.code)
                << "round " << round << " query " << sp << "." << num << " type " << type << "\n"
                << h.Describe();
            ASSERT_EQ(list != sentinel, expected.wrote) << "round " << round << "\n"
                                                        << h.Describe();
            if (list == sentinel) continue;
            EXPECT_EQ(ToVector(list), expected.list)
                << "round " << round << " query " << sp << "." << num << " type " << type << "\n"
                << h.Describe();
            FreeList(list);
            ++compared;
        }
    }
    // The budget only guards against pathological random graphs.
    EXPECT_LT(gaveUp, compared / 100 + 1);
    EXPECT_GT(compared, kHistories);
}

}  // namespace
