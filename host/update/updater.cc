/*
 * Runs an update check and an install as blocking steps for a worker thread; the Updater's methods
 * hand their results back on the caller's loop. check_now fills the endpoint, fetches at most 64
 * KiB, reads the answer and checks the offer's signed version. install_now downloads at most 512
 * MiB, verifies the minisign signature against the public key, checks the signed version again and
 * installs. check stores the last successful result in offered_, which install_offered then
 * installs, while installing_ refuses a second install as long as one runs.
 */
#include "update/updater.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <vector>

#include "common/minisign.h"
#include "common/semver.h"
#include "common/signed_version.h"
#include "update/update_endpoint.h"

namespace quillbin {

namespace {

using common::check_signed_version;
using common::parse_semver;
using common::read_minisign_key;
using common::verify_minisign;

constexpr size_t kMaxAnswerBytes = 64 * 1024;
constexpr size_t kMaxDownloadBytes = size_t(512) << 20;
constexpr unsigned kNetworkTimeoutSeconds = 60;

struct Fetched {
  unsigned status = 0;
  std::string body;
  std::string error;  // set when the address couldn't be reached or the body was too large
};

// A blocking GET with its own session, so it may run on any thread.
Fetched fetch(const std::string& url, size_t limit, const std::string& version) {
  Fetched result;
  std::string agent = "Quillbin/" + version;
  // A new session per call means fetch shares no state between threads; the timeout is in seconds.
  g_autoptr(SoupSession) session = soup_session_new_with_options(
      "timeout", kNetworkTimeoutSeconds, "user-agent", agent.c_str(), nullptr);
  g_autoptr(SoupMessage) message = soup_message_new("GET", url.c_str());
  if (!message) {
    result.error = "not an address: " + url;
    return result;
  }
  g_autoptr(GError) error = nullptr;
  g_autoptr(GInputStream) in = soup_session_send(session, message, nullptr, &error);
  if (!in) {
    result.error = error->message;
    return result;
  }
  // Any status is returned with its body; the callers decide what a non-2xx status means.
  result.status = soup_message_get_status(message);
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    gssize n = g_input_stream_read(in, chunk.data(), chunk.size(), nullptr, &error);
    if (n < 0) {
      result.error = error->message;
      return result;
    }
    if (n == 0) break;
    // The limit is checked before appending, so a body of exactly `limit` bytes is accepted.
    if (result.body.size() + n > limit) {
      result.error = "the answer is larger than " + std::to_string(limit) + " bytes";
      return result;
    }
    result.body.append(chunk.data(), n);
  }
  return result;
}

std::vector<std::string> my_platforms(const InstallTarget& install) {
  std::string base = std::string(kUpdateTarget) + "-" + std::string(kUpdateArch);
  // With the header's constants this gives "linux-x86_64-appimage" then "linux-x86_64" for an
  // AppImage, and "linux-x86_64-deb" then "linux-x86_64" otherwise.
  return {base + (install.appimage.empty() ? "-deb" : "-appimage"), base};
}

// Runs `work` on a worker thread and `done` with its result on the calling thread's loop.
template <typename Result>
void off_the_ui_thread(std::function<Result()> work, std::function<void(Result)> done) {
  struct Job {
    std::function<Result()> work;
    std::function<void(Result)> done;
    Result result;
  };
  // The Job is owned by the task's data and is deleted when the task is freed, after done has run.
  auto* job = new Job{std::move(work), std::move(done), {}};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        // Runs on the main context that was the thread default when the task was created.
        job->done(std::move(job->result));
      },
      nullptr);
  g_task_set_task_data(task, job, [](gpointer job) { delete static_cast<Job*>(job); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<Job*>(data);
    job->result = job->work();
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

}  // namespace

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

UpdateAnswer Updater::check_now(const UpdaterConfig& config) {
  auto current = parse_semver(config.current_version);
  std::string url =
      fill_update_endpoint(config.endpoint, kUpdateTarget, kUpdateArch, config.current_version);
  // A running version that isn't semver, or an address that is neither https nor loopback http,
  // fails before any network use.
  if (!current || !is_update_address(url)) return {std::nullopt, std::string(kNoReleaseJson)};
  Fetched answer = fetch(url, kMaxAnswerBytes, config.current_version);
  if (!answer.error.empty()) return {std::nullopt, std::string(kNoReleaseJson)};
  UpdateAnswer found =
      read_update_answer(answer.status, answer.body, *current, my_platforms(config.install));
  if (found.offer) {
    // Offered only when its signature names this very version; install_now checks again once
    // the signature is known to be genuine.
    std::string refused =
        check_signed_version(found.offer->signature, found.offer->version, *current);
    if (!refused.empty()) return {std::nullopt, refused};
    // A feed may name its files relative to its own address.
    g_autofree char* absolute =
        g_uri_resolve_relative(url.c_str(), found.offer->url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!absolute) return {std::nullopt, std::string(kNoReleaseJson)};
    found.offer->url = absolute;
  }
  return found;
}

std::string Updater::install_now(const UpdaterConfig& config, const UpdateOffer& offer) {
  auto key = read_minisign_key(config.public_key);
  if (!key) return "The updater's public key doesn't read";
  auto current = parse_semver(config.current_version);
  if (!current) return "The running version isn't a semantic version: " + config.current_version;
  // check_now resolved this address without checking it, so it is checked here before downloading.
  if (!is_update_address(offer.url)) return "The update's address isn't https: " + offer.url;
  Fetched file = fetch(offer.url, kMaxDownloadBytes, config.current_version);
  if (!file.error.empty()) return "Failed to download the update: " + file.error;
  if (file.status < 200 || file.status > 299) {
    return "Failed to download the update: the server answered " + std::to_string(file.status);
  }
  // The signature is checked against the downloaded bytes before the version it names is trusted.
  if (std::string refused = verify_minisign(*key, offer.signature, file.body); !refused.empty())
    return refused;
  // Whatever the feed said: the signed version must be the offered one and above this program's.
  if (std::string refused = check_signed_version(offer.signature, offer.version, *current);
      !refused.empty()) {
    return refused;
  }
  return install_update(config.install, file.body);
}

void Updater::check(std::function<void(UpdateAnswer)> done) {
  // The worker gets its own copy of the configuration and never touches this object's fields.
  UpdaterConfig config = config_;
  // `this` is used only in the callback on the calling thread, so the Updater must outlive the
  // job; a failed check keeps the previous offer, while a check that found no update clears it.
  off_the_ui_thread<UpdateAnswer>([config] { return check_now(config); },
                                  [this, done](UpdateAnswer answer) {
                                    // Only what the latest check found may be installed.
                                    if (answer.error.empty()) offered_ = answer.offer;
                                    done(std::move(answer));
                                  });
}

void Updater::install_offered(std::function<void(std::string)> done) {
  if (!offered_) return done("No update was offered");
  // installing_ is set and cleared only on the calling thread, so two calls can't both start an
  // install.
  if (installing_) return done("The update is being installed already");
  installing_ = true;
  UpdaterConfig config = config_;
  UpdateOffer offer = *offered_;
  off_the_ui_thread<std::string>([config, offer] { return install_now(config, offer); },
                                 [this, done](std::string error) {
                                   installing_ = false;
                                   done(std::move(error));
                                 });
}

}  // namespace quillbin
