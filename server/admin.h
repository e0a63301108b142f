// The operator's commands, run beside the service on the same data folder:
//   quillbin-server admin [--data DIR] reports
//   quillbin-server admin [--data DIR] take-down ID --reason TEXT
//   quillbin-server admin [--data DIR] restore ID
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qb {

// `args` are the words after "admin". Answers the process's exit code: 0 done, 1 the data
// couldn't be used or the cartridge isn't there, 2 a bad command line.
int run_admin(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace qb
