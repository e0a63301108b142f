// quillbin-server: the Quillbin API service.
#include <string>
#include <vector>

#include "admin.h"
#include "auth/signature_proof.h"
#include "service_main.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "admin") {
    return qb::run_admin(std::vector<std::string>(argv + 2, argv + argc), stdout, stderr);
  }
  return qb::run_service(argc, argv, [](qb::Storage& storage) {
    return std::make_unique<qb::SignatureProof>(storage);
  });
}
