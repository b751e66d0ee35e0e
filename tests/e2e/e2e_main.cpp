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
    std::string_view spec;
    if (arg == "--endpoint" && i + 1 < argc) {
      spec = argv[++i];
    } else if (arg.starts_with("--endpoint=")) {
      spec = arg.substr(std::strlen("--endpoint="));
    } else {
      continue;
    }
    auto eq = spec.find('=');
    if (eq == std::string_view::npos) {
      std::cerr << "glimmerdash-e2e: --endpoint wants SERVICE=URL, got " << spec << "\n";
      return 2;
    }
    std::string service(spec.substr(0, eq)), url(spec.substr(eq + 1));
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
