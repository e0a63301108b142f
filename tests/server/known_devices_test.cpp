// The devices a lone instance keeps in memory: what storage says once an end is announced, and
// never an answer from before an end that came while storage was being read.
#include "auth/known_devices.h"

#include <gtest/gtest.h>

#include <functional>

#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"

namespace qb {
namespace {

// The service's persons, but a lookup can be overtaken: `meanwhile` runs after the device was
// read and before it is answered, as a removal on another worker would.
class OvertakenPersons : public PersonStore {
 public:
  explicit OvertakenPersons(PersonStore& real) : real_(real) {}
  std::function<void()> meanwhile;

  std::optional<Device> find_device(const std::string& key) override {
    auto device = real_.find_device(key);
    if (auto run = std::exchange(meanwhile, nullptr)) run();
    return device;
  }
  Device device_for_key(const std::string& key, const std::string& id, int64_t now) override {
    return real_.device_for_key(key, id, now);
  }
  void touch_device(const std::string& key, int64_t now) override { real_.touch_device(key, now); }
  bool name_unnamed_device(const std::string& key, const std::string& name) override {
    return real_.name_unnamed_device(key, name);
  }
  bool remove_device(const std::string& key, int64_t now) override {
    return real_.remove_device(key, now);
  }
  std::optional<Person> find_person(const std::string& id) override {
    return real_.find_person(id);
  }
  std::vector<Device> devices_of(const std::string& id) override { return real_.devices_of(id); }
  void set_display_name(const std::string& id, const std::string& name) override {
    real_.set_display_name(id, name);
  }
  void set_plan(const std::string& id, Plan plan, PlanStatus status,
                std::optional<int64_t> grace) override {
    real_.set_plan(id, plan, status, grace);
  }
  void delete_person(const std::string& id) override { real_.delete_person(id); }

 private:
  PersonStore& real_;
};

class KnownDevicesTest : public ::testing::Test {
 protected:
  // `key` becomes a device of `person` (made with its first device) as a link makes it.
  void join(const std::string& key, const std::string& person) {
    stored_.device_for_key(key, "p_" + key, 1);
    Link link;
    link.id = "l_" + key;
    link.person_id = person;
    link.code = "code " + key;
    link.secret_hash = "hash " + key;
    link.expires_at = 100;
    storage_.stores().links.create_link(link);
    ASSERT_TRUE(
        storage_.stores().links.claim_link(link.id, key, "", DeviceRole::kDevice, "w", 100, 2));
    ASSERT_TRUE(storage_.stores().links.approve_link(link.id, 3));
  }

  testing::TempFolder folder_;
  SqliteStores storage_{folder_.path()};
  PersonStore& stored_ = storage_.stores().persons;
  OvertakenPersons persons_{stored_};
  AuthorityEnds authority_;
};

TEST_F(KnownDevicesTest, AnnouncedEndsAreSeenAtOnceAndOnlyTheirDevicesAreReadAgain) {
  KnownDevices known(persons_, authority_, 100);
  stored_.device_for_key("a1", "p_a", 1);
  join("a2", "p_a");
  stored_.device_for_key("b1", "p_b", 1);
  for (const char* key : {"a1", "a2", "b1"}) ASSERT_TRUE(known.find(key));
  EXPECT_FALSE(known.find("nobody"));

  stored_.remove_device("a1", 2);
  authority_.device_ended("a1");
  EXPECT_TRUE(known.find("a1")->removed);

  stored_.delete_person("p_a");
  authority_.person_ended("p_a");
  EXPECT_FALSE(known.find("a2"));

  // Ends of other kinds concern rooms, not devices.
  authority_.member_ended("r_1", "p_b");
  stored_.remove_device("b1", 3);  // not announced, so still known as it was
  EXPECT_FALSE(known.find("b1")->removed);
  authority_.device_ended("b1");
  EXPECT_TRUE(known.find("b1")->removed);
}

TEST_F(KnownDevicesTest, ALookupOvertakenByAnEndIsNotKept) {
  KnownDevices known(persons_, authority_, 100);
  stored_.device_for_key("a1", "p_a", 1);
  persons_.meanwhile = [&] {
    stored_.remove_device("a1", 2);
    authority_.device_ended("a1");
  };
  EXPECT_FALSE(known.find("a1")->removed) << "read before the removal";
  EXPECT_TRUE(known.find("a1")->removed);
}

TEST_F(KnownDevicesTest, WithNoRoomEveryLookupReadsStorageAndAFullOneStillAnswers) {
  KnownDevices none(persons_, authority_, 0);
  KnownDevices one(persons_, authority_, 1);
  stored_.device_for_key("a1", "p_a1", 1);
  stored_.device_for_key("a2", "p_a2", 1);
  EXPECT_FALSE(none.find("a1")->removed);
  for (const char* key : {"a1", "a2", "a1"}) EXPECT_EQ(one.find(key)->key, key);
  stored_.remove_device("a1", 2);
  EXPECT_TRUE(none.find("a1")->removed);
}

}  // namespace
}  // namespace qb
