// glimmerdash-e2e: the real desktop program with its services' addresses
// pointed at local fakes, for the end-to-end test. Built with the tests,
// never installed; the shipped program's addresses stay fixed.
//
//   glimmerdash-e2e [--endpoint clicky=URL|plausible=URL]... [program arguments...]
//
// The endpoint options are read and removed; everything else is left for the
// program (for example --automation).
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "lib/run.hpp"
#include "providers/clicky/clicky.hpp"
#include "providers/plausible/plausible.hpp"

int main(int argc, char** argv) {
  using namespace glimmerdash;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view assignment;
    if (arg == "--endpoint" && i + 1 < argc) {
      assignment = argv[++i];
    } else if (arg.starts_with("--endpoint=")) {
      assignment = arg.substr(std::strlen("--endpoint="));
    } else {
      continue;
    }
    auto eq = assignment.find('=');
    if (eq == std::string_view::npos) {
      std::cerr << "glimmerdash-e2e: --endpoint wants SERVICE=URL, got " << assignment << "\n";
      return 2;
    }
    std::string service(assignment.substr(0, eq)), url(assignment.substr(eq + 1));
    if (service == "clicky") {
      providers::clicky::set_endpoints_for_testing({url, url + "/dash"});
    } else if (service == "plausible") {
      providers::plausible::set_endpoints_for_testing({url});
    } else {
      std::cerr << "glimmerdash-e2e: unknown service " << service << "\n";
      return 2;
    }
  }
  run();
}
