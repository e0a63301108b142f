/*
 * Turns each end of authority into one bus message plus one round of local listener calls, and
 * turns each such message from another instance into the same local calls. The four public methods
 * fill an AuthorityEnd and go through announce; on_bus_message maps the kind's name back to the
 * enum. Listeners are called in the order they were added.
 */
#include "cluster/authority_ends.h"

namespace qb {
namespace {

constexpr const char* kTopic = "authority";

// The kinds as the bus spells them.
constexpr const char* kNames[] = {"device", "person", "member", "room"};

}  // namespace

AuthorityEnds::AuthorityEnds(EventBus& bus) : bus_(bus) {
  // Only the message handler is given; with announce, resync and gone left empty, those bus events
  // do nothing here.
  bus_.subscribe(
      kTopic, {[this](const nlohmann::json& m) { on_bus_message(m); }, nullptr, nullptr, nullptr});
}

void AuthorityEnds::listen(std::function<void(const AuthorityEnd&)> listener) {
  listeners_.push_back(std::move(listener));
}

void AuthorityEnds::device_ended(const std::string& device_key) {
  announce({AuthorityEnd::Kind::kDevice, device_key, ""});
}

void AuthorityEnds::person_ended(const std::string& person_id) {
  announce({AuthorityEnd::Kind::kPerson, person_id, ""});
}

void AuthorityEnds::member_ended(const std::string& room_id, const std::string& person_id) {
  announce({AuthorityEnd::Kind::kMember, room_id, person_id});
}

void AuthorityEnds::room_ended(const std::string& room_id) {
  announce({AuthorityEnd::Kind::kRoom, room_id, ""});
}

void AuthorityEnds::announce(const AuthorityEnd& end) {
  // "e" is the kind's name indexed by the enum's value, so kNames must stay in the order of
  // AuthorityEnd::Kind; "p" is empty except for kMember.
  bus_.publish({{"t", kTopic},
                {"e", kNames[static_cast<int>(end.kind)]},
                {"id", end.id},
                {"p", end.person}});
  // The bus never returns a message to its sender, so this instance's own listeners are called
  // directly.
  tell_here(end);
}

void AuthorityEnds::tell_here(const AuthorityEnd& end) {
  for (const auto& listener : listeners_) listener(end);
}

void AuthorityEnds::on_bus_message(const nlohmann::json& m) {
  // A missing or unknown "e" matches none of the four names and the message is ignored; a missing
  // "id" or "p" becomes empty.
  std::string kind = m.value("e", "");
  for (int k = 0; k < 4; ++k) {
    if (kind != kNames[k]) continue;
    tell_here({static_cast<AuthorityEnd::Kind>(k), m.value("id", ""), m.value("p", "")});
    return;
  }
}

}  // namespace qb
