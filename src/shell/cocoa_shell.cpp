// The macOS window: AppKit and WKWebView through the Objective-C runtime, behind the same
// interface and the same page protocol as the GTK window (gtk_shell.cpp). The page's assets come
// through a URL scheme handler, its messages through a script message handler with reply, events
// go back by evaluating script on the main thread, and dialogs are AppKit's own panels.
//
// Every AppKit and WebKit call runs on the main thread. Work from other threads reaches it
// through libdispatch's main queue. Nothing waits inside a main-queue task: a modal dialog starts
// from the run loop instead, so the queue (page events, replies, quit requests) keeps draining
// while the dialog is up.
#if defined(__APPLE__) || defined(TOR_APPLE_CHECK)

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "formats/png.hpp"
#include "platform/objc.hpp"
#include "shell/stop_signals.hpp"
#include "shell/window.hpp"
#include "shell/window_bridge.hpp"

namespace tor::shell {

namespace {

using objc::cls;
using objc::NSInteger;
using objc::NSUInteger;
using objc::Owned;
using objc::send;
using objc::str;
using objc::text;

// The scheme the page is served under (kPageAddress); not one WebKit handles itself.
constexpr const char* kScheme = "app";
// The name the page posts to: window.webkit.messageHandlers.launcher.
constexpr const char* kHandlerName = "launcher";

// AppKit's constants, as the headers give them.
constexpr NSUInteger kStyleTitled = 1, kStyleClosable = 2, kStyleMiniaturizable = 4,
                     kStyleResizable = 8;
constexpr NSUInteger kBackingBuffered = 2;
constexpr NSInteger kActivationRegular = 0;
constexpr NSInteger kModalOK = 1;
constexpr NSInteger kAlertFirstButton = 1000;
constexpr NSUInteger kAlertWarning = 0, kAlertInformational = 1;
constexpr NSUInteger kTerminateNow = 1, kTerminateLater = 2;
constexpr NSInteger kNavigationCancel = 0, kNavigationAllow = 1;
constexpr NSUInteger kEventApplicationDefined = 15;
constexpr NSUInteger kCommandKey = 1ul << 20, kOptionKey = 1ul << 19;
constexpr NSUInteger kObservingNew = 1;
// UNAuthorizationOptions and UNNotificationPresentationOptions.
constexpr NSUInteger kAuthorizeSound = 1ul << 1, kAuthorizeAlert = 1ul << 2;
constexpr NSUInteger kPresentSound = 1ul << 1, kPresentList = 1ul << 3, kPresentBanner = 1ul << 4;
// UNAuthorizationStatus.
constexpr NSInteger kAuthorizationNotDetermined = 0, kAuthorizationDenied = 1;
// NSRequestUserAttentionType: the Dock icon bounces until the launcher is brought forward.
constexpr NSUInteger kAttentionCritical = 0;

// What the notification centre lets the launcher do (notice_state's words).
enum class NoticeState { unknown, allowed, refused, unavailable };
const char* notice_word(NoticeState s) {
  switch (s) {
    case NoticeState::allowed: return "allowed";
    case NoticeState::refused: return "refused";
    case NoticeState::unavailable: return "unavailable";
    case NoticeState::unknown: break;
  }
  return "unknown";
}

// The reply block WebKit hands to the message handler: (id reply, NSString* error).
struct ReplyBlock {
  void* isa;
  int flags;
  int reserved;
  void (*invoke)(void* block, id reply, id error);
  void* descriptor;
};

// The block WebKit hands to the navigation delegate: (WKNavigationActionPolicy). Called before
// the delegate method returns, so it is not copied.
struct PolicyBlock {
  void* isa;
  int flags;
  int reserved;
  void (*invoke)(void* block, NSInteger policy);
  void* descriptor;
};

// The completion blocks this code hands to the notification centre. They capture nothing, so
// they are global blocks made once: copying one gives the same block, and none is ever freed.
// The signature lets the runtime describe the call to code that asks (Swift, forwarding).
struct BlockDescriptor {
  unsigned long reserved;
  unsigned long size;
  const char* signature;
};
constexpr int kBlockIsGlobal = 1 << 28, kBlockHasSignature = 1 << 30;
template <class Invoke>
struct GlobalBlock {
  void* isa;
  int flags;
  int reserved;
  Invoke invoke;
  const BlockDescriptor* descriptor;
};

// The blocks the notification centre's delegate methods receive: () and (options).
struct DoneBlock {
  void* isa;
  int flags;
  int reserved;
  void (*invoke)(void* block);
  void* descriptor;
};
struct PresentBlock {
  void* isa;
  int flags;
  int reserved;
  void (*invoke)(void* block, NSUInteger options);
  void* descriptor;
};

// A reply block copied to the heap, so it outlives the delegate call that received it. Called
// once, on the main thread, then released. WebKit treats a reply block freed without being called
// as a fault, so one never answered gets a failure answer when its holder goes.
class Reply {
 public:
  explicit Reply(const objc::LentBlock& lent) : block_(lent.keep()) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (block_) dispatch_async_f(dispatch_get_main_queue(), block_.take(), answer_unanswered);
  }
  // The whole answer travels as one JSON string; the page parses it.
  void answer(const json& envelope) {
    if (!block_) return;
    block_.call_once<ReplyBlock>(str(script_literal(envelope)), id{nil});
  }

 private:
  // Called with the copy a Reply handed on: answered, then released.
  static void answer_unanswered(void* block) {
    objc::with_pool([&] {
      static_cast<ReplyBlock*>(block)->invoke(
          block, str(script_literal(answer_failed(err("no answer from the launcher")))), nil);
      _Block_release(block);
    });
  }
  objc::KeptBlock block_;
};

id array_of(const std::vector<id>& items) {
  return send<id>(cls("NSArray"), "arrayWithObjects:count:", static_cast<const void*>(items.data()),
                  NSUInteger{items.size()});
}

id file_url(const std::string& path) {
  return send<id>(cls("NSURL"), "fileURLWithPath:", str(path));
}

// The extensions of the page's filters ({name, extensions}); empty when any file will do.
std::vector<id> extensions(const json& req) {
  std::vector<id> out;
  if (!req.contains("filters") || !req["filters"].is_array()) return out;
  for (const auto& f : req["filters"]) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    for (const auto& ext : f["extensions"]) {
      if (!ext.is_string()) continue;
      if (ext.get<std::string>() == "*") return {};  // a filter for every file: no restriction
      out.push_back(str(ext.get<std::string>()));
    }
  }
  return out;
}

Owned picture_image(std::string_view png) {
  id data = send<id>(cls("NSData"), "dataWithBytes:length:", static_cast<const void*>(png.data()),
                     NSUInteger{png.size()});
  return objc::make("NSImage", "initWithData:", data);
}

// The name macOS shows for the application: the bundle's, or the program's outside a bundle.
std::string app_name() {
  id bundle = send<id>(cls("NSBundle"), "mainBundle");
  id name = send<id>(bundle, "objectForInfoDictionaryKey:", str("CFBundleName"));
  if (name) return text(name);
  return text(send<id>(send<id>(cls("NSProcessInfo"), "processInfo"), "processName"));
}

Owned menu_item(const char* title, const char* action, const char* key) {
  return objc::make("NSMenuItem", "initWithTitle:action:keyEquivalent:", str(title),
                    action ? sel_registerName(action) : SEL{nullptr}, str(key));
}

}  // namespace

// The class of global blocks, exported by libSystem (Block.h declares it on a Mac).
extern "C" void* _NSConcreteGlobalBlock[32];

class CocoaShell : public WindowShell {
 public:
  static Result<std::unique_ptr<CocoaShell>> create(const WindowConfig& config, WindowHost host);
  ~CocoaShell() override;

  int run() override;
  void emit(std::string_view name, const json& payload) override;
  void emit_numbered(std::string_view name, const json& payload,
                     std::string_view number) override;
  bool serves_files() const override { return true; }
  void post_to_ui(std::function<void()> fn) override;
  void run_on_ui_and_wait(std::function<void()> fn) override;
  bool on_ui_thread() const override;
  void quit(int code) override;
  bool set_app_icon(std::optional<std::string_view> png) override;
  void notify(const Notice& notice) override;
  void ask_to_notify() override;
  void set_badge(std::string_view text) override;
  std::string notice_state() const override { return notice_word(notice_state_.load()); }

  // Called by the Objective-C methods below, on the main thread.
  void on_message(id message, const objc::LentBlock& reply_block);
  void serve(id task);
  void page_finished();
  void page_process_ended();
  void run_next_dialog();
  NSUInteger should_terminate();
  void activate();
  void focus_page();
  void title_changed();
  void deliver_notices(bool allowed);
  void learned_notice_state(NoticeState state);
  void call_attention();
  void notice_activated(const std::string& identifier);

 private:
  CocoaShell(const WindowConfig& config, WindowHost host);
  Result<void> build();
  void build_menu();
  void load_page();
  void start_dialog(std::function<void()> run);
  json dialog(const json& req);
  void stop_loop();

  WindowConfig config_;
  WindowHost host_;
  std::thread::id ui_thread_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> quitting_{false};
  std::atomic<bool> page_loaded_{false};
  // Quit, logging out, restarting: the exit handler runs, then macOS is told to go on.
  std::atomic<bool> terminating_{false};
  std::atomic<bool> exit_handled_{false};
  CrashReloads reloads_;
  std::deque<std::function<void()>> dialogs_;  // main thread only
  // Notifications waiting for the system's leave to show them (main thread only), and the number
  // that makes each one's identifier unique.
  std::deque<Notice> notices_;
  unsigned long notice_count_ = 0;
  std::atomic<NoticeState> notice_state_{NoticeState::unknown};
  bool observing_title_ = false;
  std::unique_ptr<StopSignals> signals_;
  Owned delegate_;  // the object of our class: app delegate, scheme, message and navigation handler
  Owned view_;
  Owned window_;
};

namespace {

// One window per process: the Objective-C methods find their shell here.
std::atomic<CocoaShell*> g_shell{nullptr};

// Objective-C methods of the launcher's class (self, _cmd, arguments...).
void start_task(id, SEL, id /*web view*/, id task) {
  if (CocoaShell* s = g_shell.load()) s->serve(task);
}
// Every task is answered before start returns, so there is nothing left to stop.
void stop_task(id, SEL, id, id) {}

void receive_message(id, SEL, id /*controller*/, id message, id reply_block) {
  const objc::LentBlock reply(reply_block);
  if (CocoaShell* s = g_shell.load()) s->on_message(message, reply);
}

void navigation_finished(id, SEL, id /*web view*/, id /*navigation*/) {
  if (CocoaShell* s = g_shell.load()) s->page_finished();
}

// Navigation (a dropped file, a link, a script) and new windows go nowhere but the page.
void decide_navigation(id, SEL, id /*web view*/, id action, id decision_block) {
  id url = send<id>(send<id>(action, "request"), "URL");
  const std::string address = text(send<id>(url, "absoluteString"));
  const bool new_window = !send<id>(action, "targetFrame");
  const bool allow = !new_window && stays_on_page(address);
  if (!allow)
    std::fprintf(stderr, "[launcher] the window stays on its page (refused: %s)\n",
                 address.empty() ? "(no address)" : address.c_str());
  objc::LentBlock(decision_block).call<PolicyBlock>(allow ? kNavigationAllow : kNavigationCancel);
}

void web_process_ended(id, SEL, id /*web view*/) {
  if (CocoaShell* s = g_shell.load()) s->page_process_ended();
}

void did_finish_launching(id, SEL, id /*notification*/) {
  if (CocoaShell* s = g_shell.load()) s->activate();
}

void run_dialog(id, SEL, id) {
  if (CocoaShell* s = g_shell.load()) s->run_next_dialog();
}

// Quit (Command-Q, the Dock's menu) and logging out, restarting or shutting down.
NSUInteger should_terminate(id, SEL, id) {
  CocoaShell* s = g_shell.load();
  return s ? s->should_terminate() : kTerminateNow;
}

// The window's close button leaves the main loop: run() returns and the launcher's exit handler
// runs as after a signal.
void will_close(id, SEL, id) {
  if (CocoaShell* s = g_shell.load()) s->quit(0);
}

// The window came to the front (opened, clicked, Command-Tab, a start from Steam): the page gets
// the keys and the pads at once, without a click into it first.
void became_key(id, SEL, id) {
  if (CocoaShell* s = g_shell.load()) s->focus_page();
}

// The page's title changed (key-value observation of the web view's "title").
void observe_value(id, SEL, id /*key path*/, id /*object*/, id /*change*/, void* /*context*/) {
  if (CocoaShell* s = g_shell.load()) s->title_changed();
}

// The player activated one of our notifications: the window comes forward on the job's view.
void notification_response(id, SEL, id /*centre*/, id response, id done_block) {
  id request = send<id>(send<id>(response, "notification"), "request");
  const std::string identifier = text(send<id>(request, "identifier"));
  if (CocoaShell* s = g_shell.load()) s->notice_activated(identifier);
  objc::LentBlock(done_block).call<DoneBlock>();
}

// A notification that arrives while the launcher is the active application is still shown: the
// page asks for one only when its window is not the one in front.
void notification_present(id, SEL, id /*centre*/, id /*notification*/, id options_block) {
  objc::LentBlock(options_block).call<PresentBlock>(kPresentBanner | kPresentList | kPresentSound);
}

// The notification centre answers on a queue of its own; the answers go to the main thread.
void deliver_allowed(void*) {
  if (CocoaShell* s = g_shell.load()) s->deliver_notices(true);
}
void deliver_refused(void*) {
  if (CocoaShell* s = g_shell.load()) s->deliver_notices(false);
}

void authorization_answered(void*, BOOL granted, id /*error*/) {
  dispatch_async_f(dispatch_get_main_queue(), nullptr, granted ? deliver_allowed : deliver_refused);
}

void state_allowed(void*) {
  if (CocoaShell* s = g_shell.load()) s->learned_notice_state(NoticeState::allowed);
}
void state_refused(void*) {
  if (CocoaShell* s = g_shell.load()) s->learned_notice_state(NoticeState::refused);
}

// The centre's current settings, read without asking the player anything.
void settings_answered(void*, id settings) {
  if (!settings) return;
  const NSInteger status = send<NSInteger>(settings, "authorizationStatus");
  if (status == kAuthorizationNotDetermined) return;  // asked when a long job first starts
  dispatch_async_f(dispatch_get_main_queue(), nullptr,
                   status == kAuthorizationDenied ? state_refused : state_allowed);
}

void notice_added(void*, id error) {
  if (!error) return;
  objc::with_pool([&] {
    std::fprintf(stderr, "[launcher] notification not shown: %s\n",
                 text(send<id>(error, "localizedDescription")).c_str());
  });
}

const BlockDescriptor kAuthorizationDescriptor{0, sizeof(GlobalBlock<void (*)(void*, BOOL, id)>),
                                               "v@?B@\"NSError\""};
const BlockDescriptor kAddedDescriptor{0, sizeof(GlobalBlock<void (*)(void*, id)>),
                                       "v@?@\"NSError\""};
GlobalBlock<void (*)(void*, BOOL, id)> g_authorization_block{
    _NSConcreteGlobalBlock, kBlockIsGlobal | kBlockHasSignature, 0, authorization_answered,
    &kAuthorizationDescriptor};
GlobalBlock<void (*)(void*, id)> g_added_block{_NSConcreteGlobalBlock,
                                               kBlockIsGlobal | kBlockHasSignature, 0,
                                               notice_added, &kAddedDescriptor};
const BlockDescriptor kSettingsDescriptor{0, sizeof(GlobalBlock<void (*)(void*, id)>),
                                          "v@?@\"UNNotificationSettings\""};
GlobalBlock<void (*)(void*, id)> g_settings_block{_NSConcreteGlobalBlock,
                                                  kBlockIsGlobal | kBlockHasSignature, 0,
                                                  settings_answered, &kSettingsDescriptor};

// The notification centre, or nil: it exists only for a program inside an application bundle
// (outside one, asking for it raises an exception).
id notification_center() {
  if (!cls("UNUserNotificationCenter")) return nil;
  if (!send<id>(send<id>(cls("NSBundle"), "mainBundle"), "bundleIdentifier")) return nil;
  return send<id>(cls("UNUserNotificationCenter"), "currentNotificationCenter");
}

// A notification's identifier carries the view it opens: "<view>#<number>".
std::string view_of(const std::string& identifier) {
  return identifier.substr(0, identifier.rfind('#'));
}

template <class F>
void add_method(Class c, const char* selector, F fn, const char* types) {
  class_addMethod(c, sel_registerName(selector), reinterpret_cast<IMP>(fn), types);
}

void add_protocol(Class c, const char* name) {
  if (Protocol* p = objc_getProtocol(name)) class_addProtocol(c, p);
}

// The class is made once per process; its methods forward to g_shell.
Class launcher_class() {
  static Class made = [] {
    Class c = objc_allocateClassPair(reinterpret_cast<Class>(objc_getClass("NSObject")),
                                     "TorvaneLauncherWindowDelegate", 0);
    if (!c) return c;
    add_method(c, "webView:startURLSchemeTask:", start_task, "v@:@@");
    add_method(c, "webView:stopURLSchemeTask:", stop_task, "v@:@@");
    add_method(c, "userContentController:didReceiveScriptMessage:replyHandler:", receive_message,
               "v@:@@@?");
    add_method(c, "webView:didFinishNavigation:", navigation_finished, "v@:@@");
    add_method(c, "webView:decidePolicyForNavigationAction:decisionHandler:", decide_navigation,
               "v@:@@@?");
    add_method(c, "webViewWebContentProcessDidTerminate:", web_process_ended, "v@:@");
    add_method(c, "applicationDidFinishLaunching:", did_finish_launching, "v@:@");
    add_method(c, "applicationShouldTerminate:", should_terminate, "Q@:@");
    add_method(c, "windowWillClose:", will_close, "v@:@");
    add_method(c, "windowDidBecomeKey:", became_key, "v@:@");
    add_method(c, "torvaneRunDialog:", run_dialog, "v@:@");
    add_method(c, "observeValueForKeyPath:ofObject:change:context:", observe_value, "v@:@@@^v");
    add_method(c, "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:",
               notification_response, "v@:@@@?");
    add_method(c, "userNotificationCenter:willPresentNotification:withCompletionHandler:",
               notification_present, "v@:@@@?");
    for (const char* p : {"WKURLSchemeHandler", "WKScriptMessageHandlerWithReply",
                          "WKNavigationDelegate", "NSApplicationDelegate", "NSWindowDelegate",
                          "UNUserNotificationCenterDelegate"})
      add_protocol(c, p);
    objc_registerClassPair(c);
    return c;
  }();
  return made;
}

struct Posted {
  std::function<void()> fn;
};

void run_posted(void* context) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(context));
  try {
    objc::with_pool(posted->fn);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[launcher] ui task: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[launcher] ui task failed\n");
  }
}

}  // namespace

CocoaShell::CocoaShell(const WindowConfig& config, WindowHost host)
    : config_(config), host_(std::move(host)), ui_thread_(std::this_thread::get_id()) {}

CocoaShell::~CocoaShell() {
  CocoaShell* self = this;
  g_shell.compare_exchange_strong(self, nullptr);
  objc::with_pool([&] {
    // AppKit does not retain its delegates.
    send<void>(send<id>(cls("NSApplication"), "sharedApplication"), "setDelegate:", id{nil});
    if (id centre = notification_center()) send<void>(centre, "setDelegate:", id{nil});
    if (observing_title_)
      send<void>(view_.get(), "removeObserver:forKeyPath:", delegate_.get(), str("title"));
    if (window_) {
      send<void>(window_.get(), "setDelegate:", id{nil});
      send<void>(window_.get(), "orderOut:", id{nil});
    }
    window_.reset();
    view_.reset();
  });
}

Result<std::unique_ptr<CocoaShell>> CocoaShell::create(const WindowConfig& config,
                                                       WindowHost host) {
  if (g_shell.load()) return err("the window is already open");
  auto shell = std::unique_ptr<CocoaShell>(new CocoaShell(config, std::move(host)));
  g_shell = shell.get();
  Result<void> built;
  objc::with_pool([&] { built = shell->build(); });
  if (!built) return built.failure();
  // Asked to stop from outside: leave like a closed window (a second signal ends it at once).
  shell->signals_ = std::make_unique<StopSignals>([s = shell.get()] { s->quit(0); });
  return shell;
}

Result<void> CocoaShell::build() {
  if (!cls("WKWebView")) return err("WebKit is not loaded: cannot show the window");
  if (send<BOOL>(cls("WKWebView"), "handlesURLScheme:", str(kScheme)))
    return err("WebKit keeps the page's URL scheme to itself");
  Class ours = launcher_class();
  if (!ours) return err("cannot make the window's Objective-C class");
  delegate_ = Owned(send<id>(reinterpret_cast<id>(ours), "new"));

  id app = send<id>(cls("NSApplication"), "sharedApplication");
  send<BOOL>(app, "setActivationPolicy:", kActivationRegular);
  send<void>(app, "setDelegate:", delegate_.get());
  build_menu();
  if (!host_.mark.rgba.empty()) {
    auto png = formats::encode_png(host_.mark);
    if (png) set_app_icon(*png);
  }

  Owned configuration(send<id>(cls("WKWebViewConfiguration"), "new"));
  send<void>(configuration.get(), "setURLSchemeHandler:forURLScheme:", delegate_.get(),
             str(kScheme));
  id controller = send<id>(configuration.get(), "userContentController");
  id page_world = send<id>(cls("WKContentWorld"), "pageWorld");
  send<void>(controller, "addScriptMessageHandlerWithReply:contentWorld:name:", delegate_.get(),
             page_world, str(kHandlerName));

  const objc::NSRect frame{
      {0, 0},
      {static_cast<objc::CGFloat>(config_.width), static_cast<objc::CGFloat>(config_.height)}};
  view_ = objc::make("WKWebView", "initWithFrame:configuration:", frame, configuration.get());
  if (!view_) return err("cannot make the web view");
  send<void>(view_.get(), "setNavigationDelegate:", delegate_.get());
  // The window's title follows the page's, which carries a running job's percent.
  send<void>(view_.get(), "addObserver:forKeyPath:options:context:", delegate_.get(), str("title"),
             kObservingNew, static_cast<void*>(nullptr));
  observing_title_ = true;
  // Activations of the launcher's notifications come to the window. Setting the delegate asks
  // nothing of the player; leave to notify is asked when a long job first starts.
  if (id centre = notification_center()) {
    send<void>(centre, "setDelegate:", delegate_.get());
    send<void>(centre, "getNotificationSettingsWithCompletionHandler:",
               reinterpret_cast<id>(&g_settings_block));
  } else {
    notice_state_ = NoticeState::unavailable;
  }
  // The page's background before the page paints, instead of white: the view draws none of its
  // own (the window's colour shows through) and scrolling past the edge shows the same colour.
  const auto channel = [](int v) { return static_cast<objc::CGFloat>(v) / 255.0; };
  id background = send<id>(cls("NSColor"), "colorWithSRGBRed:green:blue:alpha:",
                           channel(config_.background.r), channel(config_.background.g),
                           channel(config_.background.b), objc::CGFloat{1.0});
  // drawsBackground is not public: key-value coding reaches it through WebKit's own setter, and
  // raises (ending the launcher at start) where a WebKit no longer has one. Asked first.
  if (send<BOOL>(view_.get(), "respondsToSelector:", sel_registerName("_setDrawsBackground:")) ||
      send<BOOL>(view_.get(), "respondsToSelector:", sel_registerName("setDrawsBackground:")))
    send<void>(view_.get(), "setValue:forKey:",
               send<id>(cls("NSNumber"), "numberWithBool:", BOOL{NO}), str("drawsBackground"));
  objc::send_if<void>(view_.get(), "setUnderPageBackgroundColor:", background);  // macOS 12
#ifndef NDEBUG
  // The Web Inspector for development builds (macOS 13.3 and later).
  objc::send_if<void>(view_.get(), "setInspectable:", BOOL{YES});
#endif

  window_ = objc::make("NSWindow", "initWithContentRect:styleMask:backing:defer:", frame,
                       kStyleTitled | kStyleClosable | kStyleMiniaturizable | kStyleResizable,
                       kBackingBuffered, BOOL{NO});
  if (!window_) return err("cannot make the window");
  // This object owns the window; AppKit must not free it when it closes.
  send<void>(window_.get(), "setReleasedWhenClosed:", BOOL{NO});
  send<void>(window_.get(), "setTitle:", str(config_.title));
  send<void>(window_.get(), "setBackgroundColor:", background);
  send<void>(window_.get(), "setContentMinSize:",
             objc::NSSize{static_cast<objc::CGFloat>(config_.min_width),
                          static_cast<objc::CGFloat>(config_.min_height)});
  send<void>(window_.get(), "setContentView:", view_.get());
  send<void>(window_.get(), "setDelegate:", delegate_.get());
  send<void>(window_.get(), "center");
  return {};
}

// Without an Edit menu whose items send cut:, copy:, paste:, ... the page's text fields get no
// Command-C/V/A; the application menu carries Quit (Command-Q).
void CocoaShell::build_menu() {
  struct Item {
    const char* title;
    const char* action;  // nullptr: a separator
    const char* key;
    NSUInteger modifiers = kCommandKey;
  };
  struct Menu {
    const char* title;
    std::vector<Item> items;
  };
  const std::string name = app_name();
  const std::string quit = "Quit " + name, hide = "Hide " + name;
  const std::vector<Menu> menus = {
      {"",
       {{hide.c_str(), "hide:", "h"},
        {"Hide Others", "hideOtherApplications:", "h", kCommandKey | kOptionKey},
        {"Show All", "unhideAllApplications:", ""},
        {nullptr, nullptr, ""},
        {quit.c_str(), "terminate:", "q"}}},
      {"Edit",
       {{"Undo", "undo:", "z"},
        {"Redo", "redo:", "Z"},
        {nullptr, nullptr, ""},
        {"Cut", "cut:", "x"},
        {"Copy", "copy:", "c"},
        {"Paste", "paste:", "v"},
        {"Select All", "selectAll:", "a"}}},
      {"Window", {{"Minimize", "performMiniaturize:", "m"}, {"Close", "performClose:", "w"}}},
  };
  Owned bar(send<id>(cls("NSMenu"), "new"));
  for (const Menu& m : menus) {
    Owned menu = objc::make("NSMenu", "initWithTitle:", str(m.title));
    for (const Item& it : m.items) {
      if (!it.action) {
        send<void>(menu.get(), "addItem:", send<id>(cls("NSMenuItem"), "separatorItem"));
        continue;
      }
      Owned item = menu_item(it.title, it.action, it.key);
      if (it.modifiers != kCommandKey)
        send<void>(item.get(), "setKeyEquivalentModifierMask:", it.modifiers);
      send<void>(menu.get(), "addItem:", item.get());
    }
    Owned holder(send<id>(cls("NSMenuItem"), "new"));
    send<void>(holder.get(), "setSubmenu:", menu.get());
    send<void>(bar.get(), "addItem:", holder.get());
  }
  id app = send<id>(cls("NSApplication"), "sharedApplication");
  send<void>(app, "setMainMenu:", bar.get());
}

void CocoaShell::serve(id task) {
  id url = send<id>(send<id>(task, "request"), "URL");
  std::string path = text(send<id>(url, "path"));
  if (path.starts_with(kFilesPath) && host_.commands) {
    if (auto f = host_.commands->file(path)) {
      Owned response = objc::make(
          "NSURLResponse", "initWithURL:MIMEType:expectedContentLength:textEncodingName:", url,
          str(f->mime), NSInteger(f->bytes.size()), id{nil});
      send<void>(task, "didReceiveResponse:", response.get());
      send<void>(task, "didReceiveData:",
                 send<id>(cls("NSData"), "dataWithBytes:length:",
                          static_cast<const void*>(f->bytes.data()), NSUInteger{f->bytes.size()}));
      send<void>(task, "didFinish");
      return;
    }
  }
  const Asset* a = host_.find_asset(path.empty() ? "/" : path);
  if (!a) {
    id error = send<id>(cls("NSError"), "errorWithDomain:code:userInfo:", str("NSURLErrorDomain"),
                        NSInteger{-1100}, id{nil});
    send<void>(task, "didFailWithError:", error);
    return;
  }
  const std::string mime(a->mime);
  const bool textual = mime.starts_with("text/") || mime.ends_with("javascript");
  Owned response = objc::make(
      "NSURLResponse", "initWithURL:MIMEType:expectedContentLength:textEncodingName:", url,
      str(mime), NSInteger(a->bytes.size()), textual ? str("utf-8") : id{nil});
  send<void>(task, "didReceiveResponse:", response.get());
  send<void>(task, "didReceiveData:",
             send<id>(cls("NSData"), "dataWithBytes:length:",
                      static_cast<const void*>(a->bytes.data()), NSUInteger{a->bytes.size()}));
  send<void>(task, "didFinish");
}

void CocoaShell::on_message(id message, const objc::LentBlock& reply_block) {
  auto reply = std::make_shared<Reply>(reply_block);
  id body = send<id>(message, "body");
  const bool is_text = body && send<BOOL>(body, "isKindOfClass:", cls("NSString"));
  std::optional<json> msg = is_text ? host_.parse(text(body)) : std::nullopt;
  if (!msg || !msg->is_object() || !msg->contains("kind")) {
    reply->answer(answer_failed(err("malformed message from the page")));
    return;
  }
  const std::string kind = msg->value("kind", "");
  if (kind == "dialog") {
    auto request = std::make_shared<json>(std::move(*msg));
    start_dialog([this, reply, request] { reply->answer(answer_ok(dialog(*request))); });
    return;
  }
  if (kind != "invoke" || !msg->contains("command") || !(*msg)["command"].is_string()) {
    reply->answer(answer_failed(err("malformed message from the page")));
    return;
  }
  if (!host_.commands || quitting_) {
    reply->answer(answer_failed(err(Code::shutting_down, "the launcher is shutting down")));
    return;
  }
  std::string command = (*msg)["command"].get<std::string>();
  json args = msg->contains("args") ? (*msg)["args"] : json::object();
  host_.commands->invoke(command, std::move(args), [this, reply](Result<json> r) {
    json envelope = answer_of(std::move(r));
    if (on_ui_thread())
      reply->answer(envelope);
    else
      post_to_ui([reply, envelope = std::move(envelope)] { reply->answer(envelope); });
  });
}

// A modal panel runs from a run-loop timer, not inside WebKit's delegate call nor a main-queue
// task: its modal loop then keeps draining the main queue. The timer fires in the default mode
// only, so a second dialog waits for the first to close.
void CocoaShell::start_dialog(std::function<void()> run) {
  dialogs_.push_back(std::move(run));
  send<void>(delegate_.get(), "performSelector:withObject:afterDelay:",
             sel_registerName("torvaneRunDialog:"), id{nil}, objc::CGFloat{0});
}

void CocoaShell::run_next_dialog() {
  if (dialogs_.empty()) return;
  std::function<void()> run = std::move(dialogs_.front());
  dialogs_.pop_front();
  try {
    objc::with_pool(run);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[launcher] dialog: %s\n", e.what());
  }
}

json CocoaShell::dialog(const json& req) {
  const std::string op = req.value("op", "");
  const std::string title = req.value("title", "");
  if (op == "confirm") {
    Owned alert(send<id>(cls("NSAlert"), "new"));
    const std::string message = req.value("message", "");
    // The title is the alert's bold line when there is one; the message then goes below it.
    send<void>(alert.get(), "setMessageText:", str(title.empty() ? message : title));
    if (!title.empty()) send<void>(alert.get(), "setInformativeText:", str(message));
    send<void>(alert.get(), "setAlertStyle:",
               req.value("style", "") == "warning" ? kAlertWarning : kAlertInformational);
    send<id>(alert.get(), "addButtonWithTitle:", str(req.value("okLabel", "Yes")));
    id cancel = send<id>(alert.get(), "addButtonWithTitle:", str(req.value("cancelLabel", "No")));
    // AppKit gives Escape only to a button titled "Cancel".
    send<void>(cancel, "setKeyEquivalent:", str("\x1b"));
    return send<NSInteger>(alert.get(), "runModal") == kAlertFirstButton;
  }
  if (op != "open" && op != "save") return nullptr;
  const bool save = op == "save";
  id panel =
      save ? send<id>(cls("NSSavePanel"), "savePanel") : send<id>(cls("NSOpenPanel"), "openPanel");
  if (!title.empty()) {
    send<void>(panel, "setTitle:", str(title));
    send<void>(panel, "setMessage:", str(title));
  }
  std::vector<id> types = extensions(req);
  if (!types.empty()) send<void>(panel, "setAllowedFileTypes:", array_of(types));
  if (save) {
    send<void>(panel, "setCanCreateDirectories:", BOOL{YES});
    const std::string name = req.value("defaultName", "");
    if (!name.empty()) send<void>(panel, "setNameFieldStringValue:", str(name));
  } else {
    const bool folder = req.value("directory", false);
    send<void>(panel, "setCanChooseFiles:", BOOL{!folder});
    send<void>(panel, "setCanChooseDirectories:", BOOL{folder});
    send<void>(panel, "setAllowsMultipleSelection:", BOOL{NO});
    // The panel opens in a folder: the one given, or the one holding the file given.
    std::filesystem::path start = req.value("defaultPath", "");
    std::error_code ec;
    if (!start.empty() && !std::filesystem::is_directory(start, ec)) start = start.parent_path();
    if (!start.empty()) send<void>(panel, "setDirectoryURL:", file_url(start.string()));
  }
  if (send<NSInteger>(panel, "runModal") != kModalOK) return nullptr;
  std::string chosen = text(send<id>(send<id>(panel, "URL"), "path"));
  return chosen.empty() ? json(nullptr) : json(chosen);
}

void CocoaShell::load_page() {
  const std::string address = std::string(kPageAddress) + config_.page;
  id url = send<id>(cls("NSURL"), "URLWithString:", str(address));
  send<id>(view_.get(), "loadRequest:", send<id>(cls("NSURLRequest"), "requestWithURL:", url));
}

// The page's web-content process ended (it crashed, or the system took its memory): the window
// would stay blank, so the page is loaded again.
void CocoaShell::page_process_ended() {
  page_loaded_ = false;
  if (quitting_) return;
  if (!reloads_.reload(CrashReloads::Clock::now())) {
    std::fprintf(stderr,
                 "[launcher] the page's web process ended again; the page is not reloaded\n");
    return;
  }
  std::fprintf(stderr, "[launcher] the page's web process ended; loading the page again\n");
  load_page();
}

// Once the application has finished launching: activating earlier can leave the menu bar dead
// until the user switches applications.
void CocoaShell::activate() {
  id app = send<id>(cls("NSApplication"), "sharedApplication");
  if (!objc::send_if<void>(app, "activate"))  // macOS 14 and later
    send<void>(app, "activateIgnoringOtherApps:", BOOL{YES});
}

// The exit handler runs on a thread of its own (it may wait for work that needs the main
// thread, which keeps turning while macOS waits), then macOS is told to go on: it ends the
// process itself. Never a cancel: that would stop the user's logout or shutdown.
NSUInteger CocoaShell::should_terminate() {
  if (exit_handled_) return kTerminateNow;
  if (!terminating_.exchange(true)) {
    quitting_ = true;
    std::thread([this] {
      if (host_.exit_handler) host_.exit_handler();
      exit_handled_ = true;
      post_to_ui([] {
        send<void>(send<id>(cls("NSApplication"), "sharedApplication"),
                   "replyToApplicationShouldTerminate:", BOOL{YES});
      });
    }).detach();
  }
  return kTerminateLater;
}

int CocoaShell::run() {
  objc::with_pool([&] {
    load_page();
    send<void>(window_.get(), "makeKeyAndOrderFront:", id{nil});
    focus_page();
  });
  if (!quitting_) send<void>(send<id>(cls("NSApplication"), "sharedApplication"), "run");
  signals_->leaving();
  return exit_code_.load();
}

void CocoaShell::emit(std::string_view name, const json& payload) {
  emit_numbered(name, payload, {});
}

void CocoaShell::emit_numbered(std::string_view name, const json& payload,
                               std::string_view number) {
  post_to_ui([this, script = event_script(name, payload, number)] {
    if (!page_loaded_ || quitting_) return;  // lost, as for a closed page
    send<void>(view_.get(), "evaluateJavaScript:completionHandler:", str(script), id{nil});
  });
}

void CocoaShell::post_to_ui(std::function<void()> fn) {
  dispatch_async_f(dispatch_get_main_queue(), new Posted{std::move(fn)}, run_posted);
}

void CocoaShell::run_on_ui_and_wait(std::function<void()> fn) {
  wait_on_ui(*this, fn);
}

bool CocoaShell::on_ui_thread() const {
  return std::this_thread::get_id() == ui_thread_;
}

// The Dock picture. Nothing gives the Dock the bundle's own icon again.
bool CocoaShell::set_app_icon(std::optional<std::string_view> png) {
  bool changed = false;
  objc::with_pool([&] {
    id app = send<id>(cls("NSApplication"), "sharedApplication");
    if (!png) {
      send<void>(app, "setApplicationIconImage:", id{nil});
      changed = true;
      return;
    }
    Owned image = picture_image(*png);
    if (!image) return;
    send<void>(app, "setApplicationIconImage:", image.get());
    changed = true;
  });
  return changed;
}

// The web view takes the keyboard (and with it the Gamepad API's focus) from the window.
void CocoaShell::focus_page() {
  if (window_ && view_) send<BOOL>(window_.get(), "makeFirstResponder:", view_.get());
}

void CocoaShell::title_changed() {
  if (!window_) return;
  const std::string title = text(send<id>(view_.get(), "title"));
  send<void>(window_.get(), "setTitle:", str(title.empty() ? config_.title : title));
}

// The Dock tile's badge: a running job's percent, or none.
void CocoaShell::set_badge(std::string_view badge) {
  objc::with_pool([&] {
    id tile = send<id>(send<id>(cls("NSApplication"), "sharedApplication"), "dockTile");
    send<void>(tile, "setBadgeLabel:", badge.empty() ? id{nil} : str(std::string(badge)));
  });
}

// The first time, macOS asks the player; later calls answer at once with the player's choice.
void CocoaShell::ask_to_notify() {
  objc::with_pool([&] {
    if (id centre = notification_center())
      send<void>(centre, "requestAuthorizationWithOptions:completionHandler:",
                 kAuthorizeAlert | kAuthorizeSound, reinterpret_cast<id>(&g_authorization_block));
  });
}

// The notification waits for the system's leave (asked again: once the player has chosen, the
// answer comes without a question), then goes out.
void CocoaShell::notify(const Notice& notice) {
  bool centre = false;
  objc::with_pool([&] { centre = notification_center() != nil; });
  if (!centre) {
    std::fputs("[launcher] notification not shown: notifications need the application bundle; "
               "the Dock icon bounces instead\n",
               stderr);
    learned_notice_state(NoticeState::unavailable);
    call_attention();
    return;
  }
  notices_.push_back(notice);
  ask_to_notify();
}

void CocoaShell::deliver_notices(bool allowed) {
  std::deque<Notice> ready;
  ready.swap(notices_);
  learned_notice_state(allowed ? NoticeState::allowed : NoticeState::refused);
  if (!allowed) {
    for (size_t i = 0; i < ready.size(); ++i)
      std::fputs("[launcher] notification not shown: macOS does not allow the launcher's "
                 "notifications; the Dock icon bounces instead\n",
                 stderr);
    if (!ready.empty()) call_attention();
    return;
  }
  objc::with_pool([&] {
    id centre = notification_center();
    if (!centre) return;
    for (const Notice& n : ready) {
      Owned content(send<id>(cls("UNMutableNotificationContent"), "new"));
      send<void>(content.get(), "setTitle:", str(n.title));
      send<void>(content.get(), "setBody:", str(n.body));
      send<void>(content.get(), "setSound:", send<id>(cls("UNNotificationSound"), "defaultSound"));
      const std::string identifier = n.view + "#" + std::to_string(++notice_count_);
      id request = send<id>(cls("UNNotificationRequest"), "requestWithIdentifier:content:trigger:",
                            str(identifier), content.get(), id{nil});
      send<void>(centre, "addNotificationRequest:withCompletionHandler:", request,
                 reinterpret_cast<id>(&g_added_block));
    }
  });
}

// The page learns what a job's end will do (its setting's line); when no notification can go
// out, the player is called back by the Dock: the icon bounces until the launcher is brought
// forward, beside the badge the page sets to the job's result.
void CocoaShell::learned_notice_state(NoticeState state) {
  const NoticeState before = notice_state_.exchange(state);
  if (state != before && page_loaded_) emit(events::notifications_state, json(notice_word(state)));
}

// A job ended with no way to notify: the Dock icon bounces until the player brings the launcher
// forward (AppKit does nothing while the launcher is the active application).
void CocoaShell::call_attention() {
  objc::with_pool([] {
    send<NSInteger>(send<id>(cls("NSApplication"), "sharedApplication"), "requestUserAttention:",
                    kAttentionCritical);
  });
}

void CocoaShell::page_finished() {
  page_loaded_ = true;
  if (notice_state_.load() != NoticeState::unknown)
    emit(events::notifications_state, json(notice_word(notice_state_.load())));
}

void CocoaShell::notice_activated(const std::string& identifier) {
  activate();
  if (window_) send<void>(window_.get(), "makeKeyAndOrderFront:", id{nil});
  emit(events::notification_activated, json(view_of(identifier)));
}

void CocoaShell::quit(int code) {
  exit_code_ = code;
  if (quitting_.exchange(true)) return;
  post_to_ui([this] { stop_loop(); });
}

// stop: takes effect once the loop has handled an event; a posted one of our own wakes it.
void CocoaShell::stop_loop() {
  id app = send<id>(cls("NSApplication"), "sharedApplication");
  send<void>(app, "stop:", id{nil});
  id wake = send<id>(cls("NSEvent"),
                     "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
                     "subtype:data1:data2:",
                     kEventApplicationDefined, objc::NSPoint{0, 0}, NSUInteger{0}, objc::CGFloat{0},
                     NSInteger{0}, id{nil}, short{0}, NSInteger{0}, NSInteger{0});
  send<void>(app, "postEvent:atStart:", wake, BOOL{YES});
}

Result<std::unique_ptr<WindowShell>> open_window(const WindowConfig& config, WindowHost host) {
  auto shell = CocoaShell::create(config, std::move(host));
  if (!shell) return shell.failure();
  return std::unique_ptr<WindowShell>(std::move(*shell));
}

}  // namespace tor::shell

#endif
