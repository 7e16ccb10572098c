// The drivers run these routines on every frame: the searches and the in-place routines
// must not touch the heap, and the copying routines allocate their result exactly once.
// The program counts every operator new of the process while a routine runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "common/QStrings.h"

namespace {
std::atomic<long> Allocations{0};

template <typename Action>
long AllocationsOf(Action action)
{
    const long before = Allocations.load();
    action();
    return Allocations.load() - before;
}
}  // namespace

void* operator new(std::size_t size)
{
    ++Allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

TEST(QStringsAllocation, SearchesAndInPlaceRoutinesAllocateNothing)
{
    const std::string text = "  \r\n+012345.67 kg ST,GS,\r\n  this text is longer than any short-string buffer";
    std::string work = text;
    const TCharSet digits = MakeCharSet("0123456789.");
    int32_t sink = 0;
    EXPECT_EQ(AllocationsOf([&] { sink += FindNoCase("SHORT-STRING", text, 1); }), 0);
    EXPECT_EQ(AllocationsOf([&] { sink += FindForward("kg", text, 1); }), 0);
    EXPECT_EQ(AllocationsOf([&] { sink += FindLastBefore(",", text, 2147483647); }), 0);
    EXPECT_EQ(AllocationsOf([&] { sink += ReplaceCharInPlace(work, '\r', ' '); }), 0);
    EXPECT_EQ(AllocationsOf([&] { RemoveCharsInSet(work, MakeCharSet(" ")); }), 0);
    EXPECT_EQ(AllocationsOf([&] { KeepCharsInSet(work, digits); }), 0);
    EXPECT_EQ(work, "012345.67");
    EXPECT_GT(sink, 0);
}

TEST(QStringsAllocation, CopyingRoutinesAllocateOnce)
{
    const std::string text = "PORT=1;SPEED=9600;PARITY=0;TENZO_BU4263_ARRAY_COUNT=10;";
    std::string result;
    EXPECT_EQ(AllocationsOf([&] { result = ReplaceAllNoCase(text, ";", "\r\n"); }), 1);
    EXPECT_EQ(result.size(), text.size() + 4);
    EXPECT_EQ(AllocationsOf([&] { result = RemoveChar(text, ';'); }), 1);
    EXPECT_EQ(result.size(), text.size() - 4);
}
