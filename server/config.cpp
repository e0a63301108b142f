/*
 * Turns the command line into a Config. parse_args walks the arguments once, takes each option's
 * value either from "--name=value" or from the next argument, checks it and stores it, and stops
 * at the first error or at --help. Whole-number limits that set a size_t field directly live in
 * the kLimitOptions table, which drives both their parsing and their lines in usage_text; other
 * options have their own branches and bounds. After the loop, checks that span options run and the
 * data folder's default is filled in from the environment.
 */
#include "config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace qb {
namespace {

bool parse_number(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty()) return false;
  // from_chars accepts no sign and no leading space, and reports a value too big for uint64_t
  // through ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be digits: "12k" stops at 'k' and fails, as does anything above `max`.
  return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

// "HOST:PORT" or "[V6]:PORT".
bool parse_listen(const std::string& text, Config& config) {
  // The last colon separates the port, so "[::1]:8790" gives host "::1" and port 8790.
  size_t colon = text.rfind(':');
  // No colon, or nothing before it (":80"), is refused.
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    // "[]" is too short and "[::1" lacks its closing bracket; both fail.
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  uint64_t port = 0;
  // An empty port or one above 65535 fails; 0 passes.
  if (!parse_number(text.substr(colon + 1), 65535, port)) return false;
  // Config is written only once host and port have both parsed.
  config.listen_host = host;
  config.listen_port = static_cast<uint16_t>(port);
  return true;
}

// The options that set one limit, a whole number within bounds.
struct LimitOption {
  const char* name;
  uint64_t min, max;
  // A pointer to a size_t member of Config, so parse_args can write `config.*field` for any row
  // without a branch per option.
  size_t Config::*field;
  const char* help;
};

// Each row is one option: its name, inclusive bounds, the field it sets and the help line
// usage_text prints. Bounds are checked as uint64_t before the value is stored; for example
// --max-json-depth accepts 2 through 1000.
const LimitOption kLimitOptions[] = {
    {"--max-connections", 1, 1000000, &Config::max_connections,
     "open connections at once (default 512); the open-file limit (ulimit -n) must allow "
     "N + 64 (+ --db-connections)"},
    {"--max-package-bytes", 1024, uint64_t(1) << 30, &Config::max_package_bytes,
     "largest cartridge upload (default 5242880)"},
    {"--max-json-bytes", 1024, 64 << 20, &Config::max_json_bytes,
     "largest JSON body of other requests (default 65536)"},
    {"--max-store-bytes", 1024, uint64_t(1) << 30, &Config::max_store_bytes,
     "largest body of one sync upload (default 8388608)"},
    {"--max-value-bytes", 1024, uint64_t(3) << 20, &Config::max_value_bytes,
     "largest synced value, as JSON (default 1048576)"},
    {"--max-header-bytes", 1024, 1 << 20, &Config::max_header_bytes,
     "largest request head (default 16384)"},
    {"--max-json-depth", 2, 1000, &Config::max_json_depth,
     "deepest nesting of arrays and objects in JSON (default 64)"},
    {"--max-json-nodes", 16, 1 << 20, &Config::max_json_nodes,
     "values and member names in a JSON body or frame (default 16384)"},
    {"--max-connections-per-address", 1, 1000000, &Config::max_connections_per_address,
     "connections one client address may hold (default 64)"},
    {"--max-sync-sockets-per-person", 1, 10000, &Config::max_sync_sockets_per_person,
     "sync hint sockets one person's devices may hold (default 16)"},
    {"--max-buffered-bytes", 1 << 20, uint64_t(1) << 40, &Config::max_buffered_bytes,
     "body bytes held in memory across all connections (default 268435456)"},
    {"--person-max-cartridges", 1, 1000000, &Config::person_max_cartridges,
     "cartridges one person may keep (default 200)"},
    {"--person-max-bytes", 1 << 20, uint64_t(1) << 40, &Config::person_max_bytes,
     "bytes of unpacked files and synced data one person may keep (default 268435456)"},
    {"--person-max-drafts", 1, 100000, &Config::person_max_drafts,
     "Studio changes one person may have running or waiting as drafts (default 20)"},
    {"--person-max-draft-bytes", 1 << 20, uint64_t(1) << 40, &Config::person_max_draft_bytes,
     "unpacked bytes of one person's drafts waiting to be kept (default 67108864)"},
    {"--person-max-synced-bytes", 1 << 20, uint64_t(1) << 40, &Config::person_max_synced_bytes,
     "bytes of synced data one person may keep (default 67108864)"},
    {"--new-persons-per-address-hour", 1, 1000000, &Config::new_persons_per_address_hour,
     "new persons one client address may start in an hour (default 60)"},
    {"--max-release-bytes", 1024, uint64_t(1) << 32, &Config::max_release_bytes,
     "largest release file the update feed serves (default 268435456)"},
    {"--db-connections", 1, 1000, &Config::db_connections,
     "PostgreSQL connections this instance holds at most, with --db (default 8)"},
    {"--startup-check-seconds", 0, 86400, &Config::startup_check_seconds,
     "longest database check at start; 0 skips it (default 30)"},
};

// http(s)://host[:port][/path], of characters that need no escaping anywhere it is written.
bool is_public_url(const std::string& url) {
  // rfind(prefix, 0) == 0 tests whether the text starts with the prefix; scheme holds its length,
  // 8 or 7, or 0 when neither matches.
  size_t scheme = url.rfind("https://", 0) == 0 ? 8 : url.rfind("http://", 0) == 0 ? 7 : 0;
  if (scheme == 0 || url.size() == scheme) return false;
  // Every character is checked, the scheme's included; '?', '#', '@', '&', spaces and quotes all
  // fail, so no query, fragment or credentials can be given.
  for (char c : url) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-._~:/[]%").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The fixed lines come first, then one line per kLimitOptions row, then the operator commands.
std::string usage_text() {
  std::string text =
      "Usage: quillbin-server [options]\n"
      "       quillbin-server admin COMMAND ...  (operator commands; `admin` alone lists them)\n"
      "  --listen HOST:PORT      address to serve on (default 127.0.0.1:8790; port 0 picks one)\n"
      "  --data DIR              data folder: the SQLite database (default: "
      "$XDG_DATA_HOME/quillbin-server)\n"
      "  --db postgres://...     keep the data in PostgreSQL instead of SQLite\n"
      "  --dev                   development service: /dev/plan and /dev/agent-tool exist\n"
      "  --web DIR               serve the shell page from DIR at /app/\n"
      "  --trusted-proxy ADDR    the reverse proxy whose X-Forwarded-For names the client\n"
      "  --start-over            a missing, empty or damaged database starts anew, the old\n"
      "                          files kept beside\n"
      "  --public-url URL        the address people reach this service at, named in the page\n"
      "                          it serves (default: the address each request came to)\n"
      "  --install-url URL       the page the share page sends people to for the program\n"
      "                          (default: the newest release this service publishes)\n"
      "  --request-timeout SECS  time a request may take to arrive (default 30)\n"
      "  --threads N             network threads (default: one per core, at least 2)\n"
      "  --storage-threads N     threads answering requests and room frames (default: with\n"
      "                          --db, --db-connections less 2, at least 2; else two per\n"
      "                          core, at least 4)\n"
      "  --ai-endpoint URL       chat-completions address of the service's own AI (OpenAI-\n"
      "                          compatible; default: none, the service's AI is off)\n"
      "  --ai-model NAME         model named in each AI call (needed with --ai-endpoint)\n"
      "  --ai-key-env NAME       environment variable holding the AI's key (default "
      "QUILLBIN_AI_KEY)\n"
      "  --ai-timeout SECS       longest an AI call may take (default 120)\n"
      "  --ai-max-answer-bytes N largest AI answer accepted (default 2097152)\n"
      "  --ai-max-request-bytes N largest cartridge sent to the AI (default 524288)\n"
      "  --ai-workers N          AI calls at once (default 2)\n"
      "  --ai-free-changes N     free AI changes per person (default 3)\n"
      "  --agent-wait SECS       an agent's change nobody takes fails after this (default 1800)\n"
      "  --package-max-files N   files one cartridge package may hold (default 300)\n"
      "  --package-max-unpacked-bytes N  bytes one package may unpack to (default 26214400)\n"
      "  --package-max-ratio N   times its packed size a large file may unpack to (default 100)\n"
      "  --max-frame-bytes N     largest WebSocket message a client may send (default 65536)\n"
      "  --socket-queue N        frames waiting for a slow WebSocket before it is closed "
      "(default 256)\n"
      "  --room-max-items N      keys one live room may hold (default 1000)\n"
      "  --room-max-value-bytes N  largest value of one room key (default 16384)\n"
      "  --room-max-bytes N      all values of one room together (default 1048576)\n"
      "  --room-max-members N    people in one room or waiting to be let in (default 100)\n"
      "  --room-max-sockets N    connections open to one room, the owner's aside (default 64)\n"
      "  --room-max-person-sockets N  connections one person may open to one room (default 8)\n"
      "  --room-requests-per-second N  requests one person may send to rooms (default 20, "
      "bursts of twice that)\n"
      "  --room-max-reminders N  reminders pending in one room (default 50)\n"
      "  --room-member-max-reminders N  reminders one person may have pending in a room "
      "(default 20)\n"
      "  --room-max-kept-notices N  notifications kept for one absent member of a room "
      "(default 50)\n"
      "  --help                  this text\n";
  for (const auto& option : kLimitOptions) {
    std::string left = std::string("  ") + option.name + " N";
    // Names are padded to 26 columns: "  --max-connections N" is 21 characters, so 5 spaces
    // follow; a longer name such as --max-connections-per-address gets a single space.
    text += left + std::string(left.size() < 26 ? 26 - left.size() : 1, ' ') + option.help + "\n";
  }
  text +=
      "\n"
      "Operators' commands, beside a running service on the same data:\n"
      "  quillbin-server admin [--data DIR] reports\n"
      "  quillbin-server admin [--data DIR] take-down CARTRIDGE_ID --reason TEXT\n"
      "  quillbin-server admin [--data DIR] restore CARTRIDGE_ID\n";
  return text;
}

unsigned storage_thread_count(const Config& config) {
  // A nonzero storage_threads, from --storage-threads (1 to 256), wins over both defaults.
  if (config.storage_threads) return config.storage_threads;
  if (!config.db_url.empty()) {
    // db_connections is clamped to 4..258 before 2 is taken off, so the result runs from 2 to 256:
    // the default 8 gives 6, 1 gives 2, 1000 gives 256.
    return static_cast<unsigned>(std::clamp<size_t>(config.db_connections, 4, 258) - 2);
  }
  // hardware_concurrency may report 0, in which case this gives 4.
  return std::max(4u, 2 * std::thread::hardware_concurrency());
}

std::string default_data_dir() {
  // XDG_DATA_HOME counts only when set and non-empty; then HOME; otherwise a folder relative to
  // the working directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/quillbin-server";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.local/share/quillbin-server";
  }
  return "quillbin-data";
}

ParsedArgs parse_args(const std::vector<std::string>& args) {
  ParsedArgs result;
  Config config;
  // i also advances inside take_value when the value is the following argument.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool has_inline = false;
    // Only arguments starting with "--" split, at the first '=': "--listen=[::1]:80" gives name
    // "--listen" and value "[::1]:80", and the value may itself contain '='.
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_inline = true;
    }
    auto take_value = [&]() -> bool {
      if (has_inline) return true;
      // The last argument named an option that needs a value but none follows.
      if (i + 1 >= args.size()) {
        result.error = "option " + name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, so "--data --dev" stores "--dev" as the
      // folder.
      value = args[++i];
      return true;
    };
    // Shared by every numeric option; `field` may be of any integer type, since it is deduced per
    // call.
    auto take_number = [&](uint64_t min, uint64_t max, auto& field) -> bool {
      if (!take_value()) return false;
      uint64_t n = 0;
      // Both bounds are inclusive: "--threads 0" fails with option --threads wants a number from 1
      // to 256, not "0".
      if (!parse_number(value, max, n) || n < min) {
        result.error = "option " + name + " wants a number from " + std::to_string(min) + " to " +
                       std::to_string(max) + ", not \"" + value + "\"";
        return false;
      }
      using T = std::decay_t<decltype(field)>;
      // The value is converted to the field's own type only after the uint64_t range check, so
      // each option's max must fit that type.
      field = T(n);
      return true;
    };

    // --help or -h, even with "=value", ends parsing at once and leaves result.config unset; an
    // error in an earlier option is returned before it is reached.
    if (name == "--help" || name == "-h") {
      result.help = true;
      return result;
    } else if (name == "--dev" && !has_inline) {
      config.dev = true;
    } else if (name == "--start-over" && !has_inline) {
      config.start_over = true;
    } else if (name == "--listen") {
      if (!take_value()) return result;
      if (!parse_listen(value, config)) {
        result.error = "option --listen wants HOST:PORT, not \"" + value + "\"";
        return result;
      }
    } else if (name == "--data") {
      if (!take_value()) return result;
      if (value.empty()) {
        result.error = "option --data wants a folder";
        return result;
      }
      config.data_dir = value;
    } else if (name == "--db") {
      if (!take_value()) return result;
      // Only the scheme is checked; the rest of the address is kept as given.
      if (value.rfind("postgres://", 0) != 0 && value.rfind("postgresql://", 0) != 0) {
        result.error = "option --db wants a postgres:// address, not \"" + value + "\"";
        return result;
      }
      config.db_url = value;
    } else if (name == "--trusted-proxy") {
      if (!take_value()) return result;
      // Any value is accepted here, an empty one included.
      config.trusted_proxy = value;
    } else if (name == "--web") {
      if (!take_value()) return result;
      if (value.empty()) {
        result.error = "option --web wants a folder";
        return result;
      }
      config.web_dir = value;
    } else if (name == "--public-url") {
      if (!take_value()) return result;
      while (!value.empty() && value.back() == '/') value.pop_back();
      if (!is_public_url(value)) {
        result.error =
            "option --public-url wants an http:// or https:// address, not \"" + value + "\"";
        return result;
      }
      config.public_url = value;
    } else if (name == "--install-url") {
      if (!take_value()) return result;
      // Unlike --public-url, trailing slashes are kept.
      if (!is_public_url(value)) {
        result.error =
            "option --install-url wants an http:// or https:// address, not \"" + value + "\"";
        return result;
      }
      config.install_url = value;
    } else if (auto limit = std::find_if(std::begin(kLimitOptions), std::end(kLimitOptions),
                                         [&](const LimitOption& o) { return name == o.name; });
               limit != std::end(kLimitOptions)) {
      // A name in the table is handled here before any branch below; the dereferenced member
      // pointer is a reference to the row's size_t field.
      if (!take_number(limit->min, limit->max, config.*(limit->field))) return result;
    } else if (name == "--request-timeout") {
      uint64_t secs = 0;
      // Seconds are parsed into a plain number and then made a duration.
      if (!take_number(1, 3600, secs)) return result;
      config.request_timeout = std::chrono::seconds(secs);
    } else if (name == "--threads") {
      if (!take_number(1, 256, config.threads)) return result;
    } else if (name == "--storage-threads") {
      if (!take_number(1, 256, config.storage_threads)) return result;
    } else if (name == "--ai-endpoint") {
      if (!take_value()) return result;
      // Only the scheme is checked, not the character set --public-url requires.
      if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
        result.error =
            "option --ai-endpoint wants an http:// or https:// address, not \"" + value + "\"";
        return result;
      }
      config.ai_endpoint = value;
    } else if (name == "--ai-model" || name == "--ai-key-env") {
      // Both options share this branch; the conditional expression picks which field gets the
      // value.
      if (!take_value()) return result;
      if (value.empty()) {
        result.error = "option " + name + " wants a name";
        return result;
      }
      (name == "--ai-model" ? config.ai_model : config.ai_key_env) = value;
    } else if (name == "--ai-timeout") {
      uint64_t secs = 0;
      if (!take_number(1, 3600, secs)) return result;
      config.ai_timeout = std::chrono::seconds(secs);
    } else if (name == "--ai-max-answer-bytes") {
      if (!take_number(1024, uint64_t(64) << 20, config.ai_max_answer_bytes)) return result;
    } else if (name == "--ai-max-request-bytes") {
      if (!take_number(1024, uint64_t(64) << 20, config.ai_max_request_bytes)) return result;
    } else if (name == "--ai-workers") {
      if (!take_number(1, 64, config.ai_workers)) return result;
    } else if (name == "--ai-free-changes") {
      if (!take_number(0, 1000000, config.ai_free_changes)) return result;
    } else if (name == "--agent-wait") {
      uint64_t secs = 0;
      // The longest wait allowed is 604800 seconds, one week.
      if (!take_number(1, 7 * 24 * 3600, secs)) return result;
      config.agent_wait = std::chrono::seconds(secs);
    } else if (name == "--package-max-files") {
      if (!take_number(1, 100000, config.package.max_files)) return result;
    } else if (name == "--package-max-unpacked-bytes") {
      // From 1 MiB to 4 GiB.
      if (!take_number(1 << 20, uint64_t(4) << 30, config.package.max_unpacked_bytes))
        return result;
    } else if (name == "--package-max-ratio") {
      if (!take_number(2, 100000, config.package.max_ratio)) return result;
    } else if (name == "--max-frame-bytes") {
      // From 1 KiB to 16 MiB.
      if (!take_number(1024, 16 * 1024 * 1024, config.websocket.max_frame_bytes)) return result;
    } else if (name == "--socket-queue") {
      if (!take_number(4, 100000, config.websocket.max_queued_frames)) return result;
    } else if (name == "--room-max-items") {
      if (!take_number(1, 1000000, config.rooms.max_items)) return result;
    } else if (name == "--room-max-value-bytes") {
      if (!take_number(64, 1024 * 1024, config.rooms.max_value_bytes)) return result;
    } else if (name == "--room-max-bytes") {
      if (!take_number(1024, 64 * 1024 * 1024, config.rooms.max_room_bytes)) return result;
    } else if (name == "--room-max-members") {
      if (!take_number(2, 100000, config.rooms.max_members)) return result;
    } else if (name == "--room-max-sockets") {
      if (!take_number(1, 100000, config.rooms.max_sockets)) return result;
    } else if (name == "--room-max-person-sockets") {
      if (!take_number(1, 100000, config.rooms.max_person_sockets)) return result;
    } else if (name == "--room-max-reminders") {
      if (!take_number(1, 100000, config.rooms.max_reminders)) return result;
    } else if (name == "--room-member-max-reminders") {
      if (!take_number(1, 100000, config.rooms.max_member_reminders)) return result;
    } else if (name == "--room-max-kept-notices") {
      if (!take_number(1, 100000, config.rooms.max_kept_notices)) return result;
    } else if (name == "--room-requests-per-second") {
      uint64_t rate = 0;
      if (!take_number(1, 100000, rate)) return result;
      // The burst is always twice the rate: 20 gives bursts of 40.
      config.rooms.requests_per_second = static_cast<double>(rate);
      config.rooms.request_burst = static_cast<double>(rate * 2);
    } else {
      // The whole argument is quoted as given, with any inline value.
      result.error = "unknown option \"" + args[i] + "\" (try --help)";
      return result;
    }
  }
  // Checked after the loop, so the two options may come in either order; --ai-model without
  // --ai-endpoint is accepted.
  if (!config.ai_endpoint.empty() && config.ai_model.empty()) {
    result.error = "option --ai-endpoint needs --ai-model too";
    return result;
  }
  // --data refuses an empty value, so empty means it wasn't given; the default is filled in even
  // with --db.
  if (config.data_dir.empty()) config.data_dir = default_data_dir();
  // Reached only when no error was found; every early return leaves result.config at its default.
  // When an option repeats, the last value given is the one kept.
  result.config = config;
  return result;
}

}  // namespace qb
