// The records the service keeps, as storage hands them to the routes. Times are Unix ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/device_role.h"
#include "storage/edit_state.h"
#include "storage/link_status.h"
#include "storage/plan.h"
#include "storage/report_status.h"
#include "storage/room_state.h"
#include "storage/version_state.h"

namespace qb {

struct Person {
  std::string id;
  std::string display_name;
  Plan plan = Plan::kFree;
  PlanStatus plan_status = PlanStatus::kActive;
  std::optional<int64_t> grace_until;
  int ai_changes_used = 0;  // drafts the service's own AI has made for this person
};

struct Device {
  std::string key;  // "ed25519:…" or "p256:…", the device's identity
  std::string person_id;
  std::string name;
  DeviceRole role = DeviceRole::kDevice;
  int64_t created_at = 0;
  int64_t last_seen_at = 0;
  bool removed = false;
  // Sync cursors below this were given out before the device joined its person, so they
  // can't describe the person's data: a fetch from one is answered as a first fetch.
  int64_t sync_floor = 0;
};

struct Cartridge {
  std::string id;
  std::string person_id;
  std::string name;
  int version = 0;  // the current version; 0 until a package is uploaded
  int64_t size_bytes = 0;
  bool has_icon = false;
  std::optional<std::string> copied_from;
  int64_t created_at = 0;
  int64_t last_used_at = 0;
  std::optional<int64_t> taken_down_at;
  std::optional<std::string> takedown_reason;
};

// One file of a stored package.
struct PackageFile {
  std::string path;  // relative, "/"-separated, already checked
  std::string bytes;
};

// Where one file's bytes are kept: the body named by its SHA-256 (lower-case hex), which every
// file with the same bytes shares, and its length.
struct FileBodyRef {
  std::string sha256;
  int64_t size = 0;
};

// A link code made by a device that is already the person's, and the claim on it.
struct Link {
  std::string id;
  std::string person_id;    // who made it, and whom the claiming device would join
  std::string code;         // "K7MD-Q2XP"
  std::string secret_hash;  // SHA-256 hex of the secret; the secret itself isn't kept
  int64_t created_at = 0;
  int64_t expires_at = 0;  // for claiming
  LinkStatus status = LinkStatus::kOpen;
  std::string claim_device;  // the claiming device's key
  std::string claim_name;
  std::optional<DeviceRole> claim_role;  // none until claimed
  std::string claim_words;
  int64_t claimed_at = 0;
  int64_t claim_expires_at = 0;  // for deciding
};

// One synced key of a cartridge, its latest state.
struct StoreItem {
  std::string key;
  std::optional<std::string> value;  // JSON text; empty when removed
  int64_t seq = 0;
  std::optional<std::string> merge = std::nullopt;  // JSON stamps of a collection of records
};

struct StoreChange {
  std::string key;
  std::optional<std::string> value;                 // JSON text; nullopt for a removal
  std::optional<std::string> merge = std::nullopt;  // JSON stamps {live, gone} of a collection
};

struct StorePage {
  std::vector<StoreItem> items;
  int64_t cursor = 0;
  bool more = false;
};

// One request for a change to a cartridge, and how it went (edit_state.h).
struct Edit {
  std::string id;  // "e_…"
  std::string cartridge_id;
  std::string person_id;
  std::string prompt;
  EditBrain brain = EditBrain::kAi;
  int base_version = 0;  // the version the change starts from
  EditStatus status = EditStatus::kQueued;
  std::vector<std::string> log;  // the steps taken so far
  std::string summary;
  std::string error;
  std::optional<int> draft_version;
  std::string taken_by;  // the agent device working on it
  int64_t created_at = 0;
  int64_t updated_at = 0;  // the last sign of life: made, taken, a step, an answer
};

// A person's Studio work not yet settled: edits running or with a draft ready, and the unpacked
// bytes of every draft version waiting to be kept or discarded.
struct StudioUsage {
  int64_t edits = 0;
  int64_t draft_bytes = 0;
};

// One version of a cartridge as its history shows it.
struct VersionInfo {
  int version = 0;
  VersionState state = VersionState::kPublished;
  std::string summary;
  int64_t created_at = 0;
};

struct Block {
  std::string person_id;
  std::string display_name;
};

// A person's report of a cartridge (from a live room: with the room). The reporter is kept for
// the operators only; no route tells the owner who it was.
struct Report {
  std::string id;
  std::string cartridge_id;
  std::optional<std::string> room_id;
  std::string reporter_id;
  std::string reason;   // one of the fixed reason keys
  std::string details;  // as typed, at most 500 characters
  int64_t created_at = 0;
  ReportStatus status = ReportStatus::kOpen;
};

// One cartridge on the publishing wait-list for one target ("ios", "linux", ...).
struct WaitlistEntry {
  std::string cartridge_id;
  std::string target;
  std::string person_id;
  std::string app_name;
  std::string contact;  // empty when none was given
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

// A live room: one cloud cartridge whose data its members share.
struct Room {
  std::string id;
  std::string cartridge_id;
  std::string owner_id;
  std::string name;
  bool approve_members = true;
  RoomState state = RoomState::kLive;
  std::optional<int64_t> delete_after;  // set while frozen
  int64_t created_at = 0;
};

// A room as one person's room list shows it.
struct RoomListing {
  Room room;
  MemberStatus my_status = MemberStatus::kMember;
  int64_t members = 0;  // let in, the owner included
  int64_t pending = 0;
};

// One key of a room's data. `v` rises with every write of the key, removals included, so a
// removed key keeps its row (without value) until the room goes.
struct RoomItem {
  std::string key;
  std::optional<std::string> value;  // JSON text; nullopt once removed
  int64_t v = 0;
  std::string by;  // the writer's person id, or kErasedWriter once the writer is erased
  int64_t at = 0;
};

// The writer of a room item whose writer was erased: the item stays, as it belongs to the
// room, but no longer leads to anyone.
constexpr const char* kErasedWriter = "Someone";

// How much one room may hold: keys with a value, and the bytes of their values.
struct RoomCapacity {
  size_t max_items = 0;
  size_t max_bytes = 0;
};

// One write of a room key: a value, or without one a removal, checked against `capacity`.
struct RoomItemWrite {
  std::string room_id;
  std::string key;
  std::optional<std::string> value;
  std::string by;
  int64_t now_ms = 0;
  RoomCapacity capacity;
};

struct RoomWrite {
  // kPaused: the room isn't live (paused or gone), so it takes no writes.
  enum class Outcome { kWritten, kUnchanged, kFull, kPaused };
  Outcome outcome = Outcome::kWritten;
  RoomItem item;  // the key's state after the write (when written: the new one)
};

struct RoomInvite {
  std::string code;
  std::string room_id;
  int64_t expires_at = 0;
};

// A reminder set in a room: at `at` the service notifies every member once, whether or not
// anyone has the room open.
struct RoomReminder {
  std::string id;
  std::string room_id;
  int64_t at = 0;
  std::string title;
  std::string body;
  std::string by;  // who set it
  int64_t created_at = 0;
};

// A room notification kept for a member who had no connection open when it came, handed over
// on their next connection to the room until `expires_at`.
struct RoomNotice {
  std::string room_id;
  std::string from;  // the sender; dropped unseen if the member has blocked them since
  std::string title;
  std::string body;
  std::string reminder_id;  // the reminder that fired it, or empty
  int64_t created_at = 0;
  int64_t expires_at = 0;
};

struct PendingMember {
  std::string person_id;
  std::string display_name;
  int64_t joined_at = 0;
};

}  // namespace qb
