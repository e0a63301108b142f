// The native bridge on the host's side: installs the bridge scripts and the message handler,
// checks every call against the permission set and routes it to its service.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace quillbin {

class FileSaver;
class Links;
class Notifications;
class Opener;
class ProcessService;
class Updater;

struct Services {
  Notifications& notifications;
  Opener& opener;
  Links& links;
  Updater& updater;
  ProcessService& process;
  FileSaver& files;
};

class Bridge {
 public:
  explicit Bridge(Services services);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Adds the scripts and the handler to `content`; call before the view loads its page.
  void install(WebKitUserContentManager* content);
  // Serves the page of `view`, the main window's.
  void attach(WebKitWebView* view);

 private:
  class Answer;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void call(const std::string& operation, JSCValue* params, Answer answer);
  void deliver_links(const std::vector<std::string>& links);

  Services services_;
  std::string secret_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace quillbin
