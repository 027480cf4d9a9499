/*
 * Exercises growing, inserting, removing and copying on string arrays, compared as joined text. A
 * second test feeds an array its own elements while it reallocates. The last one passes bad
 * indexes and counts, which must be logged and counted without harming the contents.
 */
#include <gtest/gtest.h>

#include <string>

#include "qivutils/Logging.h"
#include "qivutils/QivArray.h"

using qiv_templ::CQivArray;

namespace {

std::string Join(const CQivArray<std::string>& a) {
    std::string s;
    for (int i = 0; i < a.GetSize(); ++i) s += (i ? "," : "") + a[i];
    return s;
}

TEST(QivArray, GrowsInsertsAndRemoves) {
    CQivArray<std::string> a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.Add("a"), 0);
    EXPECT_EQ(a.Add("b"), 1);
    a.InsertAt(1, "x", 2);
    EXPECT_EQ(Join(a), "a,x,x,b");
    a.RemoveAt(1, 2);
    EXPECT_EQ(Join(a), "a,b");
    a.SetAt(1, "B");
    a[0] = "A";
    a.ElementAt(0) += "!";
    EXPECT_EQ(Join(a), "A!,B");
    EXPECT_EQ(a.GetCount(), 2);
    EXPECT_EQ(a.GetUpperBound(), 1);

    // With two elements, index 4 first adds empty ones at 2 and 3, so the size becomes 5.
    a.InsertAt(4, "end");  // beyond the end: grows with default elements first
    EXPECT_EQ(Join(a), "A!,B,,,end");
    a.SetSize(2);
    EXPECT_EQ(Join(a), "A!,B");

    CQivArray<std::string> b;
    b.Copy(a);
    EXPECT_EQ(b.Append(a), 2);
    EXPECT_EQ(Join(b), "A!,B,A!,B");
    // All of a goes in at index 1, between the first A! and B.
    b.InsertAt(1, &a);
    EXPECT_EQ(Join(b), "A!,A!,B,B,A!,B");
    b.RemoveAll();
    b.FreeExtra();
    EXPECT_TRUE(b.IsEmpty());
}

TEST(QivArray, ElementsOfItselfCanBeAddedAndInserted) {
    // Each call takes an element of the array while the array reallocates.
    CQivArray<std::string> a;
    a.Add(std::string(40, 'q'));
    for (int i = 0; i < 6; ++i) a.Add(a[0]);
    // Seven elements plus 20 make 27, and appending the array to itself doubles that to 54.
    a.InsertAt(0, a[3], 20);
    a.Append(a);
    EXPECT_EQ(a.GetSize(), 54);
    for (const auto& s : a) EXPECT_EQ(s, std::string(40, 'q'));
}

TEST(QivArray, OutOfRangeIsRecordedAndChangesNothing) {
    qiv_logging::CaptureSink log;
    const unsigned before = qiv_logging::ConsistencyCheckCount();
    CQivArray<int, int> a;
    a.Add(1);
    a.Add(2);
    EXPECT_EQ(a.GetAt(2), 0);
    a[-1] = 99;  // lands in the scratch element
    EXPECT_EQ(a.GetAt(-1), 0);
    a.SetAt(5, 7);
    a.RemoveAt(2);
    a.RemoveAt(0, -1);
    a.InsertAt(-1, 5);
    a.SetSize(-3);
    EXPECT_EQ(a.GetSize(), 2);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 2);
    a.RemoveAt(1, 10);  // removes up to the end, and says so
    EXPECT_EQ(a.GetSize(), 1);
    // Reads count too: two GetAt, a[-1], SetAt, InsertAt, SetSize and three RemoveAt make nine.
    // The total outlives a single test, hence the difference from before.
    EXPECT_EQ(qiv_logging::ConsistencyCheckCount(), before + 9);
    EXPECT_TRUE(log.Contains("CQivArray::SetAt: index out of range"));
}

}  // namespace
