#include "loopback_feed.h"

#include <libsoup/soup.h>

#include <stdexcept>

namespace quillbin::testing {

LoopbackFeed::LoopbackFeed() {
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return loop_ != nullptr; });
  if (base_.empty()) {
    lock.unlock();
    thread_.join();
    throw std::runtime_error("the loopback feed could not listen");
  }
}

LoopbackFeed::~LoopbackFeed() {
  g_main_context_invoke(
      g_main_loop_get_context(loop_),
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
}

void LoopbackFeed::put(const std::string& path, unsigned status, std::string body) {
  std::lock_guard lock(mutex_);
  replies_[path] = {status, std::move(body)};
}

int LoopbackFeed::hits(const std::string& path) {
  std::lock_guard lock(mutex_);
  return hits_[path];
}

void LoopbackFeed::serve() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<LoopbackFeed*>(data);
        std::lock_guard lock(self->mutex_);
        self->hits_[path]++;
        auto it = self->replies_.find(path);
        if (it == self->replies_.end()) {
          soup_server_message_set_status(message, 404, nullptr);
          return;
        }
        soup_server_message_set_status(message, it->second.status, nullptr);
        if (it->second.status != 204) {
          soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                           it->second.body.data(), it->second.body.size());
        }
      },
      this, nullptr);
  GError* error = nullptr;
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    GSList* uris = soup_server_get_uris(server);
    std::string base =
        "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    {
      std::lock_guard lock(mutex_);
      base_ = base;
      loop_ = loop;
    }
    ready_.notify_all();
    g_main_loop_run(loop);
  } else {
    g_error_free(error);
    {
      std::lock_guard lock(mutex_);
      loop_ = loop;
    }
    ready_.notify_all();
  }
  soup_server_disconnect(server);
  g_object_unref(server);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace quillbin::testing
