// Ecosystem: the related objects of a set of loaded objects, in one request.
//
//   ecosystem -Url http://127.0.0.1:PORT -Ctx ctx::DU250.Plant3.Line3 [-Relation NAME] ID...
//
// Loads a component for each physical identifier (as the application has its objects loaded),
// asks the relation-navigation service for their ecosystem and prints the answer. With
// "-Relation NAME" only that relation is followed.
#include <cstdio>
#include <cstdlib>

#include "ExampleSupport.h"
#include "KOVBaseUnknown_var.h"
#include "KOVListValKOVBaseUnknown_var.h"
#include "KOVListValKOVUnicodeString.h"
#include "KOVUnicodeStringBytes.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"

int main(int argc, char** argv) {
  const std::vector<std::string> ids = TakeRuntimeArguments(argc, argv);
  if (ids.empty()) {
    std::fprintf(stderr, "usage: ecosystem -Url URL -Ctx CONTEXT [-Relation NAME] ID...\n");
    return 2;
  }

  KOVListValKOVBaseUnknown_var objects;
  for (const std::string& id : ids) {
    objects.Append(
        QORPPRMultiModelComponents::Create(KOVUnicodeStringBytes::Make(id.data(), id.size())));
  }
  KOVListValKOVUnicodeString relations;
  int found = 0;
  int byteCount = 0;
  KOVUnicodeString relation;
  if (ZKWSysTSGetArg("Relation", found, byteCount, relation) == S_OK && !relation.IsEmpty()) {
    relations.Append(relation);
  }
  const KOVListValKOVUnicodeString excluded;

  KOVUnicodeString answer;
  const int status = QORPPRWebServicesCalls::GetRelationsFromEcoSystemService(
      objects, relations, excluded, answer, /*withDetail=*/0);
  if (status != 0) {
    std::fprintf(stderr, "ecosystem: status %d\n", status);
    return EXIT_FAILURE;
  }
  PrintLine(answer);
  return EXIT_SUCCESS;
}
