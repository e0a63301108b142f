/*
 * Makes one blocking POST to a chat-completions endpoint with libcurl and reduces the reply to the
 * first choice's message text, or to a sentence for the person. call_chat builds the JSON request
 * and sets the headers and limits. Two callbacks steer the transfer: collect stores the body in a
 * Sink up to its byte limit, and keep_going aborts the transfer when the caller's cancel flag
 * turns true. Each failure becomes a ChatAnswer with ok false and an empty content.
 */
#include "studio/chat_completions.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "util/bounded_json.h"

namespace qb {
namespace {

// The body collected so far; overflow records that the size limit, not the network, ended the
// transfer.
struct Sink {
  std::string body;
  size_t limit = 0;
  bool overflow = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // The whole chunk is refused when it would pass the limit: with a 1 MiB limit and 1,048,000
  // bytes held, a 1,000-byte chunk is dropped, so the body never exceeds the limit.
  if (sink->body.size() + n > sink->limit) {
    sink->overflow = true;
    return 0;  // curl ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

// This is libcurl's progress callback, and a nonzero return aborts the transfer; a null flag means
// the call can't be cancelled.
int keep_going(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* flag = static_cast<const std::atomic<bool>*>(cancelled);
  return flag && flag->load() ? 1 : 0;
}

ChatAnswer failed(std::string error) { return ChatAnswer{false, "", std::move(error)}; }

}  // namespace

// curl_global_init isn't thread-safe, which is why it must run once while only one thread runs.
void start_chat_client() { curl_global_init(CURL_GLOBAL_DEFAULT); }

ChatAnswer call_chat(const ChatCall& call) {
  // The response_format entry asks the endpoint for a JSON object as its message text.
  nlohmann::json request = {
      {"model", call.model},
      {"messages",
       {{{"role", "system"}, {"content", call.system}},
        {{"role", "user"}, {"content", call.user}}}},
      {"response_format", {{"type", "json_object"}}},
  };
  std::string body = request.dump();

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return failed("Quillbin AI couldn't be reached.");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  auto add_header = [&](const std::string& line) {
    // Ownership of the list passes to curl_slist_append, and the head it returns is taken back.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  add_header("Content-Type: application/json");
  add_header("Accept: application/json");
  if (!call.api_key.empty()) add_header("Authorization: Bearer " + call.api_key);

  Sink sink;
  sink.limit = call.max_answer_bytes;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, call.endpoint.c_str());
  // Only http and https are allowed as protocols for the endpoint address.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for time-outs
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // CURLOPT_POSTFIELDS doesn't copy the data, so body must stay alive until curl_easy_perform
  // returns; as a local of this function, it does.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // The same timeout bounds both the whole transfer and, separately, the connect phase.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Progress callbacks are off by default; turning them on is what lets keep_going cancel the
  // call.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, keep_going);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(call.cancelled));

  CURLcode code = curl_easy_perform(c);
  // Overflow is checked first because collect's refusal makes curl_easy_perform report a write
  // error, which would otherwise read as "couldn't be reached".
  if (sink.overflow) return failed("Quillbin AI answered with more than this service accepts.");
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return failed("Quillbin AI took too long to answer. Try again, or ask for a smaller change.");
  }
  // A cancel through keep_going also ends here, as an aborted transfer.
  if (code != CURLE_OK) return failed("Quillbin AI couldn't be reached. Try again later.");
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Only status 200 counts as an answer; a 429, for example, yields a sentence that names status
  // 429.
  if (status != 200) {
    return failed("Quillbin AI couldn't take the request just now (status " +
                  std::to_string(status) + "). Try again later.");
  }
  // Text that doesn't parse, or nests too deep, becomes null, and the checks below turn it into
  // the "expected form" failure.
  auto answer = parse_bounded_json(sink.body).value_or(nlohmann::json());
  // choices[0].message.content, each step checked: the answer is someone else's text.
  const nlohmann::json* content = nullptr;
  auto choices = answer.is_object() ? answer.find("choices") : answer.end();
  if (choices != answer.end() && choices->is_array() && !choices->empty() &&
      (*choices)[0].is_object()) {
    const auto& choice = (*choices)[0];
    auto message = choice.find("message");
    if (message != choice.end() && message->is_object()) {
      auto text = message->find("content");
      if (text != message->end()) content = &*text;
    }
  }
  // A content that is present but not a string, such as JSON null, fails here as well.
  if (!content || !content->is_string()) {
    return failed("Quillbin AI's answer wasn't in the expected form.");
  }
  return ChatAnswer{true, content->get<std::string>(), ""};
}

}  // namespace qb
