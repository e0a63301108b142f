/*
 * Starts the program. A first argument of admin runs the admin command instead of the service.
 * Otherwise it parses settings, sets the global JSON bounds, then opens SQLite stores in the data
 * folder, or PostgreSQL stores when a database URL is set. It warns about a missing --web folder
 * or a low open-file limit, builds the service, runs housekeeping once and serves with
 * housekeeping as the periodic task. It exits 0 after help, 2 on bad arguments, 1 when startup
 * fails, and otherwise with serve's code.
 */
#include "service_main.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "admin/admin_command.h"
#include "config.h"
#include "data_folder.h"
#include "metrics.h"
#include "net/server_runtime.h"
#include "open_files.h"
#include "service.h"
#include "storage/postgres/postgres_stores.h"
#include "storage/sqlite/sqlite_stores.h"
#include "storage/startup_check.h"
#include "util/bounded_json.h"
#include "util/log.h"

namespace {
// Prints one prefixed line to stderr and returns the given exit code, so callers can write return
// fail(...).
int fail(const std::string& line, int code) {
  std::fprintf(stderr, "quillbin-server: %s\n", line.c_str());
  return code;
}

// What the connection layer reads of the settings; it sees nothing else of them.
qb::NetLimits net_limits(const qb::Config& config) {
  qb::NetLimits limits;
  limits.listen_host = config.listen_host;
  limits.listen_port = config.listen_port;
  limits.threads = config.threads;
  limits.storage_threads = qb::storage_thread_count(config);
  limits.max_connections = config.max_connections;
  limits.max_connections_per_address = config.max_connections_per_address;
  limits.max_header_bytes = config.max_header_bytes;
  limits.max_buffered_bytes = config.max_buffered_bytes;
  limits.request_timeout = config.request_timeout;
  limits.trusted_proxy = config.trusted_proxy;
  limits.websocket = config.websocket;
  return limits;
}
}  // namespace

namespace qb {

int run_service(int argc, char** argv, const ProofMaker& make_proof) {
  ::umask(077);  // the data folder holds everyone's data
  std::vector<std::string> args(argv + 1, argv + argc);
  // The admin command skips argument parsing and needs only libsodium.
  if (!args.empty() && args[0] == "admin") {
    if (sodium_init() < 0) return fail("libsodium could not start", 1);
    return qb::run_admin({args.begin() + 1, args.end()}, std::cout, std::cerr);
  }
  qb::ParsedArgs parsed = qb::parse_args(args);
  if (parsed.help) {
    std::fputs(qb::usage_text().c_str(), stdout);
    return 0;
  }
  if (!parsed.config) return fail(parsed.error, 2);
  const qb::Config& config = *parsed.config;
  // The JSON bounds are global, so they are set before any stores or routes exist that parse JSON.
  qb::set_max_json_depth(static_cast<int>(config.max_json_depth));
  qb::set_max_json_nodes(config.max_json_nodes);
  if (sodium_init() < 0) return fail("libsodium could not start", 1);

  std::unique_ptr<qb::DataFolder> folder;
  std::unique_ptr<qb::StoreBackend> store;
  try {
    // The DataFolder is made for both backends and held until the function returns. Only SQLite
    // runs the startup check on the data folder.
    folder = std::make_unique<qb::DataFolder>(config.data_dir);
    if (config.db_url.empty()) {
      check_data_folder(config.data_dir,
                        {static_cast<int>(config.startup_check_seconds), config.start_over});
      store = std::make_unique<qb::SqliteStores>(config.data_dir);
    }
  } catch (const qb::StorageError& e) {
    return fail("data folder " + config.data_dir + " is not usable: " + e.what(), 1);
  } catch (const std::exception& e) {
    return fail(e.what(), 1);
  }
  // PostgreSQL opens in its own try, so its failure message names the database rather than the
  // data folder.
  if (!config.db_url.empty()) {
    try {
      qb::PostgresOptions options;
      options.connections = config.db_connections;
      store = std::make_unique<qb::PostgresStores>(config.db_url, options);
    } catch (const std::exception& e) {
      return fail(std::string("the PostgreSQL database is not usable: ") + e.what(), 1);
    }
  }
  if (!config.web_dir.empty() && !std::filesystem::is_directory(config.web_dir)) {
    qb::log_line("warning: --web " + config.web_dir + " is not a folder; /app/ will answer 404");
  }

  // Database connections count toward open files only with PostgreSQL. The warning needs a
  // readable limit and is only logged, never fatal.
  size_t files = qb::open_files_needed(config.max_connections,
                                       config.db_url.empty() ? 0 : config.db_connections);
  if (auto allowed = qb::open_file_limit()) {
    if (auto warning = qb::open_file_warning(config.max_connections, files, *allowed)) {
      qb::log_line(*warning);
    }
  }

  qb::Metrics metrics;
  qb::Stores stores = store->stores();
  // The request proof is built over the stores' nonces, and the service is handed a reference to
  // it.
  std::unique_ptr<RequestProof> proof = make_proof(stores.nonces);
  qb::Service service(config, stores, metrics, *proof);
  qb::log_line("data in " +
               (config.db_url.empty() ? config.data_dir : qb::redacted_url(config.db_url)) +
               (config.dev ? " (development service)" : ""));
  // Housekeeping runs once before the first connection is accepted.
  service.housekeeping();
  int code =
      qb::serve(net_limits(config), service, metrics, [&service] { service.housekeeping(); });
  if (code == 0) qb::log_line("stopped");
  return code;
}

}  // namespace qb
