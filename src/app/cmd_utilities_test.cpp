// The path kinds and folder listing commands in each shell.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "app/dispatch.hpp"
#include "app/page_json.hpp"
#include "app/state.hpp"
#include "utilities/folder_listing.hpp"
#include "utilities/path_kinds.hpp"
#include "support/host_trees.hpp"
#include "support/temp_dir.hpp"

namespace tor::utilities {
namespace {

using fixtures::Odd;

namespace fs = std::filesystem;
using test::TempDir;

TEST(FolderListing, OnlyTheBrowserShellAnswersTheCommand) {
  Odd odd;
  app::AppState state;
  platform::Host host;
  host.env["HOME"] = odd.dir.path().string();
  // The context's last member is left out and so false, which makes this the window shell; the
  // refusal does not depend on the path, which is a readable folder.
  app::Dispatcher window(app::Context{host, state, nullptr});
  auto refused = window.call("list_folder", json{{"path", odd.dir.path().string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "list_folder: only the browser shell lists folders");

  app::Dispatcher browser(app::Context{host, state, nullptr, true});
  // Null is allowed because the table declares the argument as `text?`; it stands for the home
  // folder, as the answered path shows.
  auto home = browser.call("list_folder", json{{"path", nullptr}});
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ((*home)["path"], odd.dir.path().string());
  // The count depends on what the Odd fixture creates, so a change there needs a change here.
  EXPECT_EQ((*home)["entries"].size(), 11u);
  // A relative path is refused, not resolved against the home or the working folder.
  auto relative = browser.call("list_folder", json{{"path", "saves"}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "saves: not an absolute path");
}

}  // namespace
}  // namespace tor::utilities

namespace tor::utilities {
namespace {

using fixtures::Socket;
using fixtures::Tree;

namespace fs = std::filesystem;
using test::TempDir;

TEST(PathKinds, BothShellsAnswerTheCommandInTheOrderAsked) {
  Tree t;
  app::AppState state;
  platform::Host host;
  host.env["HOME"] = t.base;
  // Unlike list_folder, this command must answer the same in both shells.
  for (bool browser : {false, true}) {
    SCOPED_TRACE(browser ? "browser" : "window");
    app::Dispatcher d(app::Context{host, state, nullptr, browser});
    // There is one answer for each path, in the order asked, so the page can match them by
    // position. An empty text counts as missing and does not fail the call.
    auto kinds = d.call("path_kinds", json{{"paths", {t.base + "/gone.png", t.base + "/lut.png", "",
                                                      t.base + "/lib", t.base + "/pipe"}}});
    ASSERT_TRUE(kinds) << kinds.error();
    EXPECT_EQ(*kinds, json({"missing", "file", "missing", "folder", "other"}));
    auto none = d.call("path_kinds", json{{"paths", json::array()}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, json::array());

    // A bounded question: the page asks about a few settings, never a whole tree.
    std::vector<std::string> many(kMaxPathKinds + 1, t.base);
    // The list holds 65 entries, one above the limit of 64, and repeats of one path count too;
    // after pop_back the remaining 64 are accepted.
    auto refused = d.call("path_kinds", json{{"paths", many}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "path_kinds: at most 64 paths at a time");
    many.pop_back();
    EXPECT_TRUE(d.call("path_kinds", json{{"paths", many}}));
    // No member, null, a plain text and a list holding a number: each error must name the argument
    // `paths`.
    for (const json& bad : {json::object(), json{{"paths", nullptr}}, json{{"paths", "/x"}},
                            json{{"paths", {1}}}}) {
      auto r = d.call("path_kinds", bad);
      ASSERT_FALSE(r) << bad.dump();
      EXPECT_NE(r.error().find("paths"), std::string::npos) << r.error();
    }
  }
}

}  // namespace
}  // namespace tor::utilities
