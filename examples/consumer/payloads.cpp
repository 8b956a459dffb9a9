// Request payloads: the two navigation bodies, built without sending anything.
//
//   payloads [ID...]
//
// Prints the ecosystem navigation body of the identifiers (following two relations, with the
// objects' detail) and the resulting-product navigation body of the first one.
#include <cstdlib>

#include "ExampleSupport.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "QORPPRWebServicesCalls.h"

int main(int argc, char** argv) {
  std::vector<std::string> words = TakeRuntimeArguments(argc, argv);
  if (words.empty()) words = {"C10BDEE0FE3CA3E11A48C942BBD2623E"};

  KOVListValKOVUnicodeString ids;
  for (const std::string& id : words) ids.Append(KOVUnicodeStringBytes::Make(id.data(), id.size()));
  KOVListValKOVUnicodeString relations;
  relations.Append("ProductHasPart");
  relations.Append("ProcessImplementsProduct");
  const KOVListValKOVUnicodeString excluded;

  // Both builders append: the caller decides what the body starts with.
  KOVUnicodeString ecosystemBody;
  QORPPRWebServicesCalls::PreparePayLoadForGetEcoSystemWebService(ids, relations, excluded,
                                                                  ecosystemBody, 1);
  PrintLine(ecosystemBody);

  KOVUnicodeString productBody;
  QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(ids, productBody);
  PrintLine(productBody);
  return EXIT_SUCCESS;
}
