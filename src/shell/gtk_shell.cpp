/*
 * Shows a page in a WebKit view inside a GTK window and carries messages between that page and the
 * host. A message from the page arrives in on_message, runs a dialog or a host command, and is
 * answered through Impl::reply; events travel the other way as scripts that emit_numbered runs in
 * the view. GTK and WebKit are touched on the thread that called create, so work from other
 * threads comes in through post_to_ui. The order is create, then run, which blocks until quit ends
 * the loop, then destruction. Desktop notifications take a separate asynchronous path over the
 * session bus, with their state kept in Impl.
 */
#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <thread>

#include "common/json.hpp"
#include "shell/assets.hpp"
#include "shell/stop_signals.hpp"
#include "shell/window_bridge.hpp"

namespace tor::shell {

// The shell itself holds only the Impl pointer; the C callbacks get the Impl and come back to the
// public methods through its owner field.
class GtkShell : public WindowShell {
 public:
  static Result<std::unique_ptr<GtkShell>> create(const WindowConfig& config, WindowHost host);
  ~GtkShell() override;

  int run() override;
  void emit(std::string_view name, const json& payload) override;
  void emit_numbered(std::string_view name, const json& payload, std::string_view id) override;
  // True because serve_asset answers addresses under kFilesPath from the host's commands, so the
  // page can load such files through the "app" scheme.
  bool serves_files() const override { return true; }
  void post_to_ui(std::function<void()> fn) override;
  void run_on_ui_and_wait(std::function<void()> fn) override;
  bool on_ui_thread() const override;
  void quit(int code) override;
  bool set_app_icon(std::optional<std::string_view> png) override;
  void notify(const Notice& notice) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

namespace {

// Runs one task queued by post_to_ui. An exception is reported and stopped here because it must
// not unwind through GLib's C frames. The task is not deleted here: returning G_SOURCE_REMOVE
// drops the source, and GLib then calls delete_posted.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[launcher] ui task: %s\n", e.what());
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Pairs with the g_memdup2 in picture_pixbuf; GdkPixbuf calls it when the last reference to the
// picture goes.
void free_pixels(guchar* pixels, gpointer) { g_free(pixels); }

// The window manager picks the size it shows from the list; a 1024-pixel picture alone would
// make every icon property of the window four megabytes.
void set_window_icon(GtkWidget* window, GdkPixbuf* picture) {
  // Each size is a square, so a picture that is not square is stretched. Scaling gives null when
  // memory runs out, and that size is then left out of the list.
  GList* list = nullptr;
  for (int side : {256, 128, 64, 48, 32, 16}) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, side, side, GDK_INTERP_BILINEAR);
    if (scaled) list = g_list_append(list, scaled);
  }
  gtk_window_set_icon_list(GTK_WINDOW(window), list);
  // The window takes its own references to the icons, so the list and the references made by
  // scaling are released here. The caller still owns the picture it passed in.
  g_list_free_full(list, g_object_unref);
}

// Wraps a copy of the RGBA bytes, so the result may outlive the mark. Rows are packed without
// padding: a mark 256 pixels wide has a row stride of 1024 bytes. The rgba buffer must hold width
// * height * 4 bytes, since the pixbuf reads that far. The caller owns the result and must check
// it for null.
GdkPixbuf* picture_pixbuf(const formats::Picture& mark) {
  auto* pixels = static_cast<guchar*>(g_memdup2(mark.rgba.data(), mark.rgba.size()));
  return gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(mark.width),
                                  static_cast<int>(mark.height), static_cast<int>(mark.width * 4),
                                  free_pixels, nullptr);
}

// Answers a request for an "app" address. Paths under kFilesPath are offered to the host's
// commands first; when those have no such file, or there are no commands, the lookup falls through
// to the assets. A request that neither can satisfy is finished with a not-found error, so the
// page's load fails instead of hanging.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto* host = static_cast<WindowHost*>(data);
  if (path && std::string_view(path).starts_with(kFilesPath) && host->commands) {
    if (auto f = host->commands->file(path)) {
      // The size is read before the bytes are moved away on the next line.
      const gint64 size = static_cast<gint64>(f->bytes.size());
      // The string lives on the heap so that its data pointer stays valid for as long as WebKit
      // reads the stream. Moving a short std::string can change where its characters are, so the
      // pointer is taken only after this move.
      auto* owned = new std::string(std::move(f->bytes));
      GBytes* bytes = g_bytes_new_with_free_func(
          owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
          owned);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      // The stream holds its own reference; once it is done with the bytes, the free function
      // deletes the string.
      g_bytes_unref(bytes);
      webkit_uri_scheme_request_finish(request, stream, size, f->mime.c_str());
      g_object_unref(stream);
      return;
    }
  }
  const Asset* a = static_cast<WindowHost*>(data)->find_asset(path ? path : "/");
  if (!a) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The asset's bytes are not copied and no free function is given, so they must stay in place
  // until WebKit has finished reading the stream.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(a->bytes.data(), static_cast<gssize>(a->bytes.size()),
                                          nullptr);
  // Makes a null-terminated copy of the type for the C call below.
  std::string type(a->mime);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(a->bytes.size()),
                                   type.c_str());
  g_object_unref(stream);
}

}  // namespace

// State shared by the shell and the C callbacks, which receive its address as their data pointer.
// It must therefore stay at one heap address from create until the shell is destroyed; moving the
// unique_ptr that holds it is fine, moving the struct is not.
struct GtkShell::Impl {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowConfig config;
  WindowHost host;
  std::thread::id ui_thread;
  // These three are atomic because quit may be called from another thread while the UI thread
  // reads them.
  std::atomic<int> exit_code{0};
  std::atomic<bool> quitting{false};
  // Set when a load finishes and cleared when the web process ends; emit_numbered drops events
  // while it is false.
  std::atomic<bool> page_loaded{false};
  // Null until create has built the shell, which happens before the main loop can deliver a
  // callback that uses it.
  GtkShell* owner = nullptr;
  CrashReloads reloads;
  std::unique_ptr<StopSignals> signals;

  std::string page_uri() const { return std::string(kPageAddress) + config.page; }

  // Answers are built as script values in one context kept for the window's life (the reply
  // is serialised into the page's own context; a context per answer would cost a whole VM).
  JSCContext* js = nullptr;

  // Answers one message from the page and gives up the reference that on_message took. It must run
  // exactly once for each message, on the UI thread: a second call would release a reference it
  // does not hold, and a missed one would leave the page waiting.
  void reply(WebKitScriptMessageReply* r, const json& envelope) {
    if (!js) js = jsc_context_new();
    std::string text = script_literal(envelope);
    JSCValue* v = jsc_value_new_from_json(js, text.c_str());
    webkit_script_message_reply_return_value(r, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(r);
  }

  json dialog(const json& req);

  // The desktop's notification service (org.freedesktop.Notifications on the session bus),
  // reached without ever waiting on the UI thread: the bus is opened on the first notification
  // and every call is asynchronous. `cancel` stops the replies from reaching a shell that is gone.
  GDBusConnection* bus = nullptr;
  // True between g_bus_get and bus_opened, so that several early notifications share one attempt
  // to open the bus.
  bool opening_bus = false;
  guint subscription = 0;
  GCancellable* cancel = g_cancellable_new();
  std::deque<Notice> waiting;                  // until the bus is open
  std::map<guint32, std::string> shown_views;  // notification id -> the view it opens
  void send_notice(const Notice& n);
  void bus_opened(GDBusConnection* connection, GError* error);
  void notification_signal(const char* signal, GVariant* parameters);
};

namespace {

// Entry point for messages the page posts to the "launcher" handler. The message is turned into
// text, parsed by the host and sorted by its "kind". Each return answers the page at once or hands
// the reply to a callback that will; returning TRUE tells WebKit that the reply is taken care of.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // The answer may come long after this handler has returned, so the reply is kept alive here
  // until Impl::reply releases it.
  webkit_script_message_reply_ref(reply);
  char* raw = jsc_value_to_string(value);
  std::optional<json> msg = impl->host.parse(raw ? raw : "");
  g_free(raw);
  if (!msg || !msg->is_object() || !msg->contains("kind")) {
    impl->reply(reply, answer_failed(err("malformed message from the page")));
    return TRUE;
  }
  std::string kind = msg->value("kind", "");
  if (kind == "dialog") {
    // Run the dialog from the main loop, not inside the signal emission.
    auto request = std::make_shared<json>(std::move(*msg));
    // The request is shared rather than copied each time the std::function is copied. The page
    // gets its answer only when the user has closed the dialog.
    impl->owner->post_to_ui([impl, reply, request] {
      impl->reply(reply, answer_ok(impl->dialog(*request)));
    });
    return TRUE;
  }
  if (kind != "invoke" || !msg->contains("command") || !(*msg)["command"].is_string()) {
    impl->reply(reply, answer_failed(err("malformed message from the page")));
    return TRUE;
  }
  std::string command = (*msg)["command"].get<std::string>();
  // A command sent without "args" gets an empty object, so it can look up its arguments in the
  // same way.
  json args = msg->contains("args") ? (*msg)["args"] : json::object();
  // Once quit has been called no new command is started, but the page still gets an answer with a
  // code it can recognise.
  if (!impl->host.commands || impl->quitting) {
    impl->reply(reply, answer_failed(err(Code::shutting_down, "the launcher is shutting down")));
    return TRUE;
  }
  // The result may arrive on whichever thread finished the command. The envelope is built there,
  // and only the delivery moves to the UI thread; if the callback is already on that thread, the
  // answer goes out at once without a trip through the queue.
  impl->host.commands->invoke(command, std::move(args), [impl, reply](Result<json> r) {
    json envelope = answer_of(std::move(r));
    auto deliver = [impl, reply, envelope = std::move(envelope)] { impl->reply(reply, envelope); };
    if (impl->owner->on_ui_thread())
      deliver();
    else
      impl->owner->post_to_ui(deliver);
  });
  return TRUE;
}

// The notification service answered a Notify call: its id names the notification in the
// ActionInvoked signal that comes when the player activates it.
struct NotifyCall {
  GtkShell::Impl* impl;
  std::string view;
};

void notified(GObject* source, GAsyncResult* result, gpointer data) {
  // Taken into a unique_ptr first, so the failure path below frees it too.
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // Cancellation means the shell is being destroyed, which is no failure to report. This path
    // leaves call->impl alone, as the Impl may already be gone.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      std::fprintf(stderr, "[launcher] notification not shown: %s\n", error->message);
    g_error_free(error);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // From here on the desktop's id leads back to the view, until the notification is closed or
  // activated.
  call->impl->shown_views[id] = call->view;
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  // The cancelled case returns before data is used, because the Impl it points to may no longer
  // exist.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  // Hands over the reference to the connection, which the shell's destructor releases. The error
  // stays with this function and is freed after bus_opened has printed it.
  static_cast<GtkShell::Impl*>(data)->bus_opened(bus, error);
  if (error) g_error_free(error);
}

void on_notification_signal(GDBusConnection*, const char*, const char*, const char*,
                            const char* signal, GVariant* parameters, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->notification_signal(signal, parameters);
}

// The page's title, with a job's progress in it, is the window's title.
void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(impl->window),
                       title && *title ? title : impl->config.title.c_str());
}

// Returning TRUE keeps GTK from destroying the window itself. The window and its view stay valid
// until ~GtkShell, so tasks still in the queue do not meet a dead widget.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->owner->quit(0);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
  if (ev != WEBKIT_LOAD_FINISHED) return;
  static_cast<GtkShell::Impl*>(data)->page_loaded = true;
#ifdef TOR_TEST_STANDINS
  // Test builds: a script the window test runs in the page once it has loaded (what a page cannot
  // be made to do from outside, such as leaving for another address).
  static bool ran = false;
  const char* script = g_getenv("TOR_TEST_PAGE_SCRIPT");
  if (script && !ran) {
    // A reload after a crash finishes a load again; the flag keeps the script from running a
    // second time.
    ran = true;
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
#else
  (void)view;
#endif
}

// Navigation (a dropped file, a link, a script) and new windows go nowhere but the page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Other decisions, such as those about a response, get WebKit's default handling. This test must
  // come before the cast below, since a response decision is a different type.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // Only navigation within the page is let through. A request for a new window is refused even
  // when its address is one that stays_on_page accepts.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && stays_on_page(uri))
    return FALSE;
  std::fprintf(stderr, "[launcher] the window stays on its page (refused: %s)\n",
               uri ? uri : "(no address)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page's web-content process ended (it crashed, or the system took its memory): the window
// would stay blank, so the page is loaded again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // Cleared before anything else, so events are dropped rather than run in a view with no page
  // until the next load finishes.
  impl->page_loaded = false;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                        : "was ended";
  if (impl->quitting) return;
  // CrashReloads is given the time of this crash and decides whether another reload is allowed; a
  // refusal stops a page that keeps crashing from being loaded over and over.
  if (!impl->reloads.reload(CrashReloads::Clock::now())) {
    std::fprintf(stderr, "[launcher] the page's web process %s again; the page is not reloaded\n",
                 why);
    return;
  }
  std::fprintf(stderr, "[launcher] the page's web process %s; loading the page again\n", why);
  webkit_web_view_load_uri(view, impl->page_uri().c_str());
}

// Extensions are expected without a dot: {"name": "Images", "extensions": ["png", "jpg"]} gives
// one filter with the patterns *.png and *.jpg. Entries of the wrong type are skipped. The chooser
// takes ownership of each filter.
void add_filters(GtkFileChooser* chooser, const json& req) {
  if (!req.contains("filters") || !req["filters"].is_array()) return;
  for (const auto& f : req["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", "").c_str());
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& ext : f["extensions"])
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

// Shows one modal dialog and returns its answer as JSON: a boolean for "confirm", a path or null
// for "open" and "save", and null for an unknown op. gtk_dialog_run spins a nested main loop, so
// posted tasks and other callbacks can run before this returns.
json GtkShell::Impl::dialog(const json& req) {
  std::string op = req.value("op", "");
  std::string title = req.value("title", "");
  GtkWindow* parent = GTK_WINDOW(window);
  if (op == "confirm") {
    bool warning = req.value("style", "") == "warning";
    std::string message = req.value("message", "");
    // The message goes in through "%s", so a percent sign in it, as in "50% done", is shown as
    // text and not read as a format.
    GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL,
                                          warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    std::string ok = req.value("okLabel", "Yes");
    std::string cancel = req.value("cancelLabel", "No");
    gtk_dialog_add_button(GTK_DIALOG(d), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), ok.c_str(), GTK_RESPONSE_ACCEPT);
    gint r = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    // Escape or closing the dialog gives a different response from both buttons, so it counts as a
    // no.
    return r == GTK_RESPONSE_ACCEPT;
  }
  if (op == "open" || op == "save") {
    bool save = op == "save";
    bool folder = req.value("directory", false);
    // Saving wins over "directory": a request with op "save" opens a save dialog even if it also
    // asks for a folder.
    GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel",
                                               GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                               GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    add_filters(chooser, req);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      std::string name = req.value("defaultName", "");
      if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
    } else {
      std::string start = req.value("defaultPath", "");
      if (!start.empty()) {
        // A folder is opened as the starting place; any other path is handed over as a file, so
        // the chooser can go to its folder and select it.
        if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
          gtk_file_chooser_set_current_folder(chooser, start.c_str());
        else
          gtk_file_chooser_set_filename(chooser, start.c_str());
      }
    }
    // Stays null when the user cancels or the choice has no local file name.
    json result = nullptr;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      char* file = gtk_file_chooser_get_filename(chooser);
      if (file) result = std::string(file);
      g_free(file);
    }
    gtk_widget_destroy(d);
    return result;
  }
  return nullptr;
}

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";

// Ends the attempt begun in notify. On failure the waiting notices are reported and dropped, and
// since opening_bus is false again, the next notification makes a fresh attempt.
void GtkShell::Impl::bus_opened(GDBusConnection* connection, GError* error) {
  opening_bus = false;
  if (!connection) {
    // One line for each notification that could not go out.
    for (size_t i = 0; i < waiting.size(); ++i)
      std::fprintf(stderr, "[launcher] notification not shown: no session bus (%s)\n",
                   error ? error->message : "unknown error");
    waiting.clear();
    return;
  }
  bus = connection;
  // Subscribed before any notice is sent, so a quick click on the first one is not missed. No
  // signal name is given, so notification_signal receives every signal of this interface and picks
  // out the two it needs.
  subscription = g_dbus_connection_signal_subscribe(
      bus, kNotifyName, kNotifyName, nullptr, kNotifyPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_notification_signal, this, nullptr);
  std::deque<Notice> ready;
  ready.swap(waiting);
  for (const Notice& n : ready) send_notice(n);
}

// Needs an open bus. Building the arguments uses up both builders, and the call takes over the
// floating args value, so nothing is freed here. The service has 60 seconds to reply, after which
// notified reports a timeout.
void GtkShell::Impl::send_notice(const Notice& n) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The default action is the notification's body being clicked; its label is seldom shown.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", config.app_name.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* args = g_variant_new("(susssasa{sv}i)", config.app_name.c_str(), guint32{0}, "",
                                 n.title.c_str(), n.body.c_str(), &actions, &hints, gint32{-1});
  // A service that is started on demand may take a while; the call never blocks the window.
  g_dbus_connection_call(bus, kNotifyName, kNotifyPath, kNotifyName, "Notify", args,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 60000, cancel, notified,
                         new NotifyCall{this, n.view});
}

// Each remembered id is used once: closing or activating the notification removes it from
// shown_views. The signals also cover notifications of other programs, so unknown ids are
// expected. The parameter types are checked first because g_variant_get requires a matching
// format.
void GtkShell::Impl::notification_signal(const char* signal, GVariant* parameters) {
  const std::string_view name = signal ? signal : "";
  guint32 id = 0;
  if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    shown_views.erase(id);
    return;
  }
  if (name != "ActionInvoked" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  auto it = shown_views.find(id);
  if (it == shown_views.end()) return;  // another program's notification
  // Copied because erasing the entry destroys the string it refers to.
  const std::string view = it->second;
  shown_views.erase(it);
  gtk_window_present_with_time(GTK_WINDOW(window), GDK_CURRENT_TIME);
  owner->emit(events::notification_activated, json(view));
}

// Must be called on the thread that will later call run, as that thread is recorded as the UI
// thread. It builds the web view, then the window around it, and connects the callbacks to the
// Impl; nothing is loaded or shown until run.
Result<std::unique_ptr<GtkShell>> GtkShell::create(const WindowConfig& config, WindowHost host) {
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open a display for the window");
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  impl->host = std::move(host);
  impl->ui_thread = std::this_thread::get_id();

  WebKitWebContext* context = webkit_web_context_get_default();
  // The handler keeps a pointer to host inside the Impl, which is why the host is moved into place
  // first.
  webkit_web_context_register_uri_scheme(context, "app", serve_asset, &impl->host, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive without a listener. The
  // detail after "::" must match the name registered below.
  g_signal_connect(manager, "script-message-with-reply-received::launcher",
                   G_CALLBACK(on_message), impl.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, "launcher",
                                                                              nullptr))
    return err("cannot register the page's message handler");

  impl->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
  // The view holds its own reference to the manager.
  g_object_unref(manager);
  // Scales channels from 0..255 to 0..1, so 51 becomes 0.2. The alpha is fixed at 1, which makes
  // the background opaque.
  const GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0,
                          config.background.b / 255.0, 1.0};
  webkit_web_view_set_background_color(impl->view, &background);
  g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), impl.get());
  g_signal_connect(impl->view, "notify::title", G_CALLBACK(on_title_changed), impl.get());
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), impl.get());
  g_signal_connect(impl->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   impl.get());

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(impl->window, config.label.c_str());
  gtk_window_set_title(GTK_WINDOW(impl->window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(impl->window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(on_delete), impl.get());
  if (GdkPixbuf* mark = picture_pixbuf(impl->host.mark)) {
    set_window_icon(impl->window, mark);
    g_object_unref(mark);
  }

  auto shell = std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
  // Set only now because the shell's address does not exist earlier; the stop callback below needs
  // the finished shell as well.
  shell->impl_->owner = shell.get();
  // Asked to stop from outside: leave like a closed window (a second signal ends it at once).
  shell->impl_->signals = std::make_unique<StopSignals>([owner = shell.get()] { owner->quit(0); });
  return shell;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Cancels first, so pending bus calls end as cancelled and their callbacks leave the Impl alone.
// The window goes last and takes the view with it; the Impl is still alive at that point, so
// signals raised during the teardown find valid data.
GtkShell::~GtkShell() {
  g_cancellable_cancel(impl_->cancel);
  if (impl_->bus) {
    g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->subscription);
    g_object_unref(impl_->bus);
  }
  g_object_unref(impl_->cancel);
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

int GtkShell::run() {
  webkit_web_view_load_uri(impl_->view, impl_->page_uri().c_str());
  gtk_widget_show_all(impl_->window);
  // A quit that came before run skips the loop altogether. One that comes just after this check
  // still works, because its posted task runs inside the loop and ends it.
  if (!impl_->quitting) gtk_main();
  impl_->signals->leaving();
  return impl_->exit_code.load();
}

void GtkShell::emit(std::string_view name, const json& payload) {
  emit_numbered(name, payload, {});
}

// The script is built on the caller's thread, since name, payload and id are only borrowed and may
// be gone when the task runs. Whether the page can receive it is checked later, on the UI thread.
void GtkShell::emit_numbered(std::string_view name, const json& payload, std::string_view id) {
  post_to_ui([this, script = event_script(name, payload, id)] {
    if (!impl_->page_loaded || impl_->quitting) return;  // lost, as for a closed page
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

// May be called from any thread. Default priority puts the task ahead of GTK's redraws, which run
// at a lower one, and tasks of equal priority keep the order in which they were posted.
void GtkShell::post_to_ui(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                  delete_posted);
}

void GtkShell::run_on_ui_and_wait(std::function<void()> fn) { wait_on_ui(*this, fn); }

// Without a PNG the window goes back to the host's mark. It touches the window directly, so it
// belongs on the UI thread. False means the picture could not be made or decoded, and the current
// icon stays.
bool GtkShell::set_app_icon(std::optional<std::string_view> png) {
  if (!png) {
    GdkPixbuf* mark = picture_pixbuf(impl_->host.mark);
    if (!mark) return false;
    set_window_icon(impl_->window, mark);
    g_object_unref(mark);
    return true;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool wrote = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
  // Closed in every case: a loader left open warns when it is freed.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  // This picture is borrowed from the loader, so it is used before the loader is released and is
  // not released itself.
  GdkPixbuf* picture = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (picture) set_window_icon(impl_->window, picture);
  g_object_unref(loader);
  return picture != nullptr;
}

// For the UI thread only, as the queue and flags have no lock. Three notices sent before the bus
// is open lead to one g_bus_get and three entries in waiting, which bus_opened then sends in
// order.
void GtkShell::notify(const Notice& notice) {
  if (impl_->bus) {
    impl_->send_notice(notice);
    return;
  }
  impl_->waiting.push_back(notice);
  if (impl_->opening_bus) return;
  impl_->opening_bus = true;
  g_bus_get(G_BUS_TYPE_SESSION, impl_->cancel, bus_ready, impl_.get());
}

bool GtkShell::on_ui_thread() const { return std::this_thread::get_id() == impl_->ui_thread; }

// May be called from any thread and more than once. Each call stores its code, so the last one
// before run returns wins, but only the first posts the task that ends the loop.
void GtkShell::quit(int code) {
  impl_->exit_code = code;
  if (impl_->quitting.exchange(true)) return;
  post_to_ui([] {
    // gtk_main_quit needs a running loop, so the level is checked in case the task runs without
    // one.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

}  // namespace tor::shell

// Exported with C linkage so it can be looked up by its plain name. The host is moved from even
// when creation fails, so the caller must not use it again. On success the caller owns the
// returned shell; on failure the result is null and *error holds the reason.
extern "C" __attribute__((visibility("default"))) tor::shell::WindowShell* tor_window_create(
    const tor::shell::WindowConfig* config, tor::shell::WindowHost* host, std::string* error) {
  auto shell = tor::shell::GtkShell::create(*config, std::move(*host));
  if (!shell) {
    *error = shell.error();
    return nullptr;
  }
  return shell->release();
}
