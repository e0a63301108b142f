// Installing an update that is a system package: through the desktop's privilege prompt, or,
// where no prompt can answer, through sudo with the password the person typed. This machine
// has no polkit agent and no administrator with a password, so pkexec, sudo and the package
// tools are stand-in scripts that answer as the real ones do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_files.h"
#include "update/admin_rights.h"
#include "update/update_installer.h"

namespace {

namespace fs = std::filesystem;
using namespace quillbin;
using quillbin::testing::read_file;
using quillbin::testing::write_file;

const std::string kDeb = std::string("!<arch>\ndebian-binary   ") + "rest of a package";
const std::string kRpm = std::string("\xed\xab\xee\xdb") + "rest of a package";
// Spaces and shell characters, so any unquoted handling would show.
const std::string kPassword = "correct horse $battery 'staple\"";

TEST(PkexecEnd, TellsNoPromptFromRefusalFromFailure) {
  struct Case {
    int code;
    std::string_view errors;
    AdminResult result;
  } cases[] = {
      {-1, "", AdminResult::kNoPrompt},  // no pkexec
      {0, "", AdminResult::kDone},
      {126, "Error executing command as another user: Request dismissed\n", AdminResult::kRefused},
      {127,
       "Error executing command as another user: Not authorized\n\nThis incident has been "
       "reported.\n",
       AdminResult::kRefused},
      {127, "Error executing command as another user: No authentication agent found.\n",
       AdminResult::kNoPrompt},
      {127,
       "Error getting authority: Error initializing authority: Could not connect: No such file or "
       "directory\n",
       AdminResult::kNoPrompt},
      {127, "Error accessing /usr/bin/apt-get: No such file or directory\n", AdminResult::kFailed},
      {100, "E: Sub-process /usr/bin/dpkg returned an error code (1)\n", AdminResult::kFailed},
      // The tool's own words don't count when its status is its own.
      {1, "No authentication agent found", AdminResult::kFailed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_pkexec_end(c.code, c.errors), c.result) << c.code << " " << c.errors;
}

// A folder of stand-in tools. Each leaves what it was given beside itself.
class PackageInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qb-package-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    write_file(dir_ / "expected", kPassword);
    target_.pkexec = (dir_ / "no-pkexec").string();
    target_.sudo = tool("sudo", sudo_script());
    target_.apt_get = tool("apt-get", package_tool_script(0));
    target_.rpm = tool("rpm", package_tool_script(0));
    target_.ask_password = [this]() -> std::optional<Secret> {
      ++asked_;
      if (!answer_) return std::nullopt;
      return Secret(*answer_);
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string tool(const std::string& name, const std::string& script) {
    write_file(dir_ / name, script, 0755);
    return (dir_ / name).string();
  }
  std::string there(const std::string& name) const {
    return fs::exists(dir_ / name) ? read_file(dir_ / name) : "";
  }

  // sudo as called: -S -k -p '' -- command…; one try at the password on standard input.
  std::string sudo_script() const {
    std::string d = dir_.string();
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + d + "/sudo-argv\nenv > " + d +
           "/sudo-env\n"
           "[ \"$1|$2|$3|$4|$5\" = '-S|-k|-p||--' ] || { echo 'sudo: unexpected options' >&2; exit "
           "1; }\nshift 5\n"
           "IFS= read -r password\n"
           "if [ \"$password\" != \"$(cat " +
           d +
           "/expected)\" ]; then\n"
           "  echo 'Sorry, try again.' >&2; echo 'sudo: 1 incorrect password attempt' >&2; exit "
           "1\nfi\n"
           "exec \"$@\"\n";
  }
  // apt-get or rpm: keeps the package it was given and ends with `status`.
  std::string package_tool_script(int status) const {
    std::string d = dir_.string();
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + d +
           "/tool-argv\nfor last; do :; done\ncp \"$last\" " + d + "/installed\nexit " +
           std::to_string(status) + "\n";
  }
  std::string pkexec_script(int status, const std::string& errors) const {
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir_.string() + "/pkexec-argv\nprintf '" +
           errors + "\\n' >&2\nexit " + std::to_string(status) + "\n";
  }

  fs::path dir_;
  InstallTarget target_;
  std::optional<std::string> answer_ = kPassword;
  int asked_ = 0;
};

TEST_F(PackageInstallTest, ThePrivilegePromptDecidesWhenTheDesktopHasOne) {
  struct Case {
    int status;
    std::string errors;
    std::string_view result;
  } cases[] = {
      {0, "", ""},
      {126, "Error executing command as another user: Request dismissed", kAuthRefused},
      {127, "Error executing command as another user: Not authorized", kAuthRefused},
      {100, "E: Sub-process /usr/bin/dpkg returned an error code (1)", kDebFailed},
  };
  for (const auto& c : cases) {
    target_.pkexec = tool("pkexec", pkexec_script(c.status, c.errors));
    EXPECT_EQ(install_update(target_, kDeb), c.result) << c.errors;
    std::string argv = there("pkexec-argv");
    EXPECT_TRUE(argv.starts_with("--disable-internal-agent\n" + target_.apt_get +
                                 "\ninstall\n-y\n--reinstall\n/"))
        << argv;
  }
  EXPECT_EQ(asked_, 0) << "no password is asked while the desktop's prompt answers";
  EXPECT_EQ(there("sudo-argv"), "");
}

TEST_F(PackageInstallTest, WithoutAPromptThePasswordGoesToSudoOnItsInputOnly) {
  std::string no_agent = "Error executing command as another user: No authentication agent found.";
  std::string no_polkit =
      "Error getting authority: Error initializing authority: Could not connect";
  for (std::string pkexec :
       {std::string(), pkexec_script(127, no_agent), pkexec_script(127, no_polkit)}) {
    if (!pkexec.empty()) target_.pkexec = tool("pkexec", pkexec);
    fs::remove(dir_ / "installed");
    EXPECT_EQ(install_update(target_, kDeb), "") << pkexec;
    EXPECT_EQ(there("installed"), kDeb);
  }
  EXPECT_EQ(asked_, 3);
  std::string argv = there("sudo-argv");
  EXPECT_TRUE(argv.starts_with("-S\n-k\n-p\n\n--\n/bin/sh\n")) << argv;
  EXPECT_NE(there("tool-argv").find("install\n-y\n--reinstall\n/"), std::string::npos)
      << there("tool-argv");
  EXPECT_EQ(argv.find("horse"), std::string::npos) << "the password is on no command line";
  EXPECT_EQ(there("sudo-env").find("horse"), std::string::npos)
      << "the password is in no environment";
  // The downloaded package is gone once installed.
  std::string tool_argv = there("tool-argv");
  std::string package = tool_argv.substr(tool_argv.rfind("\n/") + 1);
  package.pop_back();
  EXPECT_FALSE(fs::exists(package)) << package;
}

TEST_F(PackageInstallTest, ARefusalAndAFailedToolSayDifferentThings) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    int tool_status;
    const std::string& package;
    std::string_view result;
    bool tool_ran;
  } cases[] = {
      {"cancelled", std::nullopt, 0, kDeb, kAuthRefused, false},
      {"a wrong password", "hunter2", 0, kDeb, kAuthRefused, false},
      {"apt-get failed", kPassword, 100, kDeb, kDebFailed, true},
      // rpm fails with 1, as sudo does on a wrong password: still a failed install.
      {"rpm failed", kPassword, 1, kRpm, kPackageFailed, true},
      {"rpm installed", kPassword, 0, kRpm, "", true},
  };
  for (const auto& c : cases) {
    answer_ = c.answer;
    tool("apt-get", package_tool_script(c.tool_status));
    tool("rpm", package_tool_script(c.tool_status));
    fs::remove(dir_ / "installed");
    EXPECT_EQ(install_update(target_, c.package), c.result) << c.name;
    EXPECT_EQ(fs::exists(dir_ / "installed"), c.tool_ran) << c.name;
  }
}

TEST_F(PackageInstallTest, NoPasswordIsAskedThatNothingCouldUse) {
  target_.sudo = (dir_ / "no-sudo").string();
  EXPECT_EQ(install_update(target_, kDeb), kDebFailed);
  target_.sudo = tool("sudo", sudo_script());
  target_.ask_password = nullptr;
  EXPECT_EQ(install_update(target_, kRpm), kPackageFailed);
  EXPECT_EQ(asked_, 0);
  EXPECT_EQ(install_update(target_, "neither a deb nor an rpm"), kPackageFailed);
  // A package is never put where the AppImage was.
  write_file(dir_ / "Quillbin.AppImage", "old program", 0755);
  target_.appimage = (dir_ / "Quillbin.AppImage").string();
  EXPECT_EQ(install_update(target_, kDeb), kPackageFailed);
  EXPECT_EQ(read_file(dir_ / "Quillbin.AppImage"), "old program");
  EXPECT_FALSE(fs::exists(dir_ / "installed"));
}

}  // namespace
