// Everything the service keeps, behind one interface: routes never see SQL and storage never
// sees HTTP. Each method is one transaction; when it returns, what it wrote survives a crash
// of the process (the answer is only sent after that).
//
// Failures of the store itself throw StorageError; "not found" is an empty optional or false.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/records.h"

namespace qb {

class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stored data itself is damaged: trying again won't help, its operator must restore it.
class StorageDamaged : public StorageError {
 public:
  using StorageError::StorageError;
};

// A value the store can't keep as it was sent (PostgreSQL keeps no NUL character in a text).
// Nothing was written; the caller sent something to refuse, not a reason to try again.
class StorageRefused : public StorageError {
 public:
  using StorageError::StorageError;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // --- signed requests
  // Records a nonce of a key until `expires_at_ms`. False when the pair was already recorded
  // and has not expired: the request is a replay.
  virtual bool claim_nonce(const std::string& key, const std::string& nonce,
                           int64_t expires_at_ms, int64_t now_ms) = 0;

  // --- persons and devices
  virtual std::optional<Device> find_device(const std::string& key) = 0;
  // The device of this key, making a new person with this one device when the key is new.
  virtual Device device_for_key(const std::string& key, const std::string& new_person_id,
                                int64_t now_ms) = 0;
  virtual void touch_device(const std::string& key, int64_t now_ms) = 0;
  // Marks the device removed: its key is refused from then on. False when there was none.
  virtual bool remove_device(const std::string& key, int64_t now_ms) = 0;
  virtual std::optional<Person> find_person(const std::string& person_id) = 0;
  // The person's devices that haven't been removed, oldest first.
  virtual std::vector<Device> devices_of(const std::string& person_id) = 0;
  virtual void set_display_name(const std::string& person_id, const std::string& name) = 0;
  virtual void set_plan(const std::string& person_id, Plan plan, PlanStatus status,
                        std::optional<int64_t> grace_until) = 0;

  // --- cartridges
  virtual Cartridge create_cartridge(const std::string& id, const std::string& person_id,
                                     const std::string& name, int64_t now_ms) = 0;
  virtual std::optional<Cartridge> find_cartridge(const std::string& id) = 0;
  // The person's cartridges, most recently used first.
  virtual std::vector<Cartridge> cartridges_of(const std::string& person_id) = 0;
  // What the person keeps, in bytes: the unpacked files of every version of their cartridges
  // and their synced values.
  virtual int64_t stored_bytes_of(const std::string& person_id) = 0;
  // The bytes of the person's synced values (with their record stamps).
  virtual int64_t synced_bytes_of(const std::string& person_id) = 0;
  // Stores a checked package as the next version and makes it current; answers the version.
  virtual int add_version(const std::string& cartridge_id, int64_t size_bytes,
                          const std::vector<PackageFile>& files, bool has_icon, int64_t now_ms) = 0;
  virtual bool has_version(const std::string& cartridge_id, int version) = 0;
  virtual std::optional<std::string> package_file(const std::string& cartridge_id, int version,
                                                  const std::string& path) = 0;
  // Where a version's file is kept, to read it in pieces with file_body_piece; nullopt when
  // there is no such file.
  virtual std::optional<FileBodyRef> package_file_body(const std::string& cartridge_id,
                                                       int version, const std::string& path) = 0;
  // Up to `max_bytes` of the body `sha256` from byte `offset`, reading only those bytes; fewer
  // only where the body ends (none from its end on). nullopt when no file holds that body
  // any more. A body never changes, so pieces read one by one make up the whole.
  virtual std::optional<std::string> file_body_piece(const std::string& sha256, int64_t offset,
                                                     size_t max_bytes) = 0;
  virtual void mark_used(const std::string& cartridge_id, int64_t now_ms) = 0;
  // Removes the cartridge with its versions and files. False when there was none.
  virtual bool delete_cartridge(const std::string& cartridge_id) = 0;
  // A new cartridge for `person_id` holding the source's current version as its version 1.
  virtual Cartridge copy_cartridge(const std::string& source_id, const std::string& new_id,
                                   const std::string& person_id, int64_t now_ms) = 0;

  // Every file of a version, by path; empty when there is no such version.
  virtual std::vector<PackageFile> package_files(const std::string& cartridge_id,
                                                 int version) = 0;
  // The cartridge's versions, newest first, drafts included.
  virtual std::vector<VersionInfo> versions_of(const std::string& cartridge_id) = 0;
  // The paths of a version's files, sorted; empty when there is no such version.
  virtual std::vector<std::string> version_paths(const std::string& cartridge_id, int version) = 0;
  virtual std::optional<VersionInfo> find_version(const std::string& cartridge_id,
                                                  int version) = 0;
  // Keeping a draft makes it the version everyone has; discarding hides it. Either way the
  // edit that made it follows ("kept", "discarded"), and the cartridge's older drafts (each
  // replaced by a newer one) are discarded too. A discarded version keeps its number but not its
  // files.
  // False when `version` isn't a draft (any more).
  virtual bool keep_draft(const std::string& cartridge_id, int version, int64_t now_ms) = 0;
  virtual bool discard_draft(const std::string& cartridge_id, int version, int64_t now_ms) = 0;
  // Makes a published version the one everyone has again; newer ones stay. False when
  // `version` isn't published.
  virtual bool restore_version(const std::string& cartridge_id, int version) = 0;

  // --- edits
  // Records a new edit unless another edit of the same cartridge is still running (queued,
  // waiting_for_agent or working); false then.
  virtual bool create_edit(const Edit& edit) = 0;
  virtual std::optional<Edit> find_edit(const std::string& id) = 0;
  // The cartridge's latest `limit` edits, oldest first.
  virtual std::vector<Edit> edits_of(const std::string& cartridge_id, size_t limit) = 0;
  // Every edit the person asked for, oldest first (for their export).
  virtual std::vector<Edit> edits_by(const std::string& person_id) = 0;
  // How many of the person's edits by this brain are running now.
  virtual int running_edits(const std::string& person_id, EditBrain brain) = 0;
  virtual StudioUsage studio_usage_of(const std::string& person_id) = 0;
  // Running → "stopped". False when it wasn't running.
  virtual bool stop_edit(const std::string& id, int64_t now_ms) = 0;
  // The person's oldest edit waiting for an agent, now "working" and taken by `device_key`.
  virtual std::optional<Edit> take_agent_edit(const std::string& person_id,
                                              const std::string& device_key, int64_t now_ms) = 0;
  // The oldest edit queued for the service's AI, of anyone, now "working".
  virtual std::optional<Edit> take_ai_edit(int64_t now_ms) = 0;
  // Appends a step to a working edit, keeping at most `max_steps`. False when it isn't working.
  virtual bool add_edit_step(const std::string& id, const std::string& step, size_t max_steps,
                             int64_t now_ms) = 0;
  // A working edit's answer: the checked package becomes a new draft version of the edit's
  // cartridge, the edit "draft_ready" with its summary, the cartridge's earlier ready drafts
  // "replaced"; with `counts_as_ai_change` the person's AI changes go up by one. Answers the
  // draft's version, or nullopt when the edit wasn't working (stopped meanwhile).
  virtual std::optional<int> finish_edit(const std::string& id, const std::string& summary,
                                         int64_t size_bytes, const std::vector<PackageFile>& files,
                                         bool has_icon, bool counts_as_ai_change,
                                         int64_t now_ms) = 0;
  // Running → "failed" with `error`. False when it wasn't running.
  virtual bool fail_edit(const std::string& id, const std::string& error, int64_t now_ms) = 0;
  // Fails agent edits nobody took since `waiting_before_ms`, and taken ones silent since
  // `working_before_ms`; answers how many.
  virtual int expire_agent_edits(int64_t waiting_before_ms, int64_t working_before_ms,
                                 int64_t now_ms) = 0;
  // Puts AI edits that were working when the service stopped back in the queue.
  virtual void requeue_ai_edits(int64_t now_ms) = 0;

  // --- links between devices
  virtual void create_link(const Link& link) = 0;
  virtual std::optional<Link> find_link(const std::string& id) = 0;
  // The open, unexpired link with this code or secret hash.
  virtual std::optional<Link> find_open_link_by_code(const std::string& code, int64_t now_ms) = 0;
  virtual std::optional<Link> find_open_link_by_secret(const std::string& secret_hash,
                                                       int64_t now_ms) = 0;
  // Records the claim if the link is still open and unexpired; false otherwise (it was used).
  virtual bool claim_link(const std::string& id, const std::string& device_key,
                          const std::string& name, DeviceRole role, const std::string& words,
                          int64_t claim_expires_at, int64_t now_ms) = 0;
  // Claims waiting for the person's decision, oldest first.
  virtual std::vector<Link> pending_links(const std::string& person_id, int64_t now_ms) = 0;
  // Denies a pending claim. False when it wasn't pending (any more).
  virtual bool deny_link(const std::string& id, int64_t now_ms) = 0;
  // Approves a pending claim: the claiming device joins the link's person in the claimed role.
  // When it was the only device of a person of its own, that person's cartridges, synced keys
  // (the joined person's value stands where both have one) and blocks move along, and the
  // emptied person is removed. False when the claim wasn't pending (any more).
  virtual bool approve_link(const std::string& id, int64_t now_ms) = 0;

  // --- personal sync
  // Stores the changes in order, each with the next number of the one sequence; answers the
  // last number given. A value sent with record stamps, or sent for a key whose stored value
  // has them, is merged record by record with the stored one (record_merge.h), so a device that
  // had not yet fetched another's records never drops them.
  virtual int64_t put_store_changes(const std::string& person_id, const std::string& cart_key,
                                    const std::vector<StoreChange>& changes, int64_t now_ms) = 0;
  // The keys changed after `since`, each once in its latest state, in sequence order, at most
  // `limit` of them, and no more once their values and stamps pass `max_bytes` (at least one).
  virtual StorePage store_page(const std::string& person_id, const std::string& cart_key,
                               int64_t since, size_t limit, size_t max_bytes = SIZE_MAX) = 0;

  // The person's synced keys that have a value, as (cartridge key, item), ordered by cartridge
  // key and then key, byte by byte; only those after `after` (a cartridge key and key; nullopt
  // starts at the first). At most `limit`, and no more once their keys and values pass
  // `max_bytes` (at least one). Asking again after the last one answered, until none come,
  // reads each key once without holding them all.
  virtual std::vector<std::pair<std::string, StoreItem>> store_values_after(
      const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
      size_t limit, size_t max_bytes) = 0;

  // --- erasure
  // Removes the person and everything kept for them: cartridges with their files, synced
  // keys, blocks either way, links, and the devices themselves (their keys would start over
  // as new persons). Copies others took stay theirs, and so do the items the person wrote in
  // others' rooms, their writer now kErasedWriter. SQLite overwrites what it deletes and
  // empties its write-ahead log, so no erased text stays in the files.
  virtual void delete_person(const std::string& person_id) = 0;

  // Removes every cartridge last used before `before_ms`, with its files; answers how many.
  virtual int delete_idle_cartridges(int64_t before_ms) = 0;

  // --- blocks
  virtual void add_block(const std::string& person_id, const std::string& blocked_id,
                         int64_t now_ms) = 0;
  virtual void remove_block(const std::string& person_id, const std::string& blocked_id) = 0;
  virtual std::vector<Block> blocks_of(const std::string& person_id) = 0;

  // --- publishing wait-list, reports and take-downs
  // Puts the cartridge on the wait-list for each target; a repeat updates the entry.
  virtual void join_waitlist(const std::vector<WaitlistEntry>& entries) = 0;
  virtual std::vector<WaitlistEntry> waitlist_of(const std::string& person_id) = 0;
  // Stores a report; a reporter's open report of the same cartridge is updated instead (its id
  // stays). Answers the stored report.
  virtual Report add_report(const Report& report) = 0;
  // The open reports, oldest first.
  virtual std::vector<Report> open_reports() = 0;
  // The reports the person sent, oldest first.
  virtual std::vector<Report> reports_by(const std::string& person_id) = 0;
  // Takes the cartridge down with the reason, and every copy made from it (copies of copies
  // included, also once a copy between them was deleted); its open reports are closed. False
  // when there is no such cartridge.
  virtual bool take_down(const std::string& cartridge_id, const std::string& reason,
                         int64_t now_ms) = 0;
  // Lifts the take-down of the cartridge and of its copies. False when there is no such cartridge.
  virtual bool restore(const std::string& cartridge_id) = 0;

  // --- live rooms
  virtual void create_room(const Room& room) = 0;  // the owner becomes its first member
  virtual std::optional<Room> find_room(const std::string& room_id) = 0;
  // The rooms the person is in or waiting for, newest first; rooms of owners the person
  // blocked are left out.
  virtual std::vector<RoomListing> rooms_of(const std::string& person_id) = 0;
  // As rooms_of, the rooms of owners the person blocked included (for their export).
  virtual std::vector<RoomListing> every_room_of(const std::string& person_id) = 0;
  // The person's place in the room; nullopt for someone not in it.
  virtual std::optional<MemberStatus> room_status(const std::string& room_id,
                                                 const std::string& person_id) = 0;
  // True while the device is in use by the person, who is a member of the room, the room is
  // live and the person hasn't blocked its owner: what a room connection relies on.
  virtual bool may_use_room(const std::string& room_id, const std::string& person_id,
                            const std::string& device_key) = 0;
  // Who has been let in, the owner included.
  virtual std::vector<std::string> room_members(const std::string& room_id) = 0;
  // Adds the person as a member or as waiting; someone already in keeps their status, which
  // is answered.
  virtual MemberStatus join_room(const std::string& room_id, const std::string& person_id,
                                MemberStatus status, int64_t now_ms) = 0;
  // Those waiting to be let in, oldest first.
  virtual std::vector<PendingMember> room_pending(const std::string& room_id) = 0;
  // Lets a waiting person in (or turns them away). False when they weren't waiting.
  virtual bool decide_member(const std::string& room_id, const std::string& person_id,
                             bool approve) = 0;
  virtual void set_room_approval(const std::string& room_id, bool approve_members) = 0;
  // Takes the person out of the room. False when they weren't in it.
  virtual bool leave_room(const std::string& room_id, const std::string& person_id) = 0;
  // Keeps the room's `max_live` newest unexpired codes at most: the oldest go to make room.
  virtual void add_room_invite(const RoomInvite& invite, int64_t now_ms, size_t max_live) = 0;
  // The room of an unexpired invite code.
  virtual std::optional<RoomInvite> find_room_invite(const std::string& code,
                                                     int64_t now_ms) = 0;
  // The room's keys that have a value, by key.
  virtual std::vector<RoomItem> room_items(const std::string& room_id) = 0;
  // The room keys whose last write was the person's, removals included, as (room id, item),
  // ordered by room id and then key, byte by byte; only those after `after` (a room id and key;
  // nullopt starts at the first). At most `limit`, and no more once their keys and values pass
  // `max_bytes` (at least one): paged like store_values_after, for the person's export.
  virtual std::vector<std::pair<std::string, RoomItem>> room_items_by(
      const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
      size_t limit, size_t max_bytes) = 0;
  // Stores the writes in order, all in one transaction (one sync to disk for all of them, so
  // a busy room service acknowledges many writes per sync); answers each one's outcome, in
  // order. Each writes (or, without value, removes) its key with the next `v`, unless the room
  // isn't live (kPaused) or would then hold more than its capacity allows (kFull); removing a
  // key that has no value writes nothing (kUnchanged). A later write sees the earlier ones.
  // When it throws, none of them was stored.
  virtual std::vector<RoomWrite> put_room_items(const std::vector<RoomItemWrite>& writes) = 0;
  // --- room reminders, and notifications kept for members who weren't connected
  // Sets a reminder unless the room already has `max_per_room` pending, or its author
  // `max_per_member` pending in that room: false then, and nothing is written.
  virtual bool add_room_reminder(const RoomReminder& reminder, size_t max_per_room,
                                 size_t max_per_member) = 0;
  // The room's pending reminders, soonest first.
  virtual std::vector<RoomReminder> room_reminders(const std::string& room_id) = 0;
  // The pending reminders the person set, in any room, soonest first (for their export).
  virtual std::vector<RoomReminder> room_reminders_by(const std::string& person_id) = 0;
  // Cancels one of the room's pending reminders. False when the room has none by that id.
  virtual bool remove_room_reminder(const std::string& room_id, const std::string& id) = 0;
  // The time of the soonest pending reminder of any live room; nullopt when there is none.
  // (A paused room's reminders wait until it is live again.)
  virtual std::optional<int64_t> next_reminder_at() = 0;
  // Pending reminders of live rooms whose time is at or before `now_ms`, soonest first, at
  // most `limit`.
  virtual std::vector<RoomReminder> due_reminders(int64_t now_ms, size_t limit) = 0;
  // Fires a pending reminder, in one transaction: it stops being pending and `notice` is
  // kept for each of `absent` (as keep_room_notice does). False, with nothing written, when it
  // wasn't pending any more (cancelled, or fired already): so each reminder fires once.
  virtual bool fire_room_reminder(const std::string& id, const RoomNotice& notice,
                                  const std::vector<std::string>& absent, size_t max_kept) = 0;
  // Keeps `notice` for each of `persons` in the notice's room. A person keeps at most
  // `max_kept` notices of one room, the oldest going first; expired ones go as new ones come.
  virtual void keep_room_notice(const RoomNotice& notice, const std::vector<std::string>& persons,
                                size_t max_kept) = 0;
  // Hands over the person's unexpired notices of the room, oldest first, and forgets all of
  // theirs in that room. Notices from someone the person has blocked since are dropped unseen.
  virtual std::vector<RoomNotice> take_room_notices(const std::string& room_id,
                                                    const std::string& person_id,
                                                    int64_t now_ms) = 0;
  // Every notice kept for the person, in any room, oldest first: also those from someone they
  // blocked and expired ones not swept yet, as all are still stored (for their export).
  virtual std::vector<RoomNotice> room_notices_for(const std::string& person_id) = 0;

  // Freezes the live rooms the person owns until `delete_after_ms`; answers their ids.
  virtual std::vector<std::string> freeze_rooms_of(const std::string& owner_id,
                                                   int64_t delete_after_ms) = 0;
  // Makes the person's frozen rooms live again (their plan came back); answers their ids.
  virtual std::vector<std::string> thaw_rooms_of(const std::string& owner_id) = 0;
  // Removes frozen rooms whose time ran out, with everything in them; answers how many.
  virtual int delete_expired_rooms(int64_t now_ms) = 0;

  // --- service settings
  // A secret kept with the data, made by the store on first use (32 random bytes).
  virtual std::string service_secret(const std::string& name) = 0;
};

}  // namespace qb
