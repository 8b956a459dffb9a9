// Calls one operation of each family that needs no server, through the installed headers and
// libraries only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"

namespace {

int failures = 0;

// Prints one line per check and counts the failures without stopping, so the calls after a failed
// one still run and main turns the count into the exit status.
void Check(bool condition, const char* what) {
  std::printf("%s %s\n", condition ? "ok  " : "FAIL", what);
  if (!condition) ++failures;
}

}  // namespace

int main() {
  Check(ARBELON_PRX2_INTERNAL_QORPPRWebServicesTools() == 1, "module marker");

  KOVUnicodeString response("kept");
  // The text "kept" put in beforehand shows that a refused call returns -1 and leaves the caller's
  // response as it was.
  Check(QORPPRWebServicesCalls::CallGETWebService("", response) == -1 && response == "kept",
        "transport refuses an empty path");

  KOVListValKOVUnicodeString ids;
  ids.Append("0123456789ABCDEF0123456789ABCDEF");
  KOVUnicodeString body;
  QORPPRWebServicesCalls::PreparePayLoadForResultingProduct(ids, body);
  // One 32-digit identifier among 465 bytes of surrounding text makes 497; a change to the
  // payload's fixed text changes the first number.
  Check(KOVUnicodeStringBytes::Count(body) == 465 + 32, "resulting-product payload");

  KOVListValKOVUnicodeString keys;
  KOVListValKOVUnicodeString values;
  keys.Append("id");
  const HRESULT parsed = QORPPRWebServicesCalls::ParseJSONFile("[{\"id\":\"A1\"}]", keys, values);
  // The lists count from 1, so values[1] is the first value and not the second.
  Check(parsed >= 0 && values.Size() == 1 && values[1] == "A1", "flattening");

  // A writable array, because mkdtemp replaces the X's in place and the paths below are built from
  // the result.
  char directory[] = "/tmp/qorppr-consumer-XXXXXX";
  Check(::mkdtemp(directory) != nullptr, "temporary folder");
  const std::string file = std::string(directory) + "/page.json";
  std::FILE* out = std::fopen(file.c_str(), "wb");
  std::fputs("{\"page\":1}", out);
  // Closing flushes the buffered bytes; until then ReadFileOnDisk could find an empty file.
  std::fclose(out);
  KOVUnicodeString contents;
  Check(QORPPRWebServicesCalls::ReadFileOnDisk(file.c_str(), contents) >= 0 &&
            contents == "{\"page\":1}",
        "file reading");

  ::setenv("QORPPR_ODT_JSONRESPONSE_FILEPATH", directory, 1);
  KOVUnicodeString page;
  Check(QORPPRWebServicesCalls::GetCustoRoleAndNLSFromDMPage("page.json", page) >= 0 &&
            page == "{\"page\":1}",
        "customization page replayed");
  ::unsetenv("QORPPR_ODT_JSONRESPONSE_FILEPATH");
  // The file goes first, since rmdir removes an empty directory and nothing else.
  std::remove(file.c_str());
  ::rmdir(directory);

  const KOVListValKOVBaseUnknown_var noObjects;
  Check(QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(noObjects, ids, ids, response,
                                                                 0) == -1,
        "ecosystem query refuses no objects");

  const KOVUnicodeString physicalId("FEDCBA9876543210FEDCBA9876543210");
  const KOVBaseUnknown_var component = QORPPRMultiModelComponents::Create(physicalId);
  KOVIAdpPLMIdentificator_var identificator;
  KOVUnicodeString readBack;
  // The order of the && terms matters: the handle is tested before it is dereferenced.
  Check(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(physicalId, identificator) >= 0 &&
            identificator && identificator->GetPhysicalId(readBack) >= 0 && readBack == physicalId,
        "identifier conversion");

  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
