// Identifiers: a physical identifier turned into the adapter identificator of the loaded object.
//
//   identifiers [ID]
//
// Loads an object for the identifier (as the application has its objects loaded), converts it,
// and prints the identificator's physical identifier; then shows the two refusals: a malformed
// identifier and one of no loaded object.
#include <cstdio>
#include <cstdlib>

#include "ExampleSupport.h"
#include "KOVBaseUnknown_var.h"
#include "KOVIAdpPLMIdentificator.h"
#include "KOVIAdpPLMIdentificator_var.h"
#include "KOVUnicodeStringBytes.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"

namespace {

HRESULT Convert(const char* physicalId, KOVUnicodeString& readBack) {
  KOVIAdpPLMIdentificator_var identificator;
  const HRESULT status =
      QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(physicalId, identificator);
  if (status >= 0 && identificator) identificator->GetPhysicalId(readBack);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words = TakeRuntimeArguments(argc, argv);
  const std::string id = words.empty() ? "C10BDEE0FE3CA3E11A48C942BBD2623E" : words[0];

  const KOVBaseUnknown_var loaded =
      QORPPRMultiModelComponents::Create(KOVUnicodeStringBytes::Make(id.data(), id.size()));
  KOVUnicodeString readBack;
  const HRESULT status = Convert(id.c_str(), readBack);
  std::printf("%s: %s, identificator of %s\n", id.c_str(), HexStatus(status).c_str(),
              readBack.ConvertToChar());

  KOVUnicodeString unused;
  // E_INVALIDARG (0x80070057): not 32 hexadecimal digits. E_FAIL (0x80004005): no such object.
  std::printf("not-an-id: %s\n", HexStatus(Convert("not-an-id", unused)).c_str());
  std::printf("00000000000000000000000000000000: %s\n",
              HexStatus(Convert("00000000000000000000000000000000", unused)).c_str());
  return status >= 0 && readBack == id.c_str() ? EXIT_SUCCESS : EXIT_FAILURE;
}
