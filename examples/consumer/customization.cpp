// Customization: the roles-layout page and a preference document, from the server or replayed
// from files.
//
//   customization -Url http://127.0.0.1:PORT -Ctx ctx::DU250.Plant3.Line3 [REPLAY-DIR]
//
// With REPLAY-DIR (for instance examples/replay), the library reads the answers from the files of
// that folder instead of asking the server: it looks at QORPPR_ODT_JSONRESPONSE_FILEPATH at each
// call.
#include <cstdio>
#include <cstdlib>

#include <stdlib.h>

#include "ExampleSupport.h"
#include "KOVUnicodeStringBytes.h"
#include "QORPPRWebServicesCalls.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words = TakeRuntimeArguments(argc, argv);
  if (!words.empty()) ::setenv("QORPPR_ODT_JSONRESPONSE_FILEPATH", words[0].c_str(), 1);

  KOVUnicodeString page;
  const HRESULT pageStatus =
      QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("roles-layout.json", page);
  std::printf("roles layout: %s, %zu bytes\n", HexStatus(pageStatus).c_str(),
              KOVUnicodeStringBytes::Count(page));

  // In server mode the status is S_OK whatever happened; an answer that stayed empty is how a
  // failure shows.
  KOVUnicodeString preferences;
  QORPPRWebServicesCalls::GetJSONPreferencesFromDocumentInDatabase(
      "DU250FinalAssembly", "AssemblyPreferences.json", "AssemblyPreferences.json", preferences);
  std::printf("preferences: %zu bytes\n", KOVUnicodeStringBytes::Count(preferences));
  PrintLine(preferences);

  return pageStatus >= 0 && !page.IsEmpty() && !preferences.IsEmpty() ? EXIT_SUCCESS : EXIT_FAILURE;
}
