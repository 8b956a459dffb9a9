#pragma once

// Inside the stand-in: the observers that KOVHttpSetExchangeObserver and
// KOVHttpSetProgressObserver set, and the trace, as the HTTP client reaches them.

#include "KOVHttpBodySink.h"
#include "KOVHttpExchangeObserver.h"

namespace kov::http {

struct Observers {
  KOVHttpExchangeObserver exchange = nullptr;
  void* exchangeContext = nullptr;
  KOVHttpProgressObserver progress = nullptr;
  void* progressContext = nullptr;
};

// The calling thread's body sink as KOVHttpSetBodySink set it.
struct BodySink {
  KOVHttpBodySink take = nullptr;
  void* context = nullptr;
};
BodySink CurrentBodySink();

// The process's observers as the host set them.
const Observers& CurrentObservers();

// Whether a record of each attempt is wanted now: a host's exchange observer is set, or
// KOV_HTTP_TRACE names a destination. When not, the client fills no record.
bool ExchangeReportsWanted();

// Hands the record of one attempt to the host's exchange observer and to the trace.
void ReportExchange(const KOVHttpExchangeRecord& record);

}  // namespace kov::http
