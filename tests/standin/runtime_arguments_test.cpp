/*
 * Checks a table of named runtime arguments shared by the whole process: values are set, read into
 * two string types, removed, filled from a command line and used from several threads. A set with
 * a null value removes the name, and a read reports through its status, a found flag, a byte count
 * and the value. Because the table outlives a test, the tests remove the names they set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZKWSysTSGetArg.h"

namespace {

std::string Read(const char* name) {
  int found = 0;
  int byteCount = 0;
  // The start value would come back if a failed read left its output alone, so an empty result
  // proves it was cleared.
  KOVUnicodeString value("stale");
  ZKWSysTSGetArg(name, found, byteCount, value);
  return value.ConvertToChar();
}

std::string ReadSysTS(const char* name) {
  int found = 0;
  int byteCount = 0;
  KOVSysTSUnicodeString value;
  ZKWSysTSGetArg(name, found, byteCount, value);
  return value.ConvertToChar();
}

TEST(RuntimeArguments, SetReadInBothFormsAndRemoved) {
  ASSERT_EQ(ZKWSysTSSetArg("Url", "http://127.0.0.1:8080"), S_OK);
  int found = -1;
  int byteCount = -1;
  KOVUnicodeString value;
  EXPECT_EQ(ZKWSysTSGetArg("Url", found, byteCount, value), S_OK);
  EXPECT_EQ(value, "http://127.0.0.1:8080");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(byteCount, 21);
  EXPECT_EQ(ReadSysTS("Url"), "http://127.0.0.1:8080");
  EXPECT_EQ(Read("url"), "") << "names keep their case";

  ASSERT_EQ(ZKWSysTSSetArg("Url", nullptr), S_OK);
  KOVSysTSUnicodeString removed;
  EXPECT_EQ(ZKWSysTSGetArg("Url", found, byteCount, removed), S_FALSE);
  EXPECT_STREQ(removed.ConvertToChar(), "");
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Read("NeverSet"), "");
}

TEST(RuntimeArguments, EmptyValueIsSetAndBadNamesFail) {
  ASSERT_EQ(ZKWSysTSSetArg("Ctx", ""), S_OK);
  int found = 0;
  int byteCount = 0;
  KOVUnicodeString value("x");
  EXPECT_EQ(ZKWSysTSGetArg("Ctx", found, byteCount, value), S_OK);
  EXPECT_TRUE(value.IsEmpty());
  // An argument set to empty text still counts as found, which is how a caller tells it from a
  // missing one.
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ZKWSysTSSetArg(nullptr, "v"), E_FAIL);
  EXPECT_EQ(ZKWSysTSSetArg("", "v"), E_FAIL);
  EXPECT_EQ(ZKWSysTSGetArg("", found, byteCount, value), E_FAIL);
  EXPECT_TRUE(value.IsEmpty());
  ZKWSysTSSetArg("Ctx", nullptr);
}

TEST(RuntimeArguments, ParsedFromACommandLine) {
  ZKWSysTSSetArg("Kept", "untouched");
  const char* argv[] = {"-Ignored",       "program-word", "-Url", "http://h", "stray",
                        "-SecurityToken", "t0k",          "-",    "x",        "-Last"};
  ASSERT_EQ(ZKWSysTSSetArgs(static_cast<int>(std::size(argv)), argv), S_OK);
  EXPECT_EQ(Read("Url"), "http://h");
  EXPECT_EQ(Read("SecurityToken"), "t0k");
  EXPECT_EQ(Read("Ignored"), "") << "argv[0] is the program";
  EXPECT_EQ(Read("Kept"), "untouched");
  int found = 0;
  int byteCount = 0;
  KOVUnicodeString last("x");
  EXPECT_EQ(ZKWSysTSGetArg("Last", found, byteCount, last), S_OK);
  EXPECT_TRUE(last.IsEmpty());
  for (const char* name : {"Url", "SecurityToken", "Kept", "Last"}) ZKWSysTSSetArg(name, nullptr);
}

TEST(RuntimeArguments, ReadFromSeveralThreadsWhileAnotherSets) {
  // Lengths and letters both differ, so a read that mixed old and new text would equal neither
  // value.
  const std::string values[] = {std::string(100, 'a'), std::string(3000, 'b')};
  ZKWSysTSSetArg("Shared", values[0].c_str());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // Readers stop early once the writer is done, as later reads would race with nothing.
      for (int i = 0; i < 20000 && !stop; ++i) {
        const std::string seen = Read("Shared");
        if (seen != values[0] && seen != values[1]) ++torn;
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) ZKWSysTSSetArg("Shared", values[i % 2].c_str());
    stop = true;
  });
  writer.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  ZKWSysTSSetArg("Shared", nullptr);
}

}  // namespace
