// Edits: asking for a change to one of your cartridges, following it, stopping it; and the
// routes a linked AI agent works through: take the next waiting edit, report steps, answer
// with a draft or a failure.
#include <variant>

#include "net/responses.h"
#include "package/package_check.h"
#include "routes/cartridge_json.h"
#include "routes/own_cartridge.h"
#include "routes/route_context.h"
#include "studio/abandoned_agent_edits.h"
#include "studio/allowance.h"
#include "studio/change_set.h"
#include "studio/draft_quota.h"
#include "util/clock.h"
#include "util/ids.h"
#include "util/text_rules.h"

namespace qb {
namespace {

// Prompt bounds are in characters as count_characters counts them, not bytes; the 400 message
// quotes the same 3 and 2000.
constexpr long kMinPrompt = 3;
constexpr long kMaxPrompt = 2000;
// kMaxStep is the number of characters per step line; kMaxSteps is passed to add_edit_step as its
// limit.
constexpr long kMaxStep = 300;
constexpr size_t kMaxSteps = 40;
// Summary and error limits are bytes: long texts are clipped with clip_utf8 to these sizes rather
// than refused.
constexpr size_t kMaxSummaryBytes = 2000;
constexpr size_t kMaxErrorBytes = 500;
// How many of a cartridge's edits the list route asks the store for.
constexpr size_t kThreadLength = 50;

// Strips spaces, tabs and line breaks at both ends. An empty or all-blank string gives "", and "
// hi\n" gives "hi".
std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// A text field of the body: a string, trimmed; nullopt when missing or not a string.
std::optional<std::string> text_field(const nlohmann::json& body, const char* name) {
  // A present but blank string gives an empty text, not nullopt, so callers check emptiness or
  // length themselves.
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return trimmed(it->get<std::string>());
}

// True as soon as any device returned for the person has the agent role.
bool has_agent(PersonStore& persons, const std::string& person_id) {
  for (const auto& d : persons.devices_of(person_id)) {
    if (d.role == DeviceRole::kAgent) return true;
  }
  return false;
}

HttpResponse no_such_edit() {
  return error_response(404, "no_such_edit", "There's no such change to this cartridge.");
}

HttpResponse agents_only() {
  return error_response(403, "agents_only", "Only a linked AI agent works on changes this way.");
}

}  // namespace

// Registers the owner's edit routes and the agent's routes. Each handler holds its own copy of the
// expire and own_edit helpers, which refer to the stores and context passed in here.
void add_edit_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;
  RouteContext& rc = context;

  // Edits left by an agent that went away fail here, when someone looks, and in housekeeping.
  auto expire = [&rc](int64_t now) {
    fail_abandoned_agent_edits(rc.stores.edits, rc.config.agent_wait, now);
  };

  // The edit of the path, of the caller's own cartridge of the path.
  auto own_edit = [&stores](RequestContext& ctx) -> std::optional<std::pair<Cartridge, Edit>> {
    // Both ids are checked. An edit of another cartridge, even one of the caller's own, gives
    // nullopt, and an id without the e_ prefix is refused before the store is asked.
    auto c = own_cartridge(stores.cartridges, ctx);
    if (!c || !looks_like_id(ctx.param("edit"), "e_")) return std::nullopt;
    auto e = stores.edits.find_edit(ctx.param("edit"));
    if (!e || e->cartridge_id != c->id) return std::nullopt;
    return std::make_pair(*c, *e);
  };

  router.add("GET", "/v1/cartridges/{id}/edits", Callers::kAnyDevice,
             [&stores, &rc, expire](RequestContext& ctx) {
               auto c = own_cartridge(stores.cartridges, ctx);
               if (!c) return not_on_shelf();
               // Expires first, so an edit whose agent stopped answering is listed as already
               // failed.
               expire(ctx.now_ms);
               nlohmann::json list = nlohmann::json::array();
               for (const auto& e : stores.edits.edits_of(c->id, kThreadLength))
                 list.push_back(edit_json(e));
               auto person = stores.persons.find_person(ctx.device().person_id);
               // Every device is expected to have a person; its absence is thrown as a storage
               // fault rather than answered.
               if (!person) throw StorageError("device without a person");
               return json_response(
                   200, {{"edits", list},
                         {"ai", allowance_json(ai_allowance(rc.config, stores.edits, *person))}});
             });

  router.add(
      "POST", "/v1/cartridges/{id}/edits", Callers::kAnyDevice,
      [&stores, &rc, expire](RequestContext& ctx) {
        auto c = own_cartridge(stores.cartridges, ctx);
        if (!c) return not_on_shelf();
        if (c->taken_down_at) return taken_down(*c);
        // Version 0 means nothing was uploaded, so there is no package for an edit to start from.
        if (c->version == 0) {
          return error_response(409, "no_version",
                                "Nothing has been uploaded for this cartridge yet.");
        }
        auto body = json_object_body(ctx.request);
        if (!body) return bad_json_response(ctx.request);
        auto prompt = text_field(*body, "prompt");
        // A missing or non-string prompt gets -1, so the one range check below refuses it too; a
        // blank prompt is trimmed to length 0.
        long length = prompt ? count_characters(*prompt) : -1;
        if (length < kMinPrompt || length > kMaxPrompt) {
          return error_response(400, "bad_prompt",
                                "Say what should change in 3 to 2000 characters.");
        }
        // Without a brain field the edit goes to the service's AI. A brain field that isn't a
        // string reads as "" and fails from_text.
        auto brain = body->contains("brain")
                         ? from_text<EditBrain>(text_field(*body, "brain").value_or(""))
                         : EditBrain::kAi;
        if (!brain) {
          return error_response(400, "bad_brain", "brain is " + quoted_texts<EditBrain>() + ".");
        }
        int base = c->version;
        if (auto it = body->find("on_draft"); it != body->end()) {
          // on_draft must be an integer from 1 to 999999, a bound that keeps get<int> in range.
          // Any other value, or a version that isn't a draft, gives the same 409.
          auto v =
              it->is_number_integer() && it->get<int64_t>() > 0 && it->get<int64_t>() < 1'000'000
                  ? stores.cartridges.find_version(c->id, it->get<int>())
                  : std::nullopt;
          if (!v || v->state != VersionState::kDraft) {
            return error_response(409, "no_such_draft",
                                  "That draft is gone. Ask again for the version everyone has.");
          }
          // A draft base lets the new edit build on an unpublished draft instead of the current
          // version.
          base = v->version;
        }
        // Expires before the checks and before create_edit, so an agent edit past its wait is
        // ended before the store looks for a running change.
        expire(ctx.now_ms);
        if (brain == EditBrain::kAi) {
          auto person = stores.persons.find_person(ctx.device().person_id);
          if (!person) throw StorageError("device without a person");
          Allowance allowance = ai_allowance(rc.config, stores.edits, *person);
          // Availability is checked before credits. A person without access gets 409; one with
          // access but neither free changes nor credits gets 402.
          if (!allowance.available) {
            return error_response(409, "ai_soon",
                                  "Quillbin AI is coming soon. Until then, your own AI on "
                                  "your computer can make this change.");
          }
          if (allowance.free_left == 0 && allowance.credits == 0) {
            return error_response(402, "needs_credits",
                                  "You've used your free Quillbin AI changes.");
          }
        } else if (!has_agent(stores.persons, ctx.device().person_id)) {
          return error_response(409, "no_agent", "Link your AI agent first: Make → With your AI.");
        }
        // The quota check applies to both brains and comes after the brain-specific checks.
        if (auto full = edit_refusal(rc.config, stores.edits, ctx.device().person_id)) {
          return error_response(413, "quota_exceeded", *full);
        }
        Edit e;
        e.id = random_id("e_");
        e.cartridge_id = c->id;
        e.person_id = ctx.device().person_id;
        e.prompt = *prompt;
        e.brain = *brain;
        e.base_version = base;
        // The starting status depends on the brain, through first_status.
        e.status = first_status(*brain);
        e.created_at = e.updated_at = ctx.now_ms;
        // create_edit's refusal is how a change still running on this cartridge shows up here.
        if (!stores.edits.create_edit(e)) {
          return error_response(409, "busy",
                                "A change to this cartridge is still running. Wait for it "
                                "or stop it first.");
        }
        // Only AI edits trigger the callback, and only when one is set. Agent edits wait for an
        // agent to call edits/next.
        if (brain == EditBrain::kAi && rc.ai_queued) rc.ai_queued();
        return json_response(201, edit_json(e));
      });

  router.add("GET", "/v1/cartridges/{id}/edits/{edit}", Callers::kAnyDevice,
             [own_edit, expire, &stores](RequestContext& ctx) {
               expire(ctx.now_ms);
               auto found = own_edit(ctx);
               if (!found) return no_such_edit();
               return json_response(200, edit_json(*stores.edits.find_edit(found->second.id)));
             });

  router.add("POST", "/v1/cartridges/{id}/edits/{edit}/stop", Callers::kAnyDevice,
             [own_edit, &stores](RequestContext& ctx) {
               auto found = own_edit(ctx);
               if (!found) return no_such_edit();
               const Edit& e = found->second;
               // Stopping an edit that is already stopped answers ok, so a repeated stop is
               // harmless. Any other ended status gives 409; e.status is the status read before
               // this stop.
               if (!stores.edits.stop_edit(e.id, ctx.now_ms) && e.status != EditStatus::kStopped) {
                 return error_response(409, "not_running", "That change has already ended.");
               }
               return json_response(200, {{"ok", true}});
             });

  // --- the agent's side. An edit is worked on by the agent device that took it, and only
  // while it is "working": a stop or a time-out ends what the agent may still send.

  router.add(
      "POST", "/v1/agent/edits/next", Callers::kAnyDevice, [&stores, expire](RequestContext& ctx) {
        // Only agent-role devices may take edits; a person's ordinary devices get 403.
        if (ctx.device().role != DeviceRole::kAgent) return agents_only();
        expire(ctx.now_ms);
        // Passes this device's key, so the edit is recorded as taken by this agent. The steps,
        // draft and fail routes later require that same key.
        auto e = stores.edits.take_agent_edit(ctx.device().person_id, ctx.device().key, ctx.now_ms);
        // Having no waiting edit is not an error: the answer is 200 with edit null.
        if (!e) return json_response(200, {{"edit", nullptr}});
        auto c = stores.cartridges.find_cartridge(e->cartridge_id);
        nlohmann::json j = edit_json(*e);
        j["cartridge_id"] = e->cartridge_id;
        // The cartridge may no longer be found; the name is then empty rather than the edit being
        // refused.
        j["cartridge_name"] = c ? c->name : "";
        return json_response(200, {{"edit", j}});
      });

  // An agent silent for longer than the wait has lost its edit, whether or not housekeeping
  // has noticed yet: expire before reading it.
  auto taken_edit = [own_edit, expire](RequestContext& ctx) -> std::variant<Edit, HttpResponse> {
    if (ctx.device().role != DeviceRole::kAgent) return agents_only();
    expire(ctx.now_ms);
    auto found = own_edit(ctx);
    if (!found) return no_such_edit();
    const Edit& e = found->second;
    // Both the taking device and the working status must match. Another agent of the same person,
    // or an edit that was stopped, timed out or finished, gets 409.
    if (e.taken_by != ctx.device().key || e.status != EditStatus::kWorking) {
      return error_response(409, "not_working",
                            "This change isn't being worked on by you any more: it was stopped, "
                            "timed out or has ended.");
    }
    return found->second;
  };
  // Used when a store write fails after taken_edit passed, meaning the edit ended between the
  // check and the write.
  auto ended = []() {
    return error_response(409, "not_working",
                          "This change ended meanwhile (it was stopped or timed out).");
  };

  router.add(
      "POST", "/v1/cartridges/{id}/edits/{edit}/steps", Callers::kAnyDevice,
      [&stores, taken_edit, ended](RequestContext& ctx) {
        auto taken = taken_edit(ctx);
        if (auto* refusal = std::get_if<HttpResponse>(&taken)) return *refusal;
        auto body = json_object_body(ctx.request);
        if (!body) return bad_json_response(ctx.request);
        auto step = text_field(*body, "step");
        long length = step ? count_characters(*step) : -1;
        // A missing step has length -1 and fails this same test; a step must be a single line of 1
        // to 300 characters.
        if (length < 1 || length > kMaxStep || !is_single_line(*step)) {
          return error_response(400, "bad_step", "A step is one line of at most 300 characters.");
        }
        // add_edit_step can still refuse if the edit ended after taken_edit read it.
        if (!stores.edits.add_edit_step(std::get<Edit>(taken).id, *step, kMaxSteps, ctx.now_ms)) {
          return ended();
        }
        return json_response(200, {{"ok", true}});
      });

  router
      .add("POST", "/v1/cartridges/{id}/edits/{edit}/draft", Callers::kAnyDevice,
           [&stores, &rc, taken_edit, ended](RequestContext& ctx) {
             auto taken = taken_edit(ctx);
             if (auto* refusal = std::get_if<HttpResponse>(&taken)) return *refusal;
             const Edit& e = std::get<Edit>(taken);
             auto body = json_object_body(ctx.request);
             if (!body) return bad_json_response(ctx.request);
             auto summary = text_field(*body, "summary");
             // A missing or blank summary is refused; a long one is clipped to kMaxSummaryBytes
             // when the draft is saved.
             if (!summary || summary->empty() || count_characters(*summary) < 0) {
               return error_response(400, "bad_summary",
                                     "Say in summary what changed, in a line or two.");
             }
             PackageRefusal refusal;
             // Applies the change set to the files of the edit's base version, not the cartridge's
             // current one, under the configured package rules. On failure the filled-in
             // PackageRefusal supplies the 400's code and message.
             auto package = apply_change_set(
                 stores.cartridges.package_files(e.cartridge_id, e.base_version),
                 body->value("files", nlohmann::json()), rc.config.package, refusal);
             if (!package) return error_response(400, refusal.code, refusal.message);
             // The draft size is the sum of its files' bytes: files of 10 and 30 bytes give 40,
             // which is then checked against the person's draft quota.
             int64_t size = 0;
             for (const auto& f : package->files) size += static_cast<int64_t>(f.bytes.size());
             // The person sees why in the Studio; the agent is told the same.
             if (auto full =
                     draft_refusal(rc.config, stores.edits, stores.cartridges, e.person_id, size)) {
               // A quota refusal also fails the edit, so it ends rather than staying in the
               // working state.
               stores.edits.fail_edit(e.id, *full, ctx.now_ms);
               return error_response(413, "quota_exceeded", *full);
             }
             // Returns the new draft's version number, or nothing if the edit ended meanwhile.
             auto version =
                 stores.edits.finish_edit(e.id, clip_utf8(*summary, kMaxSummaryBytes), size,
                                          package->files, package->has_icon, false, ctx.now_ms);
             if (!version) return ended();
             return json_response(201, {{"draft_version", *version}});
           })
      // The whole package may come as JSON text, its binary files in base64: a third bigger;
      // each file is an object of a few members.
      .body_limit(rc.config.max_package_bytes / 3 * 4 + 64 * 1024)
      .json_nodes(rc.config.package.max_files * 8 + 64);

  router.add("POST", "/v1/cartridges/{id}/edits/{edit}/fail", Callers::kAnyDevice,
             [&stores, taken_edit, ended](RequestContext& ctx) {
               auto taken = taken_edit(ctx);
               if (auto* refusal = std::get_if<HttpResponse>(&taken)) return *refusal;
               auto body = json_object_body(ctx.request);
               if (!body) return bad_json_response(ctx.request);
               auto error = text_field(*body, "error");
               // A missing or blank error text is refused; a long one is clipped to
               // kMaxErrorBytes.
               if (!error || error->empty() || count_characters(*error) < 0) {
                 return error_response(400, "bad_error", "Say in error why it didn't work.");
               }
               // A false result means the edit had already ended by the time of this write.
               if (!stores.edits.fail_edit(std::get<Edit>(taken).id,
                                           clip_utf8(*error, kMaxErrorBytes), ctx.now_ms)) {
                 return ended();
               }
               return json_response(200, {{"ok", true}});
             });
}

}  // namespace qb
