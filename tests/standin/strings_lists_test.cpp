/*
 * Exercises the platform string, the lists of strings and of components, and the component handle
 * through their public calls and through KOVUnicodeStringBytes, which reaches the byte counts and
 * spare bytes. The string tests come first, then the list tests that build on them, then the
 * handle tests, which count live objects. Lengths are chosen on both sides of the sizes where
 * storage changes, since copying, moving and growing may take another path there. List positions
 * start at 1 while the vectors of expected items start at 0, so the checks shift by one. Texts
 * that may hold a NUL are made with a byte count and compared as std::string, because a const
 * char* ends at the first NUL.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "KOVBaseUnknown_var.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "PlatformTexts.h"

namespace {

using qorppr::test::List;
using qorppr::test::Text;
// The null pointer is cast so that both entries of the braced list have the type const char*.
// `assigned` starts with text, so an assignment that did nothing for null or "" would be noticed.
TEST(UnicodeString, NullAndEmptyTextsAreEmpty) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    const KOVUnicodeString constructed(text);
    KOVUnicodeString assigned("before");
    assigned = text;
    for (const KOVUnicodeString* string :
         {&constructed, static_cast<const KOVUnicodeString*>(&assigned)}) {
      EXPECT_TRUE(string->IsEmpty());
      EXPECT_EQ(string->GetLengthInChar(), 0);
      EXPECT_STREQ(string->ConvertToChar(), "");
    }
  }
  EXPECT_TRUE(KOVUnicodeString().IsEmpty());
}

// The source changes after both copies were made, then a copy changes and the source is read
// again, so text shared in either direction would show.
TEST(UnicodeString, CopiesAreIndependentOfTheirSource) {
  KOVUnicodeString source("abc");
  KOVUnicodeString copy(source);
  KOVUnicodeString assigned;
  assigned = source;
  source.Append("def");
  EXPECT_EQ(copy, "abc");
  EXPECT_EQ(assigned, "abc");
  copy = "x";
  EXPECT_EQ(source, "abcdef");
}

// The five characters take 2 + 1 + 2 + 1 + 3 = 9 bytes: two bytes for each accented letter, three
// for the euro sign, one for the t and one for the space.
TEST(UnicodeString, CharactersAreCodePointsAndBytesPassUnchanged) {
  const KOVUnicodeString text("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");  // "été €"
  EXPECT_EQ(text.GetLengthInChar(), 5);
  EXPECT_EQ(KOVUnicodeStringBytes::Count(text), 9u);
  EXPECT_STREQ(text.ConvertToChar(), "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
  EXPECT_STREQ(static_cast<const char*>(text), text.ConvertToChar());
}

// A sequence counts as one character only when it is complete and valid; otherwise its bytes count
// singly. So E2 82, cut short, gives 2, and the surrogate ED A0 80 gives 3, although its lead byte
// announces three bytes.
TEST(UnicodeString, EveryByteOutsideAValidSequenceIsACharacterOfItsOwn) {
  const struct {
    const char* name;
    std::string bytes;
    int characters;
  } cases[] = {
      {"empty", "", 0},
      {"ASCII", "ab", 2},
      {"two-byte sequence", "\xC3\xA9", 1},
      {"four-byte sequence", "\xF0\x9F\x98\x80", 1},
      {"lone continuation bytes", "\x80\x81", 2},
      {"lone continuation byte", "\xA0", 1},
      {"lead byte at the end", "a\xC3", 2},
      {"three-byte sequence cut short", "\xE2\x82", 2},
      {"lead byte before ASCII", "\xC3(", 2},
      {"overlong form", "\xC0\xAF", 2},
      {"surrogate", "\xED\xA0\x80", 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"never a lead byte", "\xFF\xFE", 2},
      {"NUL inside", std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) {
    // Made by byte count: through const char* the case with a NUL inside would end after its first
    // byte and count 1 instead of 3.
    const KOVUnicodeString text = KOVUnicodeStringBytes::Make(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(text.GetLengthInChar(), c.characters) << c.name;
    EXPECT_EQ(text.IsEmpty(), c.characters == 0) << c.name;
  }
}

TEST(UnicodeString, OnlyTheEmptyTextHasNoCharacters) {
  // Every text of one and of two bytes: at least one character, at most one per byte.
  for (unsigned first = 0; first < 256; ++first) {
    // Steps of 17 take the second byte through 00, 11, 22 and so on to FF: 16 values that include
    // both ends and fall among ASCII, continuation and lead bytes, without running all 65,536
    // pairs.
    for (unsigned second = 0; second < 256; second += 17) {
      const char bytes[] = {static_cast<char>(first), static_cast<char>(second)};
      for (const std::size_t length : {std::size_t{1}, std::size_t{2}}) {
        const KOVUnicodeString text = KOVUnicodeStringBytes::Make(bytes, length);
        EXPECT_GE(text.GetLengthInChar(), 1) << first << " " << second;
        EXPECT_LE(text.GetLengthInChar(), static_cast<int>(length)) << first << " " << second;
      }
    }
  }
}

TEST(UnicodeString, ByteCountFormKeepsEmbeddedNuls) {
  const KOVUnicodeString text = KOVUnicodeStringBytes::Make("a\0b", 3);
  EXPECT_EQ(KOVUnicodeStringBytes::Count(text), 3u);
  // One byte and three bytes must give four, with the NUL kept in the middle; an append that
  // measured its operand as a C string would give "xa".
  KOVUnicodeString appended("x");
  appended.Append(text);
  EXPECT_EQ(Text(appended), std::string("xa\0b", 4));
  EXPECT_EQ(Text(KOVUnicodeString(text)), std::string("a\0b", 3));
  // The const char* forms stop at the first NUL.
  EXPECT_EQ(KOVUnicodeString(text.ConvertToChar()), "a");
}

TEST(UnicodeString, ShortAndLongTextsCopyMoveGrowAndShrink) {
  // Every operation on texts on both sides of the short-text limit, up to which a string holds
  // its text in itself, and of the large-text size, from which it keeps spare bytes.
  constexpr std::size_t kShort = KOVUnicodeStringBytes::InlineCapacity;
  constexpr std::size_t kLarge = KOVUnicodeStringBytes::LargeText;
  // One byte too long to be held inside the string, so assigning over it also covers replacing a
  // separately held text with a short or empty one.
  const std::string longerThanShort(kShort + 1, 'y');
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, kShort - 1, kShort, kShort + 1,
                                   kLarge - 1, kLarge, kLarge + 1}) {
    const std::string text(length, 'x');
    KOVUnicodeString source = KOVUnicodeStringBytes::Make(text.data(), text.size());
    KOVUnicodeString copy(source);
    KOVUnicodeString assigned(longerThanShort.c_str());
    assigned = source;
    // `copy` and `assigned` are moved from here and two lines below, and later read on purpose:
    // the string promises to be empty after a move, which the language alone would not.
    KOVUnicodeString moved(std::move(copy));
    KOVUnicodeString moveAssigned("short");
    moveAssigned = std::move(assigned);
    for (const KOVUnicodeString* string : {static_cast<const KOVUnicodeString*>(&source),
                                           static_cast<const KOVUnicodeString*>(&moved),
                                           static_cast<const KOVUnicodeString*>(&moveAssigned)}) {
      EXPECT_EQ(Text(*string), text) << length;
      // The terminating NUL must stand right after the text at every length, also where the text
      // exactly fills the space inside the string.
      EXPECT_EQ(string->ConvertToChar()[length], '\0') << length;
    }
    EXPECT_TRUE(copy.IsEmpty()) << "a moved-from string is empty";
    EXPECT_TRUE(assigned.IsEmpty());

    // The bytes to append lie in the very buffer that may be replaced to make room, so they must
    // be copied before the old buffer is given up.
    source.Append(source);  // from itself, across a regrowth
    EXPECT_EQ(Text(source), text + text) << length;
    // The text is now twice `length` long and the pointer leads to its second half, so the
    // assignment reads from the buffer it overwrites. With length 0 it points at the terminating
    // NUL and the result is empty.
    source = source.ConvertToChar() + length;  // from inside itself
    EXPECT_EQ(Text(source), text) << length;
    // Halving brings some texts back below a storage limit: 4097 bytes become 2048. For lengths 0
    // and 1 nothing is left, so the append that follows starts from an empty text.
    KOVUnicodeStringBytes::Truncate(source, length / 2);
    EXPECT_EQ(Text(source), text.substr(0, length / 2));
    // The three new bytes already count as part of the text when the call returns; the caller has
    // to fill them before the text is read.
    char* tail = KOVUnicodeStringBytes::AppendUnfilled(source, 3);
    std::memcpy(tail, "abc", 3);
    EXPECT_EQ(Text(source), text.substr(0, length / 2) + "abc");
  }
}

TEST(UnicodeString, TextsFromTheLargeTextSizeOnKeepSpareBytesAfterThem) {
  // 4095 bytes are held as they come; from 4096 on, made, copied, assigned or written into a new
  // string, a text keeps the bytes after it that the JSON parser reads ahead.
  constexpr std::size_t kLarge = KOVUnicodeStringBytes::LargeText;
  for (const std::size_t size : {kLarge - 1, kLarge, kLarge + 1, std::size_t{5000}}) {
    const std::string bytes(size, 'j');
    KOVUnicodeString constructed = KOVUnicodeStringBytes::Make(bytes.data(), bytes.size());
    KOVUnicodeString copied(constructed);
    KOVUnicodeString assigned;
    assigned = bytes.c_str();
    KOVUnicodeString read;
    std::memcpy(KOVUnicodeStringBytes::AppendUnfilled(read, bytes.size()), bytes.data(),
                bytes.size());
    for (const KOVUnicodeString* text : {static_cast<const KOVUnicodeString*>(&constructed),
                                         static_cast<const KOVUnicodeString*>(&copied),
                                         static_cast<const KOVUnicodeString*>(&assigned),
                                         static_cast<const KOVUnicodeString*>(&read)}) {
      EXPECT_EQ(Text(*text), bytes) << size;
      // Below the large-text size only the contents are checked, since no spare bytes are promised
      // there.
      if (size >= kLarge) {
        EXPECT_GE(KOVUnicodeStringBytes::Spare(*text), KOVUnicodeStringBytes::SpareBytes) << size;
      }
    }
  }
}

TEST(UnicodeString, ConcatenationLeavesOperandsUnchanged) {
  const KOVUnicodeString left("ab");
  const KOVUnicodeString right("cd");
  EXPECT_EQ(left + "x", "abx");
  EXPECT_EQ(left + right, "abcd");
  EXPECT_EQ("x" + right, "xcd");
  // A null operand adds nothing, as an empty text would; the cast picks the const char* form of
  // the operator.
  EXPECT_EQ(left + static_cast<const char*>(nullptr), "ab");
  EXPECT_EQ(left, "ab");
  EXPECT_EQ(right, "cd");
  KOVUnicodeString built;
  // Append returns the string it was called on, so calls can be chained and the address compared
  // is that of `built` itself.
  EXPECT_EQ(&built.Append(left).Append(right), &built);
  EXPECT_EQ(built, "abcd");
}

TEST(UnicodeString, BuildFromNumFormatsOneInt) {
  const struct {
    int number;
    const char* format;
    const char* expected;
  } cases[] = {
      {1, "%d", "1"},        {0, "%d", "0"},
      {-42, "%d", "-42"},    {-2147483647 - 1, "%d", "-2147483648"},
      {255, "%x", "ff"},     {7, "%5d", "    7"},
      {7, "n=%d%%", "n=7%"}, {3, "%+d", "+3"},
  };
  for (const auto& row : cases) {
    // Starting from "old" shows that the number replaces the text instead of being added to it.
    KOVUnicodeString text("old");
    EXPECT_EQ(text.BuildFromNum(row.number, row.format), 0) << row.format;
    EXPECT_EQ(text, row.expected) << row.format;
  }
}

// Each format would make printf read something other than exactly one int: %s a pointer, %d%d and
// %*d a second argument, %ld a long, while "abc" and "" read none. A refusal gives a nonzero
// status and leaves the text as it was.
TEST(UnicodeString, BuildFromNumRefusesFormatsThatAreNotOneInt) {
  for (const char* format : {"%s", "%d%d", "%n", "%", "abc", "%ld", "%f", "%*d", "%1$d", ""}) {
    KOVUnicodeString text("old");
    EXPECT_NE(text.BuildFromNum(5, format), 0) << format;
    EXPECT_EQ(text, "old") << format;
  }
  KOVUnicodeString text("old");
  EXPECT_NE(text.BuildFromNum(5, nullptr), 0);
  EXPECT_EQ(text, "old");
}

TEST(StringList, PositionsRunFromOneToSize) {
  KOVListValKOVUnicodeString list;
  EXPECT_EQ(list.Size(), 0);
  // Position 1 is the first item, so in an empty list it is already out of range.
  EXPECT_THROW(list[1], std::out_of_range);
  list.Append("first");
  list.Append("second");
  EXPECT_EQ(list.Size(), 2);
  EXPECT_EQ(list[1], "first");
  EXPECT_EQ(list[list.Size()], "second");
  // Access through a const list must keep the same bounds as access that can change the items.
  // With two items, 0 and 3 lie just outside them.
  const KOVListValKOVUnicodeString& constant = list;
  for (const int outside : {0, -1, 3}) {
    EXPECT_THROW(list[outside], std::out_of_range) << outside;
    EXPECT_THROW(constant[outside], std::out_of_range) << outside;
  }
}

TEST(StringList, CopiesStayIndependentAndSurviveRemoveAll) {
  KOVListValKOVUnicodeString list;
  list.Append("a");
  list.Append("b");
  KOVListValKOVUnicodeString copy;
  copy = list;
  // Emptying the source after the copy shows that the copy does not depend on storage the source
  // has released.
  list.RemoveAll(KOVCollec::ReleaseAllocation);
  EXPECT_EQ(list.Size(), 0);
  ASSERT_EQ(copy.Size(), 2);
  EXPECT_EQ(copy[1], "a");
  EXPECT_EQ(copy[2], "b");
  copy[1] = "changed";
  // Now the copy goes the other way, over a list that has released its allocation; the item
  // appended to `copy` afterwards must not reach `list`.
  list = copy;
  copy.Append("c");
  EXPECT_EQ(list.Size(), 2);
  EXPECT_EQ(list[1], "changed");
}

// Items of every length class a string or list stores differently: empty, just below and above
// where a string stops holding its text in itself, around the large-text size that keeps spare
// bytes, and texts with NULs inside.
std::vector<std::string> ItemsAroundEveryThreshold() {
  std::vector<std::string> items;
  const std::size_t inlineLimit = KOVUnicodeStringBytes::InlineCapacity;
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, inlineLimit - 1, inlineLimit, inlineLimit + 1,
        std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{70000}}) {
    std::string item(length, 'a');
    // The letters repeat every 26 bytes (byte 27 is 'b' again), so a text copied from a wrong
    // offset differs, which a run of one letter would hide.
    for (std::size_t i = 0; i < length; ++i) item[i] = static_cast<char>('a' + i % 26);
    items.push_back(item);
  }
  items.push_back(std::string("nul\0inside", 10));
  // Texts of nothing but NULs, one that fits inside a string and one that does not: their length
  // can only come from the stored count.
  items.push_back(std::string(inlineLimit, '\0'));
  items.push_back(std::string(inlineLimit + 1, '\0'));
  return items;
}

TEST(StringList, ItemsOfEveryLengthClassOutliveTheirListAndChangeAlone) {
  const std::vector<std::string> items = ItemsAroundEveryThreshold();
  std::vector<KOVUnicodeString> copies;
  std::vector<KOVUnicodeString> moved;
  {
    // The inner scope ends the life of both lists before the copies are checked, so a copy that
    // still pointed into a list's storage would be caught.
    KOVListValKOVUnicodeString list = List(items);
    const KOVListValKOVUnicodeString listCopy = list;
    for (int position = 1; position <= list.Size(); ++position) {
      copies.push_back(list[position]);
      // The copy is taken first, because the move empties the item inside the list.
      moved.push_back(std::move(list[position]));
      list[position].Append("!");  // a moved-from item is empty and usable
    }
    // Items changed after the copies: neither the copies nor the copied list see it.
    for (int position = 1; position <= list.Size(); ++position) {
      EXPECT_EQ(Text(list[position]), "!");
      EXPECT_EQ(Text(listCopy[position]), items[static_cast<std::size_t>(position - 1)]);
    }
  }  // both lists released: the copies hold their own texts
  ASSERT_EQ(copies.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(Text(copies[i]), items[i]) << "item " << i;
    EXPECT_EQ(Text(moved[i]), items[i]) << "item " << i;
    EXPECT_EQ(copies[i].ConvertToChar()[items[i].size()], '\0') << "item " << i;
    // Appending to itself makes the copy regrow after the lists are gone; the moved text must not
    // change with it.
    copies[i].Append(copies[i]);
    EXPECT_EQ(Text(copies[i]), items[i] + items[i]) << "item " << i;
    EXPECT_EQ(Text(moved[i]), items[i]) << "item " << i;
  }
}

TEST(StringList, ListsCopiedAndReleasedOnOtherThreadsKeepTheirItems) {
  const std::vector<std::string> items = ItemsAroundEveryThreshold();
  const KOVListValKOVUnicodeString original = List(items);
  constexpr int kThreads = 8;
  // Sized before the threads start: each thread assigns only its own element, and the vector must
  // not reallocate while they run.
  std::vector<KOVListValKOVUnicodeString> made(kThreads);
  std::vector<int> mismatches(kThreads, 0);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop goes on changing it while the threads run; the
      // rest is shared by reference.
      threads.emplace_back([&, t] {
        // Reading one list from several threads at once; each copy is its thread's own.
        for (int round = 0; round < 20; ++round) {
          KOVListValKOVUnicodeString copy = original;
          copy.Append(KOVUnicodeString("extra"));
          made[static_cast<std::size_t>(t)] = copy;
        }
        // Runs up to the size of `original`, so the "extra" item at the end of the thread's copy
        // is left out of the comparison.
        for (int position = 1; position <= original.Size(); ++position) {
          if (!(made[static_cast<std::size_t>(t)][position] == original[position])) {
            ++mismatches[static_cast<std::size_t>(t)];
          }
        }
      });
    }
    // Joining comes before the vector of threads is destroyed, as destroying a joinable
    // std::thread ends the program, and it makes the threads' results visible here.
    for (std::thread& thread : threads) thread.join();
  }
  // Released on yet another thread than the one that made them.
  std::thread([&] { made.resize(kThreads / 2); }).join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0);
  // Half of the lists are left after the resize; releasing the others must not have touched the
  // items of these or of `original`.
  for (const KOVListValKOVUnicodeString& list : made) {
    ASSERT_EQ(list.Size(), static_cast<int>(items.size()) + 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(Text(list[static_cast<int>(i) + 1]), items[i]);
    }
  }
}

TEST(StringList, GrowsAcrossItsBlocksAndReusesThemAfterRemoveAll) {
  // Sizes on both sides of where a list starts a new block of its own (8, 24, 56, ... items).
  for (const int size : {1, 7, 8, 9, 23, 24, 25, 57, 1000, 5000}) {
    KOVListValKOVUnicodeString list;
    // The same list goes through both rounds, so the second one fills it again after a RemoveAll
    // that kept its allocation.
    for (const KOVCollec::MemoryHandling memory :
         {KOVCollec::KeepAllocation, KOVCollec::ReleaseAllocation}) {
      for (int i = 0; i < size; ++i) {
        std::string item = std::to_string(i);
        if (i % 3 == 0) item.append(KOVUnicodeStringBytes::InlineCapacity, 'x');  // a long one
        list.Append(KOVUnicodeStringBytes::Make(item.data(), item.size()));
      }
      // The argument refers to an item inside the list while the list grows. With size 8 this is
      // the ninth item, which starts a new block, so the reference must stay valid until the item
      // has been copied.
      list.Append(list[1]);  // an item of the list itself, also when a new block starts
      ASSERT_EQ(list.Size(), size + 1);
      for (int i = 0; i < size; ++i) {
        std::string item = std::to_string(i);
        if (i % 3 == 0) item.append(KOVUnicodeStringBytes::InlineCapacity, 'x');
        ASSERT_EQ(Text(list[i + 1]), item) << size;
      }
      EXPECT_EQ(list[size + 1], list[1]);
      const KOVListValKOVUnicodeString moved = std::move(list);
      EXPECT_EQ(list.Size(), 0);  // NOLINT(bugprone-use-after-move): moved-from lists are empty
      EXPECT_EQ(moved.Size(), size + 1);
      // `moved` is const, so this copies: the list gets items again after having been moved from,
      // and RemoveAll has something to remove.
      list = moved;
      list.RemoveAll(memory);
      EXPECT_EQ(list.Size(), 0);
      // Kept memory does not keep positions: after either kind of RemoveAll, position 1 is out of
      // range.
      EXPECT_THROW(list[1], std::out_of_range);
    }
  }
}

TEST(StringList, LongListsInBlocksKeptFromReleasedOnesHoldOnlyTheirOwnItems) {
  // Past 524 280 items a list takes blocks of 32 MiB and more, which a released list leaves for
  // the next lists as long: lists made one after another, at once on two threads, and with long
  // items among short ones show their own items alone.
  constexpr int kItems = 600000;
  // Item i of list `list`: its numbers, and now and then a long tail.
  auto item = [](int list, int i, char(&text)[64]) {
    // The list number stands in front of every item, so an item left over from another list cannot
    // pass for the right one. Every thousandth item gets the tail: in list 2 these are items 2,
    // 1002, 2002 and so on, 600 in all.
    const int length = std::snprintf(text, sizeof text, "%d:%d%s", list, i,
                                     i % 1000 == list ? "-a-tail-that-makes-the-item-long" : "");
    // The view points into the caller's buffer and holds only until that buffer is written again.
    return std::string_view(text, static_cast<std::size_t>(length));
  };
  auto make = [&](int list) {
    KOVListValKOVUnicodeString made;
    char text[64];
    for (int i = 0; i < kItems; ++i) {
      const std::string_view bytes = item(list, i, text);
      made.Append(KOVUnicodeStringBytes::Make(bytes.data(), bytes.size()));
    }
    return made;
  };
  auto mismatches = [&](const KOVListValKOVUnicodeString& made, int list) {
    // A wrong size skips the loop, and the loop stops at the first wrong item, so the result is 0
    // or 1 and no position past the end is read.
    int wrong = made.Size() == kItems ? 0 : 1;
    char text[64];
    for (int i = 0; wrong == 0 && i < kItems; ++i) {
      wrong += KOVUnicodeStringBytes::View(made[i + 1]) != item(list, i, text);
    }
    return wrong;
  };
  // Each list is a temporary that is gone before the next one is made, so the second can take over
  // blocks the first released.
  for (int list = 0; list < 2; ++list) EXPECT_EQ(mismatches(make(list), list), 0) << list;

  // Both start as failures, so a result counts as good only once its thread has stored it.
  int wrongOnThreads[2] = {1, 1};
  std::thread one([&] { wrongOnThreads[0] = mismatches(make(2), 2); });
  std::thread two([&] { wrongOnThreads[1] = mismatches(make(3), 3); });
  one.join();
  two.join();
  EXPECT_EQ(wrongOnThreads[0], 0);
  EXPECT_EQ(wrongOnThreads[1], 0);

  KOVListValKOVUnicodeString kept = make(4);
  kept.RemoveAll(KOVCollec::KeepAllocation);
  kept.Append(KOVUnicodeString("first"));
  EXPECT_EQ(kept.Size(), 1);
  EXPECT_EQ(Text(kept[1]), "first");
  // Made while `kept` is still alive with its kept allocation: the new list must not be given
  // blocks that `kept` still holds.
  EXPECT_EQ(mismatches(make(5), 5), 0);
}

TEST(StringList, ShortItemsMadeLongInPlaceAreReleasedWithTheirList) {
  // A list of short items releases its blocks alone; one whose item was made long through a
  // position (or appended long) releases that item's text too (the leak checker sees any left).
  const std::string tail(3 * KOVUnicodeStringBytes::InlineCapacity, 'z');
  for (const KOVCollec::MemoryHandling memory :
       {KOVCollec::KeepAllocation, KOVCollec::ReleaseAllocation}) {
    KOVListValKOVUnicodeString list;
    // Thirty items reach past the first blocks, so position 17 lies outside the first one.
    for (int i = 0; i < 30; ++i) list.Append(KOVUnicodeString("short"));
    KOVListValKOVUnicodeString copy = list;
    list[17].Append(KOVUnicodeStringBytes::Make(tail.data(), tail.size()));
    EXPECT_EQ(Text(list[17]), "short" + tail);
    EXPECT_EQ(Text(copy[17]), "short");
    // The two lists get their long text in different ways: `list` by changing an item in place,
    // `copy` by appending an item that is already long.
    copy.Append(KOVUnicodeStringBytes::Make(tail.data(), tail.size()));
    list.RemoveAll(memory);
    copy.RemoveAll(memory);
    list.Append(KOVUnicodeString("again"));
    EXPECT_EQ(Text(list[1]), "again");
  }
}

// A component that counts how many of its kind are alive.
class Counted : public KOVBaseUnknown {
 public:
  // The counter is held by reference and must outlive every component, which is why the tests
  // declare it outside the block that holds the handles.
  explicit Counted(int& alive) : alive_(alive) { ++alive_; }
  ~Counted() override { --alive_; }

 private:
  int& alive_;
};

TEST(ComponentHandle, CopiesShareTheComponentUntilTheLastIsGone) {
  int alive = 0;
  {
    KOVBaseUnknown_var first(new Counted(alive));  // takes over the creator's reference
    EXPECT_EQ(alive, 1);
    {
      KOVBaseUnknown_var second = first;
      EXPECT_EQ(second, first);
      EXPECT_EQ(second.Get(), first.Get());
      // AddRef and Release return the count after the change: 3 with both handles and this
      // reference, then 2. The pair has to balance, or the component would outlive its last
      // handle.
      EXPECT_EQ(first->AddRef(), 3u);  // first, second and this one
      EXPECT_EQ(first->Release(), 2u);
    }
    EXPECT_EQ(alive, 1);
    KOVBaseUnknown_var moved = std::move(first);
    EXPECT_TRUE(first == nullptr);
    EXPECT_TRUE(static_cast<bool>(moved));
    // Assigning null drops the last reference, so the component is destroyed at once and not at
    // the end of the block.
    moved = nullptr;
    EXPECT_EQ(alive, 0);
  }
  EXPECT_EQ(alive, 0);
}

TEST(ComponentHandle, ListCopiesDesignateTheSameComponents) {
  int alive = 0;
  {
    KOVListValKOVBaseUnknown_var list;
    list.Append(KOVBaseUnknown_var(new Counted(alive)));
    // An empty handle is a valid item: it takes a position and is copied as null.
    list.Append(KOVBaseUnknown_var());
    KOVListValKOVBaseUnknown_var copy = list;
    EXPECT_EQ(copy[1], list[1]);
    EXPECT_TRUE(copy[2] == nullptr);
    EXPECT_THROW(copy[3], std::out_of_range);
    list.RemoveAll();
    EXPECT_EQ(alive, 1) << "the copy still holds it";
    // Counted does not override IsA, so the name is that of its base. The std::string makes this a
    // comparison of texts, not of pointers.
    EXPECT_EQ(copy[1]->IsA(), std::string("KOVBaseUnknown"));
  }
  EXPECT_EQ(alive, 0);
}

}  // namespace
