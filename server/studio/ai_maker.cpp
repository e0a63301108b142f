/*
 * Runs a pool of worker threads that take queued AI edits from the edit store. Each worker sends
 * the cartridge's files and the request to a chat endpoint, applies the returned file changes, and
 * then finishes or fails the edit. Nothing starts unless an endpoint is configured. wake() counts
 * a pending wake and notifies one worker, and workers also look every two seconds. The destructor
 * sets stopping_ and cancel_calls_, so calls in flight end and every worker can be joined.
 */
#include "studio/ai_maker.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "studio/change_set.h"
#include "studio/chat_completions.h"
#include "studio/draft_quota.h"
#include "util/bounded_json.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/text_rules.h"

namespace qb {
namespace {

constexpr const char* kSystemPrompt =
    "You change small web apps called cartridges. A cartridge is a folder of files served as "
    "one page: index.html (the page), its scripts and styles, blank.js (the SDK the page uses "
    "to store data and talk to its shell: leave it as it is), cartridge.json (its manifest) and "
    "icon.svg. The page runs in a sandboxed frame with no network access.\n"
    "You get the cartridge's files and a person's request. Make the change they ask for, and "
    "keep everything else working as before.\n"
    "Answer with one JSON object and nothing else: {\"summary\": \"what you changed, in one to "
    "three short lines a person understands\", \"files\": [{\"path\": \"index.html\", "
    "\"content\": \"the whole new text of the file\"}]}. List only the files you change or add, "
    "each with its whole new content (never a diff or a part). To remove a file, give "
    "{\"path\": \"...\", \"delete\": true}. Paths are relative, like \"index.html\" or "
    "\"js/app.js\".";

// The request as the model reads it: the person's words, then every text file.
std::optional<std::string> user_message(const Edit& edit, const std::string& name,
                                        const std::vector<PackageFile>& files, size_t max_bytes) {
  // Entries carrying base64 content keep their path but lose the content and gain a binary flag.
  nlohmann::json shown = files_json(files);
  for (auto& f : shown) {
    if (f.contains("base64")) {
      f.erase("base64");
      f["binary"] = true;  // named, so the model knows it is there, but not sent
    }
  }
  nlohmann::json message = {{"cartridge", name}, {"request", edit.prompt}, {"files", shown}};
  std::string text = message.dump();
  // The limit applies to the whole serialized message, and nullopt makes make() fail the edit as
  // too big.
  if (text.size() > max_bytes) return std::nullopt;
  return text;
}

}  // namespace

AiMaker::AiMaker(const Config& config, CartridgeStore& cartridges, EditStore& edits)
    : config_(config), cartridges_(cartridges), edits_(edits) {
  if (config.ai_endpoint.empty()) return;
  // The key is read from the environment variable the config names, and api_key_ stays as it was
  // when that variable is unset.
  if (const char* key = std::getenv(config.ai_key_env.c_str())) api_key_ = key;
  start_chat_client();
  // Requeueing happens before any worker exists, so AI edits left taken by an earlier run can be
  // taken again.
  edits_.requeue_ai_edits(now_ms());
  for (unsigned i = 0; i < config.ai_workers; ++i) workers_.emplace_back([this] { run(); });
}

AiMaker::~AiMaker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Set after stopping_ so that call_chat, which holds a pointer to it, can end a call in
  // progress.
  cancel_calls_ = true;
  cv_.notify_all();
  for (auto& w : workers_) w.join();
}

void AiMaker::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakes_;
  }
  cv_.notify_one();
}

void AiMaker::run() {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      // A wake can come while every worker is busy; the periodic look finds that edit anyway.
      cv_.wait_for(lock, std::chrono::seconds(2), [this] { return stopping_ || wakes_ > 0; });
      if (stopping_) return;
      if (wakes_ > 0) --wakes_;
    }
    try {
      // Edits are drained until take_ai_edit answers none, so one wake can cover several queued
      // edits.
      while (auto edit = edits_.take_ai_edit(now_ms())) {
        make(*edit);
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
    } catch (const std::exception& e) {
      log_line(std::string("AI maker: ") + e.what());
    }
  }
}

void AiMaker::make(const Edit& edit) {
  auto fail = [&](const std::string& error) { edits_.fail_edit(edit.id, error, now_ms()); };
  auto cartridge = cartridges_.find_cartridge(edit.cartridge_id);
  // A cartridge that no longer exists ends the work without failing the edit.
  if (!cartridge) return;
  auto base = cartridges_.package_files(edit.cartridge_id, edit.base_version);
  auto user = user_message(edit, cartridge->name, base, config_.ai_max_request_bytes);
  if (!user) return fail("This cartridge is too big for Quillbin AI to change.");
  // A false answer ends the work here without failing the edit.
  if (!edits_.add_edit_step(edit.id, "Reading " + cartridge->name, 40, now_ms())) return;

  ChatCall call{config_.ai_endpoint,
                api_key_,
                config_.ai_model,
                kSystemPrompt,
                *user,
                std::chrono::milliseconds(config_.ai_timeout.count() * 1000),
                config_.ai_max_answer_bytes,
                &cancel_calls_};
  ChatAnswer answer = call_chat(call);
  if (cancel_calls_) return;  // the service is stopping: the edit is asked again at the next start
  if (!answer.ok) return fail(answer.error);

  // Text that does not parse becomes a null JSON value, which fails the is_object test below.
  auto reply = parse_bounded_json(answer.content).value_or(nlohmann::json());
  if (!reply.is_object() || !reply.contains("files") ||
      !reply.value("summary", nlohmann::json()).is_string()) {
    return fail("Quillbin AI's answer wasn't in the expected form, so nothing changed. Try again.");
  }
  std::string summary = clip_utf8(reply["summary"].get<std::string>(), 2000);
  PackageRefusal refusal;
  auto package = apply_change_set(base, reply["files"], config_.package, refusal);
  if (!package) {
    return fail("Quillbin AI's change would have broken the cartridge, so nothing changed: " +
                refusal.message);
  }
  if (!edits_.add_edit_step(edit.id, "Checking the new files", 40, now_ms())) return;
  int64_t size = 0;
  // The draft's size is the sum of its file bytes, which draft_refusal checks against the person's
  // allowance.
  for (const auto& f : package->files) size += static_cast<int64_t>(f.bytes.size());
  if (auto full = draft_refusal(config_, edits_, cartridges_, edit.person_id, size))
    return fail(*full);
  edits_.finish_edit(edit.id, summary, size, package->files, package->has_icon, true, now_ms());
}

}  // namespace qb
