// TLS verification stays on: a server with a certificate nobody vouches for
// is refused, and nothing of its answer is read.
#include <httplib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <thread>

#include "providers/http/client.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::providers::http {
namespace {

// Writes a fresh self-signed certificate for 127.0.0.1 and its key.
bool write_self_signed(const std::string& cert_path, const std::string& key_path) {
  // Generates a P-256 EC key; if that fails nothing else has been allocated yet, so the early
  // return needs no cleanup.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return false;
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from one hour ago to one hour ahead, so the dates cannot be why the certificate is
  // refused; the refusal must come from who issued it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject and the certificate is signed with its own key, so it is self-signed and
  // chains to no authority.
  X509_set_issuer_name(cert, name);
  bool ok = X509_sign(cert, key, EVP_sha256()) > 0;
  FILE* c = std::fopen(cert_path.c_str(), "w");
  FILE* k = std::fopen(key_path.c_str(), "w");
  // Short-circuits, so nothing is written unless signing and both opens succeeded; the files are
  // closed and the objects freed whichever way this went.
  ok = ok && c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

TEST(Tls, UnknownCertificateIsRefused) {
  testing::TempDir dir;
  auto cert = (dir.path() / "cert.pem").string();
  auto key = (dir.path() / "key.pem").string();
  ASSERT_TRUE(write_self_signed(cert, key));
  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  bool answered = false;
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    answered = true;
    res.set_content("secret data", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto client = *HttpClient::create();
  Request req;
  req.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  auto r = client->send(req);
  // Stop and join before any assertion: a failing ASSERT returns from the test, and destroying a
  // still-joinable std::thread terminates the program. The join also makes the handler's write to
  // answered visible here.
  server.stop();
  thread.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ClientError::Kind::Other);
  EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
  // The client gave up before sending its request, so the handler never ran and its body was never
  // served.
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace glimmerdash::providers::http
