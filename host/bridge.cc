/*
 * Receives the page's native calls and answers them. install registers a reply-capable handler in
 * an isolated world and injects two scripts, both limited to top frames of the asset origin: a
 * relay in that world, holding a random per-launch secret, and the page script in the page's
 * world. on_message accepts a call only if it carries the secret, the attached view currently
 * shows an asset page and the operation is granted. call then dispatches on the operation name to
 * one service, which answers through a copy of Answer. Links that arrive later are pushed to the
 * page by deliver_links, and each committed navigation stops that listening.
 */
#include "bridge.h"

#include <sys/random.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "bridge_scripts.h"
#include "file_saver.h"
#include "links.h"
#include "notifications.h"
#include "opener.h"
#include "permissions.h"
#include "process_service.h"
#include "product.h"
#include "update/updater.h"

namespace quillbin {

namespace {

// 32 random bytes become 64 lowercase hex characters.
constexpr size_t kSecretBytes = 32;

std::string make_secret() {
  unsigned char bytes[kSecretBytes];
  size_t filled = 0;
  // getrandom may fill fewer bytes than asked or return -1. A short read advances `filled`, a
  // failure adds nothing, and the loop retries until the buffer is full.
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += n;
  }
  // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char b : bytes) {
    secret += kHex[b >> 4];
    secret += kHex[b & 15];
  }
  return secret;
}

// ORs the XOR of every pair instead of stopping at the first mismatch, so for equal lengths the
// loop always runs to the end.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

// A string property of a JavaScript object; empty when it's missing or not a string.
std::string string_property(JSCValue* object, const char* name) {
  if (!object || !jsc_value_is_object(object)) return {};
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  if (!jsc_value_is_string(value)) return {};
  g_autofree char* text = jsc_value_to_string(value);
  return text;
}

}  // namespace

// One answer to one call. Copies share the reply, which is answered once.
class Bridge::Answer {
 public:
  // Takes its own references through shared_ptr. Copies captured by asynchronous service callbacks
  // keep the reply and the JS context alive until they answer.
  Answer(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref),
        context_(JSC_CONTEXT(g_object_ref(context)), g_object_unref) {}

  void nothing() { give(jsc_value_new_undefined(context_.get())); }
  void null() { give(jsc_value_new_null(context_.get())); }
  void boolean(bool value) { give(jsc_value_new_boolean(context_.get(), value)); }
  void text(const std::string& value) { give(jsc_value_new_string(context_.get(), value.c_str())); }
  // jsc_value_new_array_from_strv needs a null-terminated list. The pointers stay valid because
  // `values` outlives the call.
  void strings(const std::vector<std::string>& values) {
    std::vector<const char*> list;
    for (const auto& v : values) list.push_back(v.c_str());
    list.push_back(nullptr);
    give(jsc_value_new_array_from_strv(context_.get(), list.data()));
  }
  // Parses `text` as JSON in the page's context, so objects arrive as plain JS objects.
  void json(const std::string& text) {
    give(jsc_value_new_from_json(context_.get(), text.c_str()));
  }
  // The page's promise rejects with an Error carrying `message`.
  void refuse(const std::string& message) {
    webkit_script_message_reply_return_error_message(reply_.get(), message.c_str());
  }

 private:
  // The reply gets the new value, and this reference is dropped.
  void give(JSCValue* value) {
    webkit_script_message_reply_return_value(reply_.get(), value);
    g_object_unref(value);
  }
  std::shared_ptr<WebKitScriptMessageReply> reply_;
  std::shared_ptr<JSCContext> context_;
};

// The secret is made once per Bridge, so each launch has a different one.
Bridge::Bridge(Services services) : services_(services), secret_(make_secret()) {}

void Bridge::install(WebKitUserContentManager* content) {
  std::string world(kBridgeWorld), handler(kBridgeHandler);
  std::string pages = std::string(kAssetOrigin) + "/*";
  const char* allow[] = {pages.c_str(), nullptr};

  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         world.c_str());
  // The signal detail is the handler name, so only this handler's messages arrive. `this` is the
  // signal data, so the Bridge must outlive `content`.
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);

  // The relay goes into the isolated world with the secret; the page script goes into the page's
  // own world.
  std::string relay = bridge_relay_script(secret_);
  g_autoptr(WebKitUserScript) relay_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
  std::string page = bridge_page_script();
  g_autoptr(WebKitUserScript) page_script =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, relay_script);
  webkit_user_content_manager_add_script(content, page_script);
}

// Only the pointer is kept. on_message and deliver_links read the view's current URI each time
// they run.
void Bridge::attach(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new page has to ask for links itself.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(data)->services_.links.stop_listening();
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  // Built before any check, so every path, refusals included, answers the promise.
  Answer answer(reply, jsc_value_get_context(message));
  std::string operation = string_property(message, "method");
  // Only the relay knows the secret, and only the main window's asset page has the relay.
  const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!same_secret(string_property(message, "secret"), self->secret_) || !uri ||
      !is_asset_page(uri)) {
    // A message without a method is refused as "native access".
    answer.refuse(not_allowed(operation.empty() ? "native access" : operation));
    return TRUE;
  }
  if (!is_granted(operation)) {
    answer.refuse(not_allowed(operation));
    return TRUE;
  }
  // May be undefined or not an object; string_property then gives empty strings.
  g_autoptr(JSCValue) params = jsc_value_object_get_property(message, "params");
  self->call(operation, params, answer);
  return TRUE;
}

void Bridge::call(const std::string& operation, JSCValue* params, Answer answer) {
  if (operation == "notification.is_permission_granted") {
    answer.boolean(true);  // the desktop asks nobody: notifications are always allowed
  } else if (operation == "notification.request_permission") {
    answer.text("granted");
  } else if (operation == "notification.send") {
    // Answers true or false once the notification service reports whether the notification was
    // shown.
    services_.notifications.show(string_property(params, "title"), string_property(params, "body"),
                                 [answer](bool shown) mutable { answer.boolean(shown); });
  } else if (operation == "opener.open_url") {
    services_.opener.open(string_property(params, "url"),
                          [answer](const std::string& error) mutable {
                            if (error.empty()) answer.nothing();
                            else answer.refuse(error);
                          });
  } else if (operation == "links.get_current") {
    // No start links gives null, not an empty array.
    if (auto links = services_.links.start_links()) answer.strings(*links);
    else answer.null();
  } else if (operation == "links.listen") {
    // Answers at once. Each later batch of links goes through deliver_links; the listener captures
    // `this`.
    answer.nothing();
    services_.links.listen([this](const std::vector<std::string>& links) { deliver_links(links); });
  } else if (operation == "updater.check") {
    // The current version is captured when the check starts, and is reported beside the offer.
    services_.updater.check(
        [answer, current = services_.updater.current_version()](UpdateAnswer found) mutable {
          // An error wins over any offer. Missing notes or date become JSON null, which the page
          // script maps to null as well.
          if (!found.error.empty()) return answer.refuse(found.error);
          if (!found.offer) return answer.null();
          const UpdateOffer& offer = *found.offer;
          nlohmann::json update = {{"version", offer.version}, {"current_version", current}};
          update["body"] = offer.notes ? nlohmann::json(*offer.notes) : nlohmann::json();
          update["date"] = offer.pub_date ? nlohmann::json(*offer.pub_date) : nlohmann::json();
          // error_handler_t::replace swaps invalid UTF-8 for U+FFFD instead of throwing.
          answer.json(update.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        });
  } else if (operation == "updater.download_and_install") {
    // No params are read: only the offer found by an earlier check can be installed.
    services_.updater.install_offered([answer](const std::string& error) mutable {
      if (error.empty()) answer.nothing();
      else answer.refuse(error);
    });
  } else if (operation == "files.save_text") {
    // An error refuses the promise, a cancelled dialog (no SavedFile) answers null, and a save
    // answers { folder, name }.
    services_.files.save(
        string_property(params, "name"), string_property(params, "text"),
        [answer](const std::optional<SavedFile>& saved, const std::string& error) mutable {
          if (!error.empty()) return answer.refuse(error);
          if (!saved) return answer.null();
          nlohmann::json where = {{"folder", saved->folder}, {"name", saved->name}};
          answer.json(where.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        });
  } else if (operation == "process.relaunch") {
    // Answered first. The relaunch runs on a later idle turn of the main loop, after this handler
    // has returned.
    answer.nothing();
    g_idle_add_once([](gpointer process) { static_cast<ProcessService*>(process)->relaunch(); },
                    &services_.process);
  } else {
    // An operation without a branch here is refused with the same message as an ungranted one.
    answer.refuse(not_allowed(operation));
  }
}

void Bridge::deliver_links(const std::vector<std::string>& links) {
  // Checked again because the view may have moved to another page since listening began.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri || !is_asset_page(uri)) return;
  // Links hold printable ASCII only (see is_link_argument), so quoting is all JSON needs.
  std::string json = "[";
  for (const auto& link : links) {
    // A size above 1 means an item already follows "[". Links a and b"c give ["a","b\"c"].
    if (json.size() > 1) json += ",";
    json += "\"";
    for (char c : link) {
      if (c == '"' || c == '\\') json += '\\';
      json += c;
    }
    json += "\"";
  }
  json += "]";
  // The vardict's keys become the named parameters `event` and `payload` of the function body.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string("links.open"));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(json.c_str()));
  std::string world(kBridgeWorld);
  // Runs in the bridge world, where the relay defined quillbinDeliver. Length -1 marks a
  // NUL-terminated body.
  webkit_web_view_call_async_javascript_function(
      view_, "quillbinDeliver(event, JSON.parse(payload));", -1, g_variant_builder_end(&arguments),
      world.c_str(), nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        // A failed delivery is only logged; the links are not sent again.
        if (error) std::fprintf(stderr, "quillbin: links not delivered: %s\n", error->message);
      },
      nullptr);
}

}  // namespace quillbin
