// The service's whole life, from its arguments to its exit code, with the proof of signed
// requests chosen by the program that calls it: quillbin-server always passes the signature
// check; only the benchmark's own baseline binary passes anything else.
#pragma once

#include <functional>
#include <memory>

#include "auth/request_proof.h"
#include "storage/nonce_store.h"

namespace qb {

using ProofMaker = std::function<std::unique_ptr<RequestProof>(NonceStore&)>;

int run_service(int argc, char** argv, const ProofMaker& make_proof);

}  // namespace qb
