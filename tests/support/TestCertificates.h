#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "LoopbackServer.h"
#include "TemporaryDirectory.h"

namespace qorppr::test {

// Certificates for TLS tests, made with the openssl command in a fresh temporary folder that goes
// with the object: a CA; a server certificate that it signs for 127.0.0.1 and localhost; one that
// it signs for another host name only; and a self-signed one for 127.0.0.1 that nothing trusts.
// A second, unrelated CA is made only when asked for.
// The constructor throws std::runtime_error, with openssl's output, when a step fails.
class TestCertificates {
 public:
  TestCertificates() {
    folder_.Write("ca.cnf",
                  "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = ca_ext\n"
                  "[dn]\nCN = Loopback Test CA\n"
                  "[ca_ext]\nbasicConstraints = critical,CA:TRUE\n"
                  "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n");
    folder_.Write("leaf.cnf",
                  "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = self_ext\n"
                  "[dn]\nCN = 127.0.0.1\n"
                  "[self_ext]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                  "subjectAltName = IP:127.0.0.1\n"
                  "[server_ext]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                  "authorityKeyIdentifier = keyid\nsubjectAltName = IP:127.0.0.1,DNS:localhost\n"
                  "[other_ext]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                  "authorityKeyIdentifier = keyid\nsubjectAltName = DNS:other.invalid\n");
    const std::string newKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Run("req -x509 -config ca.cnf" + newKey + " -keyout ca.key -out ca.pem -days 2");
    Run("req -x509 -config leaf.cnf" + newKey + " -keyout self.key -out self.pem -days 2");
    for (const auto& [name, host] :
         {std::pair{"server", "127.0.0.1"}, std::pair{"other", "other.invalid"}}) {
      const std::string leaf = name;
      Run("req -new -config leaf.cnf" + newKey + " -subj /CN=" + host + " -keyout " + leaf +
          ".key -out " + leaf + ".csr");
      Run("x509 -req -in " + leaf + ".csr -CA ca.pem -CAkey ca.key -set_serial " +
          std::to_string(++serial_) + " -days 2 -extfile leaf.cnf -extensions " + leaf +
          "_ext -out " + leaf + ".pem");
    }
  }

  // The CA's certificate, to name in KOV_HTTP_CAINFO.
  std::string CaFile() const { return File("ca.pem"); }
  // Signed by the CA for 127.0.0.1 and localhost.
  TlsIdentity Server() const { return {File("server.pem"), File("server.key")}; }
  // Signed by the CA for other.invalid only.
  TlsIdentity OtherHost() const { return {File("other.pem"), File("other.key")}; }
  // Self-signed for 127.0.0.1; its certificate file is its own trust anchor.
  TlsIdentity SelfSigned() const { return {File("self.pem"), File("self.key")}; }
  // Another CA of the same name and kind that signed none of these certificates, made at the
  // first call.
  std::string UnrelatedCaFile() const {
    const std::string file = File("unrelated-ca.pem");
    if (!std::filesystem::exists(file)) {
      Run("req -x509 -config ca.cnf -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
          " -keyout unrelated-ca.key -out unrelated-ca.pem -days 2");
    }
    return file;
  }

  const TemporaryDirectory& Folder() const { return folder_; }

 private:
  std::string File(const char* name) const { return (folder_.Path() / name).string(); }

  void Run(const std::string& arguments) const {
    const std::string log = File("openssl.log");
    const std::string command =
        "cd '" + folder_.Path().string() + "' && openssl " + arguments + " > '" + log + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
      std::ostringstream output;
      output << std::ifstream(log).rdbuf();
      throw std::runtime_error("openssl " + arguments + " failed: " + output.str());
    }
  }

  TemporaryDirectory folder_;
  int serial_ = 1000;
};

// A plain and a TLS loopback server with the default handler, the TLS one's CA trusted through
// KOV_HTTP_CAINFO, for checks run over both schemes alike. The variable stays set: the HttpClient
// fixture clears it after each test.
struct PlainAndSecureServers {
  PlainAndSecureServers() { ::setenv("KOV_HTTP_CAINFO", certificates.CaFile().c_str(), 1); }

  std::array<const LoopbackServer*, 2> Both() const { return {&plain, &secure}; }

  const TestCertificates certificates;
  const LoopbackServer plain;
  const LoopbackServer secure{LoopbackServer::DefaultHandler, certificates.Server()};
};

}  // namespace qorppr::test
