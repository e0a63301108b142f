#include "storage/postgres/pg_session.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace qb {

void PgSession::back_off(int attempt) {
  // Random, so two that collided don't collide again in step; longer as losses repeat.
  uint32_t most_us = 200u * static_cast<uint32_t>(std::min(attempt, 20));
  std::this_thread::sleep_for(std::chrono::microseconds(randombytes_uniform(most_us)));
}

PgResult PgSession::run(const std::string& sql, const PgParams& params) {
  auto conn = pool_.take();
  return conn->run(sql, params);
}

PgResult PgSession::keyed_page(const std::string& columns, const std::string& size,
                               const std::string& from, const std::string& person_id,
                               const std::optional<std::pair<std::string, std::string>>& after,
                               size_t limit, size_t max_bytes) {
  auto params = [&](size_t count) {
    PgParams p;
    p.add(person_id).add(static_cast<int64_t>(std::min<size_t>(count, INT32_MAX)));
    if (after) p.add(after->first).add(after->second);
    return p;
  };
  return snapshot([&](PgConnection& c) {
    auto sizes = c.run("SELECT " + size + " " + from, params(limit));
    size_t take = 0;
    for (size_t bytes = 0; take < size_t(sizes.rows()) && (take == 0 || bytes <= max_bytes);
         ++take) {
      bytes += static_cast<size_t>(sizes.int64(static_cast<int>(take), 0));
    }
    return take == 0 ? sizes : c.run("SELECT " + columns + " " + from, params(take));
  });
}

}  // namespace qb
