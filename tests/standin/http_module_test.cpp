// The stand-in loads its HTTP stack (libcurl, OpenSSL, the HTTP module) at the first request and
// not before. One test, in an executable of its own: what it checks is the state of the whole
// process, which no earlier request may have changed.

#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "HttpClientCalls.h"
#include "KOVHttpClient.h"
#include "KOVHttpExchangeObserver.h"
#include "LoopbackServer.h"

namespace {

using qorppr::test::Answer;
using qorppr::test::Get;
using qorppr::test::HttpClient;
using qorppr::test::LoopbackServer;

// The paths of the files mapped into this process now, as the dynamic linker lists them.
std::vector<std::filesystem::path> MappedFiles() {
  std::vector<std::filesystem::path> files;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* list) {
        if (info->dlpi_name != nullptr && *info->dlpi_name != '\0') {
          static_cast<std::vector<std::filesystem::path>*>(list)->emplace_back(info->dlpi_name);
        }
        return 0;
      },
      &files);
  return files;
}

// The mapped file whose name starts with `prefix`, or an empty path.
std::filesystem::path Mapped(std::string_view prefix) {
  for (const std::filesystem::path& file : MappedFiles()) {
    if (file.filename().string().starts_with(prefix)) return file;
  }
  return {};
}

TEST_F(HttpClient, TheHttpStackIsLoadedAtTheFirstRequestFromThePlatformsFolder) {
  // Set before anything is loaded; it must see the first request's exchange.
  std::vector<KOVHttpExchangeRecord> records;
  KOVHttpSetExchangeObserver(
      [](const KOVHttpExchangeRecord& record, void* list) {
        static_cast<std::vector<KOVHttpExchangeRecord>*>(list)->push_back(record);
      },
      &records);

  // A client that takes header lines and refuses a request sends nothing, so loads nothing.
  {
    KOVHttpClient client(nullptr, 1, 1);
    EXPECT_EQ(client.AddRequestHeaders("Accept: application/json", 0), KOVHttpOk);
    EXPECT_EQ(Get(client, "http://127.0.0.1:1/#fragment").status, KOVHttpMalformedAddress);
  }
  ASSERT_FALSE(Mapped("libKOVPlatform.so").empty());
  EXPECT_EQ(Mapped("libcurl.so"), "") << "libcurl is mapped before any request";
  EXPECT_EQ(Mapped("libKOVPlatformHttp.so"), "");

  LoopbackServer server;
  const Answer answer = Get(server.Url() + "/first");
  EXPECT_EQ(answer.status, KOVHttpOk);
  EXPECT_EQ(answer.httpStatus, 200);
  EXPECT_EQ(answer.body, "{}");
  EXPECT_EQ(server.RequestCount(), 1);
  EXPECT_NE(Mapped("libcurl.so"), "");
  EXPECT_EQ(Mapped("libKOVPlatformHttp.so").parent_path(),
            Mapped("libKOVPlatform.so").parent_path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, "/first");
  EXPECT_EQ(records[0].httpStatus, 200);
  KOVHttpSetExchangeObserver(nullptr, nullptr);
}

}  // namespace
