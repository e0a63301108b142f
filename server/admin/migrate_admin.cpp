// `admin migrate-to postgres://…`: moves a stopped service's SQLite data folder into an empty
// PostgreSQL database, then the service runs with --db.
#include <ostream>

#include "admin/admin_command.h"
#include "data_folder.h"
#include "storage/postgres/postgres_connection.h"
#include "storage/sqlite_to_postgres.h"
#include "storage/startup_check.h"
#include "util/clock.h"

namespace qb {

// Registers `migrate-to`. Its handler reads the address from positional[0] and returns 0 on
// success, 2 for a wrong address and 1 for any other failure.
void add_migrate_admin(std::vector<AdminCommand>& commands) {
  commands.push_back({
      "migrate-to",
      "",
      "migrate-to postgres://...  (copies the data folder's every table into an empty "
      "PostgreSQL database; stop the service first)",
      {},
      1,
      [](const AdminArgs& args, std::ostream& out, std::ostream& err) {
        const std::string& url = args.positional[0];
        // rfind(prefix, 0) == 0 is a starts-with test, so only these two schemes pass; anything
        // else is refused with exit code 2 before the data folder is looked at.
        if (url.rfind("postgres://", 0) != 0 && url.rfind("postgresql://", 0) != 0) {
          err << "quillbin-server: migrate-to wants a postgres:// address, not \"" << url << "\"\n";
          return 2;
        }
        try {
          // Run before DataFolder is made, so an unfit folder is reported with its own message and
          // never reaches the copy.
          check_existing_data_folder(args.data_dir);
        } catch (const std::exception& e) {
          err << "quillbin-server: migrate-to: " << e.what() << "\n";
          return 1;
        }
        try {
          // The folder stays held until the lambda returns, that is, for the whole copy below.
          DataFolder folder(args.data_dir);  // refused while a service holds it
          // Each returned table gives a name and a row count, printed as one line per table.
          for (const auto& table : copy_sqlite_to_postgres(args.data_dir, url, now_ms())) {
            out << table.name << ": " << table.rows << " rows, counted on both sides\n";
          }
          // Only the redacted form of the address is printed.
          out << "moved " << args.data_dir << " to " << redacted_url(url)
              << "; start the service with --db and the same address\n";
          return 0;
        } catch (const std::exception& e) {
          err << "quillbin-server: migrate-to failed, nothing was kept: " << e.what() << "\n";
          return 1;
        }
      },
  });
}

}  // namespace qb
