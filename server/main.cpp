// quillbin-server: the Quillbin API service.
#include <string>
#include <vector>

#include "admin.h"
#include "auth/signature_proof.h"
#include "service_main.h"

namespace {

// Reports and take-downs have a reader of their own (admin.h); every other admin command is in
// the table that run_service consults.
bool is_report_command(const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--data" || words[i] == "--reason") {
      ++i;
    } else {
      return words[i] == "reports" || words[i] == "take-down" || words[i] == "restore";
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "admin") {
    std::vector<std::string> words(argv + 2, argv + argc);
    if (is_report_command(words)) return qb::run_admin(words, stdout, stderr);
  }
  return qb::run_service(argc, argv, [](qb::Storage& storage) {
    return std::make_unique<qb::SignatureProof>(storage);
  });
}
