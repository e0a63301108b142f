// Persons and their devices, and erasing a person with everything kept for them.
// One role of the store: stores.h says what every role promises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/records.h"

namespace qb {

class PersonStore {
 public:
  virtual ~PersonStore() = default;

  virtual std::optional<Device> find_device(const std::string& key) = 0;
  // The device of this key, making a new person with this one device when the key is new.
  virtual Device device_for_key(const std::string& key, const std::string& new_person_id,
                                int64_t now_ms) = 0;
  virtual void touch_device(const std::string& key, int64_t now_ms) = 0;
  // Names a device that has no name yet (a person's first device makes itself without one).
  // False when it has one already, or there is no such device.
  virtual bool name_unnamed_device(const std::string& key, const std::string& name) = 0;
  // Marks the device removed: its key is refused from then on. False when there was none.
  virtual bool remove_device(const std::string& key, int64_t now_ms) = 0;
  virtual std::optional<Person> find_person(const std::string& person_id) = 0;
  // The person's devices that haven't been removed, oldest first.
  virtual std::vector<Device> devices_of(const std::string& person_id) = 0;
  virtual void set_display_name(const std::string& person_id, const std::string& name) = 0;
  virtual void set_plan(const std::string& person_id, Plan plan, PlanStatus status,
                        std::optional<int64_t> grace_until) = 0;

  // Removes the person and everything kept for them: cartridges with their files, synced
  // keys, blocks either way, links, and the devices themselves (their keys would start over
  // as new persons). Copies others took stay theirs, and so do the items the person wrote in
  // others' rooms, their writer now kErasedWriter. SQLite overwrites what it deletes and
  // empties its write-ahead log, so no erased text stays in the files.
  virtual void delete_person(const std::string& person_id) = 0;
};

}  // namespace qb
