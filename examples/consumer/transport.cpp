// Transport: one GET and one POST to the connected server.
//
//   transport -Url http://127.0.0.1:PORT -Ctx ctx::DU250.Plant3.Line3 [-SecurityToken TOKEN]
//
// Asks for the customization parameter sets whose name starts with "DU250", then posts an
// ecosystem navigation body for one operation. Prints each status and answer; exits 1 when a
// request did not get a 2xx answer.
#include <cstdio>
#include <cstdlib>

#include "ExampleSupport.h"
#include "QORPPRWebServicesCalls.h"

int main(int argc, char** argv) {
  TakeRuntimeArguments(argc, argv);

  KOVUnicodeString parameterSets;
  const int getStatus = QORPPRWebServicesCalls::CallGETWebService(
      "/resources/qvmfg/private/V0/invoke/getCustoParametersSetsInfo?custoParameterRegExp=DU250.*",
      parameterSets);
  std::printf("GET status %d\n", getStatus);
  if (getStatus == 0) PrintLine(parameterSets);

  // The body is sent as it stands; the token header goes only with a non-zero last argument.
  const KOVUnicodeString body(
      R"({"relations":["OperationUsesResource"],"excludedRelations":[],)"
      R"("ids":["EDD7BBE5CF81006E806E0EDB713A1884"],"ecoSystemWithDetail":false,)"
      R"("trueREST":true,"displayTime":true})");
  KOVUnicodeString ecosystem;
  const int postStatus = QORPPRWebServicesCalls::CallPOSTWebService(
      body, "/resources/tulrelnav/navigate/getecosystem", ecosystem, 1);
  std::printf("POST status %d\n", postStatus);
  if (postStatus == 0) PrintLine(ecosystem);

  // -1: refused before sending (an empty or unsafe path); 1 to 99: the client's own failure below
  // HTTP (no answer); 300 and above: the server's HTTP status.
  return getStatus == 0 && postStatus == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
