// One call to a chat-completions endpoint of the widely used OpenAI-compatible form: a system
// and a user message in, the first choice's message text out. Everything the endpoint sends
// back is bounded: the answer's size and the time the call may take.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace qb {

struct ChatCall {
  std::string endpoint;  // the full address of .../chat/completions
  std::string api_key;   // sent as a bearer token when not empty
  std::string model;
  std::string system;
  std::string user;
  std::chrono::milliseconds timeout{120'000};
  size_t max_answer_bytes = 1024 * 1024;
  const std::atomic<bool>* cancelled = nullptr;  // when it turns true the call ends at once
};

struct ChatAnswer {
  bool ok = false;
  std::string content;  // the message text, when ok
  std::string error;    // a sentence for the person, when not
};

// Blocks the calling thread for at most the call's timeout.
ChatAnswer call_chat(const ChatCall& call);

// Once per process before the first call, while only one thread runs.
void start_chat_client();

}  // namespace qb
