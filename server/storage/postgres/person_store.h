// Persons and devices in the PostgreSQL store, and erasing a person, which reaches every table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/person_store.h"
#include "storage/postgres/pg_session.h"

namespace qb {

class PostgresCartridgeStore;
class PostgresRoomStore;

class PostgresPersonStore : public PersonStore, private PgSession {
 public:
  PostgresPersonStore(PgPool& pool, PostgresCartridgeStore& cartridges, PostgresRoomStore& rooms)
      : PgSession(pool), cartridges_(cartridges), rooms_(rooms) {}

  std::optional<Device> find_device(const std::string& key) override;
  Device device_for_key(const std::string& key, const std::string& new_person_id,
                        int64_t now_ms) override;
  void touch_device(const std::string& key, int64_t now_ms) override;
  bool name_unnamed_device(const std::string& key, const std::string& name) override;
  bool remove_device(const std::string& key, int64_t now_ms) override;
  std::optional<Person> find_person(const std::string& person_id) override;
  std::vector<Device> devices_of(const std::string& person_id) override;
  void set_display_name(const std::string& person_id, const std::string& name) override;
  void set_plan(const std::string& person_id, Plan plan, PlanStatus status,
                std::optional<int64_t> grace_until) override;
  void delete_person(const std::string& person_id) override;

  // For the other roles of this store, on their transaction's connection.
  std::optional<Device> find_device_on(PgConnection& c, const std::string& key);

 private:
  PostgresCartridgeStore& cartridges_;
  PostgresRoomStore& rooms_;
};

}  // namespace qb
