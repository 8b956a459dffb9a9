#pragma once

// Request bodies written by the tests, as the library lays them out, for checking what a server
// received without asking the library to build the expectation.

#include <string>
#include <vector>

#include "JsonText.h"

namespace qorppr::test {

// `items` as the elements of a JSON array, each written by the tests' own JSON string writer.
inline std::string QuotedList(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ',';
    qorppr::json::AppendJsonString(text, item);
  }
  return text;
}

// The ecosystem body.
inline std::string EcosystemBody(const std::vector<std::string>& ids,
                                 const std::vector<std::string>& relations,
                                 const std::vector<std::string>& excluded, bool withDetail = true) {
  return "{\n\"relations\":[" + QuotedList(relations) + "],\"excludedRelations\":[" +
         QuotedList(excluded) + "],\"ids\":[" + QuotedList(ids) +
         "],\"ecoSystemWithDetail\":" + (withDetail ? "true" : "false") +
         ",\"trueREST\":true,\"displayTime\":true\n}";
}

}  // namespace qorppr::test
