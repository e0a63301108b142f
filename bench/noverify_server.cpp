// quillbin-server-noverify: the service as shipped except that every signed request is taken
// as proven, so the benchmark can measure what the proof costs.
#include "service_main.h"

namespace {

class AcceptEveryRequest : public qb::RequestProof {
 public:
  std::optional<qb::AuthRefusal> check(const qb::SignedRequest&, int64_t) override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  return qb::run_service(argc, argv,
                         [](qb::NonceStore&) { return std::make_unique<AcceptEveryRequest>(); });
}
