// The open files the service needs: one a connection (its socket) up to --max-connections,
// and a few dozen beside them (listening sockets, the event loop's own, storage files, the
// database's connections). A connection accepted past the process's limit fails, so the
// service says at start when the limit is lower than what its settings need.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qb {

// Files the service holds beside its connections, PostgreSQL's connections not counted.
constexpr size_t kFilesBesideConnections = 64;

// What --max-connections (and, on PostgreSQL, --db-connections) need in all.
size_t open_files_needed(size_t max_connections, size_t db_connections);

// The process's soft limit on open files, as /proc/self/limits tells it (the packaged unit's
// system-call filter forbids asking the kernel through getrlimit); nullopt when unlimited or
// unreadable.
std::optional<size_t> open_file_limit();

// The line to warn with when `allowed` is below `needed`; nullopt when it isn't.
std::optional<std::string> open_file_warning(size_t max_connections, size_t needed, size_t allowed);

}  // namespace qb
