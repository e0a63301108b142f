// `admin reports`, `admin take-down ID --reason TEXT`, `admin restore ID`: acting on what people
// reported, on the same data folder while the service runs.
#include <nlohmann/json.hpp>
#include <ostream>

#include "admin/admin_command.h"
#include "storage/postgres/postgres_stores.h"
#include "storage/sqlite/sqlite_stores.h"
#include "storage/startup_check.h"
#include "util/clock.h"
#include "util/text_rules.h"
#include "util/visible_text.h"

namespace qb {
namespace {

constexpr long kMaxReason = 500;

// Runs `body` on the service's storage: the folder's, or with --db the PostgreSQL database's;
// storage that can't be used is a failure, not a crash. Storage that isn't there is never made,
// and a folder must pass the service's own start-up check. The service may be running on it:
// the folder's journal mode stays as it set it.
template <typename Body>
int with_storage(const AdminArgs& args, std::ostream& err, Body body) {
  auto db = args.options.find("db");
  try {
    if (db != args.options.end()) {
      check_existing_postgres(db->second);
    } else {
      check_existing_data_folder(args.data_dir);
    }
  } catch (const std::exception& e) {
    err << "quillbin-server admin: " << e.what() << "\n";
    return 1;
  }
  try {
    if (db != args.options.end()) {
      PostgresStores store(db->second, PostgresOptions{1});
      return body(store.stores());
    }
    SqliteStores store(args.data_dir, now_ms(), SqliteStores::Opener::kOperator);
    return body(store.stores());
  } catch (const std::exception& e) {
    err << "quillbin-server admin: "
        << (db != args.options.end() ? "the database " + redacted_url(db->second)
                                     : "data folder " + args.data_dir)
        << " is not usable: " << e.what() << "\n";
    return 1;
  }
}

// Free text as a JSON string: quoted, so where it ends is plain.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One line per open report: id, time, cartridge, reason, room and the details as JSON text.
// Written out visibly: what people wrote must not reorder or hide what the operator reads.
int print_reports(const Stores& stores, std::ostream& out) {
  auto reports = stores.reports.open_reports();
  if (reports.empty()) out << "No open reports.\n";
  for (const auto& r : reports) {
    auto c = stores.cartridges.find_cartridge(r.cartridge_id);
    std::string line = r.id + "  " + format_time(r.created_at) + "  " + r.cartridge_id + " " +
                       quoted(c ? c->name : "") + "  " + r.reason +
                       (r.room_id ? "  room " + *r.room_id : "") + "  " + quoted(r.details);
    out << visible_text(line) << "\n";
  }
  return 0;
}

int missing(std::ostream& err, const std::string& id) {
  err << "quillbin-server admin: there's no cartridge " << id << "\n";
  return 1;
}

}  // namespace

void add_report_admin(std::vector<AdminCommand>& commands) {
  commands.push_back({"reports",
                      "",
                      "reports [--db postgres://...]",
                      {"db"},
                      0,
                      [](const AdminArgs& args, std::ostream& out, std::ostream& err) {
                        return with_storage(args, err,
                                            [&](const Stores& s) { return print_reports(s, out); });
                      }});
  commands.push_back(
      {"take-down",
       "",
       "take-down CARTRIDGE_ID --reason TEXT [--db postgres://...]  (the reason is shown to the "
       "owner)",
       {"reason", "db"},
       1,
       [](const AdminArgs& args, std::ostream& out, std::ostream& err) {
         auto reason = args.options.find("reason");
         if (reason == args.options.end() || !is_acceptable_name(reason->second, kMaxReason)) {
           err << "quillbin-server admin: take-down wants --reason: one line of at most 500 "
                  "characters, shown to the owner\n";
           return 2;
         }
         const std::string& id = args.positional[0];
         return with_storage(args, err, [&](const Stores& s) {
           if (!s.reports.take_down(id, reason->second, now_ms())) return missing(err, id);
           out << id << " taken down, with its copies.\n";
           return 0;
         });
       }});
  commands.push_back({"restore",
                      "",
                      "restore CARTRIDGE_ID [--db postgres://...]",
                      {"db"},
                      1,
                      [](const AdminArgs& args, std::ostream& out, std::ostream& err) {
                        const std::string& id = args.positional[0];
                        return with_storage(args, err, [&](const Stores& s) {
                          if (!s.reports.restore(id)) return missing(err, id);
                          out << id << " restored, with its copies.\n";
                          return 0;
                        });
                      }});
}

}  // namespace qb
