#pragma once

// Inside the stand-in: the observers that KOVHttpSetExchangeObserver and
// KOVHttpSetProgressObserver set, read by the HTTP client.

#include "KOVHttpExchangeObserver.h"

namespace kov::http {

struct Observers {
  KOVHttpExchangeObserver exchange = nullptr;
  void* exchangeContext = nullptr;
  KOVHttpProgressObserver progress = nullptr;
  void* progressContext = nullptr;
};

Observers& ProcessObservers();

}  // namespace kov::http
