// The cost of the service's record of used nonces, alone: claims of fresh nonces of one device
// on a journal file in a scratch folder, as the service makes one for every signed request.
//
//   qb_nonce_cost --scratch DIR [--claims N]
// Prints one line: "claims N cpu_us C wall_us W" (CPU and wall time per claim, in µs).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "storage/nonce_journal.h"

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string scratch;
  size_t claims = 200000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--scratch") scratch = value;
    else if (name == "--claims") claims = std::strtoul(value.c_str(), nullptr, 10);
  }
  if (scratch.empty() || claims == 0) {
    std::fprintf(stderr, "usage: qb_nonce_cost --scratch DIR [--claims N]\n");
    return 2;
  }
  // Shaped as on the wire: an Ed25519 key and 22-character nonces, made before the clock starts.
  const std::string key = "ed25519:p5CwmTZ6ka9VQ0Wl1N7m3a2cT8dYx4hJkLzR6sVb0Eo";
  std::vector<std::string> nonces;
  nonces.reserve(claims);
  for (size_t i = 0; i < claims; ++i) {
    char nonce[32];
    std::snprintf(nonce, sizeof nonce, "bench%017zu", i);
    nonces.emplace_back(nonce);
  }
  qb::NonceJournal journal(scratch + "/nonces", now_ms());
  const int64_t now = now_ms(), expires = now + 600'000;
  double cpu0 = cpu_seconds();
  auto wall0 = std::chrono::steady_clock::now();
  for (const auto& nonce : nonces) {
    if (!journal.claim(key, nonce, expires, now)) {
      std::fprintf(stderr, "a fresh nonce was refused\n");
      return 1;
    }
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  double cpu = cpu_seconds() - cpu0;
  std::printf("claims %zu cpu_us %.2f wall_us %.2f\n", claims, cpu * 1e6 / claims,
              wall * 1e6 / claims);
  return 0;
}
