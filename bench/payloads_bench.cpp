// Payloads: PreparePayLoadForGetEcoSystemWebService with 10^3 to 10^6 identifiers of 32
// characters, against one memcpy of the finished body into a new string and against a gather of
// the same list's items into a new string; and GetRelationsFromEcoSystemService with up to 10^5
// components, against the POST of the same body alone and against the floor of what it does per
// component (a handle copy and GetPhysicalID), so that what it costs beyond the POST can be set
// beside that floor and the payload's cost. The contenders of each case run interleaved.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchEnvironment.h"
#include "Interleaved.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "NavigationAnswer.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRMultiModelServices.h"
#include "QORPPRWebServicesCalls.h"
#include "TinyHttpServer.h"
#include "ZKWSysTSGetArg.h"

namespace {

using qorppr::bench::Measure;

constexpr char kEcosystemPath[] = "/resources/tulrelnav/navigate/getecosystem";

KOVListValKOVUnicodeString Identifiers(long count) {
  KOVListValKOVUnicodeString ids;
  for (long i = 0; i < count; ++i) {
    ids.Append(
        KOVUnicodeString(qorppr::bench::PhysicalIdentifier(static_cast<std::uint64_t>(i)).c_str()));
  }
  return ids;
}

KOVListValKOVUnicodeString RelationNames() {
  KOVListValKOVUnicodeString names;
  names.Append(KOVUnicodeString("QORFmiProcessOutputPrereqMaterializationCnx"));
  names.Append(KOVUnicodeString("VPMInstance"));
  return names;
}

KOVListValKOVUnicodeString ExcludedNames() {
  KOVListValKOVUnicodeString names;
  names.Append(KOVUnicodeString("QORFmiTimeConstraintCnx"));
  return names;
}

KOVUnicodeString Payload(const KOVListValKOVUnicodeString& ids) {
  KOVUnicodeString payload;
  QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(ids, RelationNames(),
                                                                  ExcludedNames(), payload, 1);
  return payload;
}

void SetItemCounters(benchmark::State& state, long count) {
  state.counters["items"] = static_cast<double>(count);
}

// The items of `ids` laid down quoted and separated by commas, each with one memcpy, into a new
// block of `bytes` bytes allocated at once and not zero-filled: what any body builder does with
// the list's items, without the escaping test and without the string's bookkeeping.
bool GatherItems(const KOVListValKOVUnicodeString& ids, std::size_t bytes) {
  const std::unique_ptr<char[]> body(new char[bytes]);
  char* out = body.get();
  const char* const end = out + bytes;
  for (int i = 1; i <= ids.Size(); ++i) {
    const KOVUnicodeString& id = ids[i];
    const std::size_t length = KOVUnicodeStringBytes::Count(id);
    if (static_cast<std::size_t>(end - out) < length + 3) return false;
    *out++ = '"';
    std::memcpy(out, id.ConvertToChar(), length);
    out += length;
    *out++ = '"';
    *out++ = ',';
  }
  benchmark::DoNotOptimize(body.get());
  benchmark::ClobberMemory();
  return true;
}

// Each item of `ids` reached through the list and its length read, nothing written: what reading
// the items costs any builder before it writes a byte.
bool WalkItems(const KOVListValKOVUnicodeString& ids, std::size_t bytes) {
  std::size_t total = 0;
  for (int i = 1; i <= ids.Size(); ++i) total += KOVUnicodeStringBytes::Count(ids[i]) + 3;
  benchmark::DoNotOptimize(total);
  return total <= bytes;
}

// The builder into a new, empty string, as the ecosystem query calls it, against two floors: the
// finished body copied into a new string of its size (one allocation and one memcpy), and a gather
// of the same list's items into a new block of the body's size; and the walk of the list alone.
// Every block is released inside the timing.
void BM_Payload(benchmark::State& state, long count) {
  const KOVListValKOVUnicodeString ids = Identifiers(count);
  const KOVListValKOVUnicodeString relations = RelationNames();
  const KOVListValKOVUnicodeString excluded = ExcludedNames();
  const KOVUnicodeString finished = Payload(ids);
  const std::size_t bytes = KOVUnicodeStringBytes::Count(finished);
  auto library = [&] {
    return Measure([&] {
      KOVUnicodeString payload;
      QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(ids, relations, excluded,
                                                                      payload, 1);
      benchmark::DoNotOptimize(payload.ConvertToChar());
      return KOVUnicodeStringBytes::Count(payload) == bytes;
    });
  };
  auto copy = [&] {
    return Measure([&] {
      std::string body(finished.ConvertToChar(), bytes);
      benchmark::DoNotOptimize(body.data());
      benchmark::ClobberMemory();
      return true;
    });
  };
  auto gather = [&] { return Measure([&] { return GatherItems(ids, bytes); }); };
  auto walk = [&] { return Measure([&] { return WalkItems(ids, bytes); }); };
  qorppr::bench::RunInterleaved(
      state, {{"library", library}, {"memcpy", copy}, {"gather", gather}, {"walk", walk}});
  SetItemCounters(state, count);
  state.counters["bytes"] = static_cast<double>(bytes);
}

struct Ecosystem {
  KOVListValKOVBaseUnknown_var components;
  KOVListValKOVUnicodeString ids;
  KOVUnicodeString body;
};

const Ecosystem& EcosystemOf(long count) {
  static std::vector<std::pair<long, std::unique_ptr<Ecosystem>>> made;
  for (const auto& [madeCount, ecosystem] : made) {
    if (madeCount == count) return *ecosystem;
  }
  auto ecosystem = std::make_unique<Ecosystem>();
  ecosystem->ids = Identifiers(count);
  for (int i = 1; i <= ecosystem->ids.Size(); ++i) {
    ecosystem->components.Append(QORPPRMultiModelComponents::Create(ecosystem->ids[i]));
  }
  ecosystem->body = Payload(ecosystem->ids);
  made.emplace_back(count, std::move(ecosystem));
  return *made.back().second;
}

// The query, the POST alone of the body that it builds (handed over by move, as the query hands
// it, copied beforehand outside the timing), the payload of the same identifiers, and the floor
// of the query's own work per component: a copy of the handle and GetPhysicalID into a new
// string, both released. What the query costs beyond the POST is set beside that floor and beside
// the payload.
void BM_Ecosystem(benchmark::State& state, long count) {
  const Ecosystem& ecosystem = EcosystemOf(count);
  const KOVListValKOVUnicodeString relations = RelationNames();
  const KOVListValKOVUnicodeString excluded = ExcludedNames();
  auto query = [&] {
    KOVUnicodeString response;
    return Measure([&] {
      return QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
                 ecosystem.components, relations, excluded, response, 1) == 0;
    });
  };
  auto post = [&] {
    KOVUnicodeString body = ecosystem.body;
    KOVUnicodeString response;
    return Measure([&] {
      return QORPPRWebServicesCalls::CallPOSTWebService(std::move(body), kEcosystemPath, response,
                                                        0) == 0;
    });
  };
  auto payload = [&] {
    return Measure([&] {
      KOVUnicodeString body;
      QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(ecosystem.ids, relations,
                                                                      excluded, body, 1);
      benchmark::DoNotOptimize(body.ConvertToChar());
      return true;
    });
  };
  auto identifiers = [&] {
    return Measure([&] {
      bool found = true;
      for (int k = 1; k <= ecosystem.components.Size(); ++k) {
        KOVUnicodeString physicalId;
        KOVBaseUnknown_var component = ecosystem.components[k];
        found &= QORPPRMultiModelServices::GetPhysicalID(component, physicalId) >= 0;
        benchmark::DoNotOptimize(physicalId.ConvertToChar());
      }
      return found;
    });
  };
  if (query() < 0 || post() < 0) {
    state.SkipWithError("the first requests failed");
    return;
  }
  qorppr::bench::RunInterleaved(
      state,
      {{"query", query}, {"post", post}, {"payload", payload}, {"identifiers", identifiers}});
  SetItemCounters(state, count);
}

}  // namespace

int main(int argc, char** argv) {
  // Every body up to 10^5 identifiers comes from the heap and stays warm; that of 10^6 is fresh
  // pages at every iteration, for the builder and its floors alike.
  qorppr::bench::PinAllocatorThresholds();
  const bool smoke = qorppr::bench::SmokeRun();
  const std::vector<long> payloadCounts =
      smoke ? std::vector<long>{1000, 10000} : std::vector<long>{1000, 10000, 100000, 1000000};
  const std::vector<long> ecosystemCounts =
      smoke ? std::vector<long>{1000} : std::vector<long>{1000, 10000, 100000};

  std::unique_ptr<qorppr::bench::TinyHttpServer> ownServer;
  std::string url = qorppr::bench::EnvironmentText("QORPPR_BENCH_HTTP_URL");
  if (url.empty()) {
    ownServer = std::make_unique<qorppr::bench::TinyHttpServer>("{}", "[]");
    url = ownServer->Url();
  }
  ZKWSysTSSetArg("Url", url.c_str());
  ZKWSysTSSetArg("Ctx", "ctx::Line3 Planner.Plant 3");

  for (long count : payloadCounts) {
    benchmark::RegisterBenchmark(("Payload/" + std::to_string(count)).c_str(), BM_Payload, count)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (long count : ecosystemCounts) {
    benchmark::RegisterBenchmark(("Ecosystem/" + std::to_string(count)).c_str(), BM_Ecosystem,
                                 count)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
