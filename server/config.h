// The service's settings, all from its command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/websocket.h"
#include "package/package_limits.h"
#include "rooms/room_limits.h"

namespace qb {

struct Config {
  std::string listen_host = "127.0.0.1";
  uint16_t listen_port = 8790;  // 0: the system picks a free port
  std::string data_dir;         // empty until defaulted by default_data_dir()
  std::string db_url;           // a PostgreSQL address instead of the SQLite file
  size_t db_connections = 8;    // PostgreSQL connections this instance holds at most
  bool dev = false;
  std::string web_dir;      // served at /app/ when set
  std::string public_url;   // named in the served page; empty: the address a request came to
  std::string install_url;  // where the share page sends people for the program; empty: the
                            // newest release published here
  size_t max_connections = 512;
  size_t max_header_bytes = 16 * 1024;
  size_t max_json_bytes = 64 * 1024;
  size_t max_package_bytes = 5 * 1024 * 1024;
  size_t max_value_bytes = 1024 * 1024;      // one synced value; its record stamps alike
  size_t max_store_bytes = 8 * 1024 * 1024;  // a sync batch: room for a few values at their largest
  size_t max_json_depth = 64;                // nesting of arrays and objects in any JSON read
  size_t max_json_nodes = 16384;             // values and member names of a JSON body or frame
  // Start-up: how long the database check may take (0 skips it), and whether a folder whose
  // database is missing, empty or damaged may start anew (the old files kept beside).
  size_t startup_check_seconds = 30;
  bool start_over = false;
  // The reverse proxy whose X-Forwarded-For names the client; empty: believe no header.
  std::string trusted_proxy;
  size_t max_connections_per_address = 64;
  // Sockets one person's devices may hold open for sync hints (see sync/sync_hints.h).
  size_t max_sync_sockets_per_person = 16;
  // Request and response bytes held in memory across all connections at once.
  size_t max_buffered_bytes = 256 * 1024 * 1024;
  // Each person's share: cartridges, and bytes of unpacked files and synced data together.
  size_t person_max_cartridges = 200;
  size_t person_max_bytes = 256 * 1024 * 1024;
  // Of that share: Studio changes running or waiting as drafts, their drafts' unpacked bytes,
  // and synced data.
  size_t person_max_drafts = 20;
  size_t person_max_draft_bytes = 64 * 1024 * 1024;
  size_t person_max_synced_bytes = 64 * 1024 * 1024;
  // New persons (first requests of unknown keys) from one client address in an hour.
  size_t new_persons_per_address_hour = 60;
  size_t max_release_bytes = 256 * 1024 * 1024;
  std::chrono::seconds request_timeout{30};
  unsigned threads = 0;          // 0: one per core, at least two
  unsigned storage_threads = 0;  // 0: see storage_thread_count
  // The service's own AI: off while no endpoint is set.
  std::string ai_endpoint;  // a chat-completions address of the OpenAI-compatible form
  std::string ai_model;     // required with an endpoint
  std::string ai_key_env = "QUILLBIN_AI_KEY";  // the environment variable holding its key
  std::chrono::seconds ai_timeout{120};
  size_t ai_max_answer_bytes = 2 * 1024 * 1024;
  size_t ai_max_request_bytes = 512 * 1024;
  unsigned ai_workers = 2;
  unsigned ai_free_changes = 3;  // per person
  // An agent's edit that nobody takes, or that goes silent, fails after this long.
  std::chrono::seconds agent_wait{30 * 60};
  PackageLimits package;
  WebSocketLimits websocket;
  RoomLimits rooms;
};

struct ParsedArgs {
  std::optional<Config> config;  // set when the arguments were good
  bool help = false;
  std::string error;  // one line for the person who typed the command
};

ParsedArgs parse_args(const std::vector<std::string>& args);

std::string usage_text();

// Threads that answer requests and room frames, waiting on storage when they must. On
// PostgreSQL, one per connection of --db-connections but two: those stay free for the room
// writer and the reminder scheduler, whose threads take connections of their own. On SQLite,
// which runs one statement at a time, two per core: half may wait on a disk sync while the
// others check signatures and build answers.
unsigned storage_thread_count(const Config& config);

// $XDG_DATA_HOME/quillbin-server, else ~/.local/share/quillbin-server, else ./quillbin-data.
std::string default_data_dir();

}  // namespace qb
