// The observers of the HTTP client's exchanges. The client calls them; until it reports, they are
// only kept here.

#include "KOVHttpExchangeObserver.h"

#include "KOVHttpExchangeObservers.h"

namespace kov::http {

Observers& ProcessObservers() {
  static Observers observers;
  return observers;
}

}  // namespace kov::http

void KOVHttpSetExchangeObserver(KOVHttpExchangeObserver observer, void* context) {
  kov::http::ProcessObservers().exchange = observer;
  kov::http::ProcessObservers().exchangeContext = context;
}

void KOVHttpSetProgressObserver(KOVHttpProgressObserver observer, void* context) {
  kov::http::ProcessObservers().progress = observer;
  kov::http::ProcessObservers().progressContext = context;
}

std::string KOVHttpExchangeRecordAsJson(const KOVHttpExchangeRecord& /*record*/) {
  return "{}";  // the trace's fields are laid down by the client's trace writer
}
