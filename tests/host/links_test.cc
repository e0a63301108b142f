// Which arguments become start links, and how later links reach the page.
#include <gtest/gtest.h>

#include "links.h"

namespace {

using namespace quillbin;

TEST(Links, OnlyQuillbinLinkArgumentsAreStartLinks) {
  std::vector<std::string> arguments = {
      "quillbin://add/c_abc123",
      "--automation",  // anything else on the command line is ignored
      "quillbin-app://localhost/index.html",
      "https://quillbin.example/add/c_1",
      "QuillBin://join/ABCD",  // schemes are case-insensitive
      "quillbin://",           // nothing after the scheme
      "quillbin:add/c_1",
      "xquillbin://add/c_1",
      " quillbin://add/c_2",
      "quillbin://add/c_2\n",
      "quillbin://add/c 2",
      "quillbin://link/s3cr3t",
      "/home/me/quillbin://add/c_3",
      "quillbin://add/\xc3\xa9",  // raw bytes: a link is percent-encoded
  };
  EXPECT_EQ(links_in(arguments),
            (std::vector<std::string>{"quillbin://add/c_abc123", "QuillBin://join/ABCD",
                                      "quillbin://link/s3cr3t"}));
  EXPECT_TRUE(links_in(std::vector<std::string>{}).empty());
}

TEST(Links, NoStartLinksAnswersNothing) {
  Links links;
  EXPECT_EQ(links.start_links(), std::nullopt);
  links.set_start_links({"quillbin://add/c_1", "quillbin://join/X"});
  EXPECT_EQ(links.start_links(),
            (std::vector<std::string>{"quillbin://add/c_1", "quillbin://join/X"}));
}

TEST(Links, LaterLinksWaitForAListeningPage) {
  Links links;
  std::vector<std::vector<std::string>> delivered;
  auto sink = [&](const std::vector<std::string>& l) { delivered.push_back(l); };

  links.arrive({"quillbin://add/c_1"});  // before the page listens
  links.arrive({});                      // a start without links brings nothing
  EXPECT_TRUE(delivered.empty());
  links.listen(sink);
  links.arrive({"quillbin://join/A", "quillbin://join/B"});
  EXPECT_EQ(delivered, (std::vector<std::vector<std::string>>{
                           {"quillbin://add/c_1"}, {"quillbin://join/A", "quillbin://join/B"}}));

  links.stop_listening();  // the page reloads
  links.arrive({"quillbin://link/s"});
  EXPECT_EQ(delivered.size(), 2u);
  links.listen(sink);
  EXPECT_EQ(delivered.back(), (std::vector<std::string>{"quillbin://link/s"}));
  links.listen(sink);  // listening again doesn't hand anything over twice
  EXPECT_EQ(delivered.size(), 3u);
}

}  // namespace
