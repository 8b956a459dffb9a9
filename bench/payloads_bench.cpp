// Payloads: PreparePayLoadForGetEcoSystemWebService with 10^3 to 10^6 identifiers of 32
// characters, against one memcpy of the finished body into a new string; and
// GetRelationsFromEcoSystemService with up to 10^5 components, against the POST of the same body
// alone, so that what it costs beyond the POST can be set beside the payload's cost.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchEnvironment.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeString.h"
#include "NavigationAnswer.h"
#include "QORPPRMultiModelServices.h"
#include "QORPPRWebServicesCalls.h"
#include "TinyHttpServer.h"
#include "ZKWSysTSGetArg.h"

namespace {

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
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
  state.counters["items"] = static_cast<double>(count);
}

// The body is built into a new, empty string at every iteration, as the ecosystem query does.
void BM_PreparePayLoad(benchmark::State& state, long count) {
  const KOVListValKOVUnicodeString ids = Identifiers(count);
  const KOVListValKOVUnicodeString relations = RelationNames();
  const KOVListValKOVUnicodeString excluded = ExcludedNames();
  for (auto _ : state) {
    KOVUnicodeString payload;
    QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(ids, relations, excluded,
                                                                    payload, 1);
    benchmark::DoNotOptimize(payload.ConvertToChar());
  }
  SetItemCounters(state, count);
}

// The floor: the finished body copied into a new string of its size (one allocation and one
// memcpy).
void BM_MemcpyBody(benchmark::State& state, long count) {
  const KOVUnicodeString payload = Payload(Identifiers(count));
  const std::size_t bytes = payload.GetLengthInByte();
  for (auto _ : state) {
    std::string copy(payload.ConvertToChar(), bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  SetItemCounters(state, count);
  state.counters["bytes"] = static_cast<double>(bytes);
}

struct Ecosystem {
  KOVListValKOVBaseUnknown_var components;
  KOVUnicodeString body;
};

const Ecosystem& EcosystemOf(long count) {
  static std::vector<std::pair<long, std::unique_ptr<Ecosystem>>> made;
  for (const auto& [madeCount, ecosystem] : made) {
    if (madeCount == count) return *ecosystem;
  }
  auto ecosystem = std::make_unique<Ecosystem>();
  KOVListValKOVUnicodeString ids = Identifiers(count);
  for (int i = 1; i <= ids.Size(); ++i) {
    ecosystem->components.Append(QORPPRMultiModelServices::CreateComponent(ids[i]));
  }
  ecosystem->body = Payload(ids);
  made.emplace_back(count, std::move(ecosystem));
  return *made.back().second;
}

void BM_GetRelations(benchmark::State& state, long count) {
  const Ecosystem& ecosystem = EcosystemOf(count);
  const KOVListValKOVUnicodeString relations = RelationNames();
  const KOVListValKOVUnicodeString excluded = ExcludedNames();
  for (auto _ : state) {
    KOVUnicodeString response;
    if (QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(ecosystem.components, relations,
                                                                 excluded, response, 1) != 0) {
      state.SkipWithError("GetRelationsFromEcoSystemService failed");
      break;
    }
    benchmark::DoNotOptimize(response);
  }
  SetItemCounters(state, count);
}

// The POST alone of the body that the query builds, handed over by move as the query hands it.
void BM_PostOfSameBody(benchmark::State& state, long count) {
  const Ecosystem& ecosystem = EcosystemOf(count);
  for (auto _ : state) {
    state.PauseTiming();
    KOVUnicodeString body = ecosystem.body;
    state.ResumeTiming();
    KOVUnicodeString response;
    if (QORPPRWebServicesCalls::CallPOSTWebService(std::move(body), kEcosystemPath, response, 0) !=
        0) {
      state.SkipWithError("CallPOSTWebService failed");
      break;
    }
    benchmark::DoNotOptimize(response);
  }
  SetItemCounters(state, count);
}

}  // namespace

int main(int argc, char** argv) {
  // Fixed allocator thresholds instead of glibc's sliding ones, whose state depends on what the
  // cases run before happened to free: blocks up to 32 MiB (every body up to 10^5 identifiers)
  // come from the heap and stay warm, larger ones (10^6) are fresh pages at every iteration, for
  // the builder and the copy alike.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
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
  ZKWSysTSSetArg("Ctx", "VPLMProjectLeader.Company Name.Default");

  for (long count : payloadCounts) {
    const std::string n = std::to_string(count);
    benchmark::RegisterBenchmark(("Payload/PreparePayLoad/" + n).c_str(), BM_PreparePayLoad, count)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Payload/MemcpyBody/" + n).c_str(), BM_MemcpyBody, count)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (long count : ecosystemCounts) {
    const std::string n = std::to_string(count);
    benchmark::RegisterBenchmark(("Ecosystem/GetRelations/" + n).c_str(), BM_GetRelations, count)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Ecosystem/PostOfSameBody/" + n).c_str(), BM_PostOfSameBody,
                                 count)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
