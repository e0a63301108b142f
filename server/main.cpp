// quillbin-server: the Quillbin API service.
#include "auth/signature_proof.h"
#include "service_main.h"

int main(int argc, char** argv) {
  return qb::run_service(argc, argv, [](qb::NonceStore& nonces) {
    return std::make_unique<qb::SignatureProof>(nonces);
  });
}
