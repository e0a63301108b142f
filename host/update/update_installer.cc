/*
 * Installs a downloaded update in one of two ways: it atomically replaces the AppImage file, or it
 * writes a .deb or .rpm to a temporary file and runs the package tool as administrator.
 * install_update picks the way from InstallTarget.appimage and the file's leading bytes.
 * install_package writes the package, asks run_as_admin to run apt-get or rpm, and removes the
 * file afterwards. run_as_admin tries pkexec first, and falls back to sudo with a password from
 * ask_password only when pkexec reports kNoPrompt.
 */
#include "update/update_installer.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "update/admin_rights.h"

namespace quillbin {

namespace {

constexpr std::string_view kDebMagic = "!<arch>\ndebian-binary";
constexpr std::string_view kRpmMagic = "\xed\xab\xee\xdb";
constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";

std::string system_error(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Loops because write may take only part of the bytes; EINTR retries, while a zero or failed write
// answers false.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

AdminResult run_as_admin(const InstallTarget& target, const std::vector<std::string>& command) {
  AdminResult result = run_with_pkexec(target.pkexec, command);
  // Any pkexec answer other than kNoPrompt, a refusal included, is final.
  if (result != AdminResult::kNoPrompt) return result;
  // Asking for a password nothing can use would only mislead.
  if (!target.ask_password || !g_file_test(target.sudo.c_str(), G_FILE_TEST_IS_EXECUTABLE))
    return AdminResult::kFailed;
  std::optional<Secret> password = target.ask_password();
  if (!password) return AdminResult::kRefused;
  return run_with_sudo(target.sudo, *password, command);
}

std::string install_package(const InstallTarget& target, std::string_view file, bool deb) {
  std::string_view failed = deb ? kDebFailed : kPackageFailed;
  g_autofree char* path = nullptr;
  int fd = g_file_open_tmp(deb ? "quillbin-update-XXXXXX.deb" : "quillbin-update-XXXXXX.rpm", &path,
                           nullptr);
  if (fd < 0) return std::string(failed);
  // The bytes are flushed to disk before the package tool reads the file; on any write failure the
  // tool isn't run and the result stays kFailed.
  bool written = write_all(fd, file) && fsync(fd) == 0;
  close(fd);
  AdminResult result = AdminResult::kFailed;
  if (written) {
    result = run_as_admin(
        target, deb ? std::vector<std::string>{target.apt_get, "install", "-y", "--reinstall", path}
                    : std::vector<std::string>{target.rpm, "-U", path});
  }
  // The package file is removed whatever the outcome.
  g_unlink(path);
  if (result == AdminResult::kDone) return "";
  if (result == AdminResult::kRefused) return std::string(kAuthRefused);
  return std::string(failed);
}

}  // namespace

std::string replace_file_atomically(const std::string& path, std::string_view bytes) {
  struct stat old {};
  // Only the permission bits are kept, setuid and sticky included; when stat fails the new file
  // gets 0755.
  mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
  g_autofree char* folder = g_path_get_dirname(path.c_str());
  g_autofree char* name = g_path_get_basename(path.c_str());
  // Beside the file, so the rename stays within one file system and is atomic.
  std::string temp = std::string(folder) + "/." + name + ".update-XXXXXX";
  // The file is created as 0600 and gets its final mode only after the bytes are written.
  int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return system_error("Failed to write beside", path);
  bool ok = write_all(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  std::string error = ok ? "" : system_error("Failed to write", temp);
  // A close failure is reported only when nothing failed before it, so the first error is the one
  // returned.
  if (close(fd) != 0 && ok) error = system_error("Failed to write", temp);
  if (error.empty() && rename(temp.c_str(), path.c_str()) != 0)
    error = system_error("Failed to replace", path);
  if (!error.empty()) {
    g_unlink(temp.c_str());
    return error;
  }
  // The rename itself must survive a power cut too.
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // A failure here is ignored, since the file has already been replaced.
    fsync(dir);
    close(dir);
  }
  return "";
}

std::string install_update(const InstallTarget& target, std::string_view file) {
  if (!target.appimage.empty()) {
    // A package put where the program file was would leave nothing that starts.
    if (!file.starts_with(kElfMagic)) return std::string(kPackageFailed);
    return replace_file_atomically(target.appimage, file);
  }
  if (file.starts_with(kDebMagic)) return install_package(target, file, true);
  if (file.starts_with(kRpmMagic)) return install_package(target, file, false);
  return std::string(kPackageFailed);
}

}  // namespace quillbin
