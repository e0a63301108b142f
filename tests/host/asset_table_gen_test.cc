// The build-time generator's refusals: they stop the build with a message saying what to fix.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Holds the generator's exit code, or -1 when no pipe could be made or the process did not exit
// normally, and everything it wrote to stdout and stderr, interleaved in one text.
struct GenRun {
  int status;
  std::string output;
};

// Runs the generator without a shell, so any byte can be passed, and collects its output.
GenRun generate(const std::string& web, const std::string& api, bool require_all = false) {
  // The output file is named by this process's id so two test binaries running at once don't write
  // the same file; it is removed after each run, so tests judge only the exit code and the
  // messages.
  fs::path out = fs::temp_directory_path() / ("qb-gen-" + std::to_string(getpid()) + ".cc");
  std::vector<std::string> args = {ASSET_TABLE_GEN, "--web", web, "--out",
                                   out.string(),    "--api", api};
  if (require_all) args.push_back("--require-all");
  // execv needs a null-terminated array of mutable char pointers; these point into args, which
  // must stay alive until the exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, "no pipe"};
  pid_t child = fork();
  if (child == 0) {
    // Both output streams go to the pipe's write end, so one read loop in the parent captures
    // every message in order.
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers the child
    // inherited from the test.
    _exit(127);
  }
  // The parent must close its own copy of the write end, or read never sees end of file and the
  // loop below blocks forever.
  close(pipe_fds[1]);
  GenRun run{-1, ""};
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A generator killed by a signal counts as -1, which no exit code can equal.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  fs::remove(out);
  return run;
}

// Keeps each line that starts with prefix, each ending in a newline, so callers can search for "
// /path\n" and match a whole line rather than a path that begins a longer one.
std::string lines_naming(const std::string& output, const std::string& prefix) {
  std::istringstream in(output);
  std::string line, found;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) found += line + "\n";
  }
  return found;
}

TEST(AssetTableGen, RequireAllNamesEveryMissingPageAsset) {
  GenRun run = generate(FIXTURE_WEB, "http://localhost:8790", true);
  EXPECT_NE(run.status, 0);
  // The fixture has 7 of the 34: index.html, style.css, app.js, env.js, icon.png,
  // cartridges/index.json and cartridges/dice/icon.svg.
  EXPECT_NE(run.output.find("27 of the 34 page assets are missing"), std::string::npos)
      << run.output;
  // The generator lists each missing asset on its own line, indented by two spaces.
  std::string missing = lines_naming(run.output, "  /");
  for (const char* path : {"/api.js", "/vendor/fflate.js", "/vendor/qrcode.js", "/mark.svg",
                           "/cartridges/notes/demo/index.html", "/cartridges/dice/blank.js"}) {
    EXPECT_NE(missing.find(std::string("  ") + path + "\n"), std::string::npos) << path;
  }
  for (const char* path : {"/index.html", "/env.js", "/cartridges/dice/icon.svg"}) {
    EXPECT_EQ(missing.find(std::string("  ") + path + "\n"), std::string::npos) << path;
  }
  // The same incomplete fixture is accepted when --require-all is not passed.
  EXPECT_EQ(generate(FIXTURE_WEB, "http://localhost:8790").status,
            0);  // without the switch it builds
}

TEST(AssetTableGen, RefusesAnEnvJsThatDrifted) {
  fs::path web = fs::temp_directory_path() / ("qb-gen-web-" + std::to_string(getpid()));
  fs::create_directories(web);
  // An env.js holding a different address, in double quotes, than the one this run is built for.
  std::ofstream(web / "env.js") << "export const BUILD_API = \"http://localhost:8790\";\n";
  GenRun run = generate(web.string(), "https://api.example.test");
  // The folder is removed before any expectation runs.
  fs::remove_all(web);
  EXPECT_NE(run.status, 0);
  // The refusal must quote this exact single-quoted BUILD_API line.
  EXPECT_NE(run.output.find("export const BUILD_API = 'http://localhost:8790';"), std::string::npos)
      << run.output;
}

TEST(AssetTableGen, RefusesAnAddressThatCantSitInAJavaScriptString) {
  // Each must be refused: a quote, a backslash, a space, a scheme other than http(s), a trailing
  // slash and a missing scheme.
  for (const char* api : {"https://x.test/'+alert(1)+'", "https://x.test/a\\b",
                          "https://x.test/a b", "ftp://x.test", "https://x.test/", "x.test"}) {
    GenRun run = generate(FIXTURE_WEB, api);
    EXPECT_NE(run.status, 0) << api;
    EXPECT_NE(run.output.find("QUILLBIN_API must be"), std::string::npos) << run.output;
  }
}

}  // namespace
