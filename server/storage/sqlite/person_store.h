// Persons and devices in the SQLite store, and erasing a person, which reaches every table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/person_store.h"
#include "storage/sqlite/sqlite_connection.h"

namespace qb {

class SqliteCartridgeStore;
class SqliteRoomStore;

// Shares one SqliteConnection with the other roles of the store, and each public method takes
// mutex_ itself. delete_person reaches into the cartridge and room stores' locked helpers to erase
// what the person owns, inside its own transaction.
class SqlitePersonStore : public PersonStore, private SqliteRole {
 public:
  // The cartridge and room stores are held by reference and must outlive this store.
  SqlitePersonStore(SqliteConnection& connection, SqliteCartridgeStore& cartridges,
                    SqliteRoomStore& rooms)
      : SqliteRole(connection), cartridges_(cartridges), rooms_(rooms) {}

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

  // For the other roles of this store, inside their transaction; the lock held.
  std::optional<Device> find_device_locked(const std::string& key);

 private:
  // Used only by delete_person, under the lock and transaction taken there.
  SqliteCartridgeStore& cartridges_;
  SqliteRoomStore& rooms_;
};

}  // namespace qb
