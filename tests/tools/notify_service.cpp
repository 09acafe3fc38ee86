// A desktop notification service for the window test: owns org.freedesktop.Notifications on the
// session bus, answers Notify with a new id and appends one line per notification to a file:
//   <id> TAB <application> TAB <summary> TAB <body> TAB <actions, comma-separated>
// With --activate it then sends ActionInvoked(id, "default"), as a desktop does when the player
// clicks a notification. Writes "ready" to the file named by --ready once the name is its own.
//
//   torvane_notify_service <notices file> [--ready <file>] [--activate]
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace {

// Stands on the session bus and reacts to it through GLib callbacks, which all run from the main
// loop. Asking for the bus name sets off on_bus, which exports the object, and then on_name, which
// reports readiness, so a waiting test finds the object already there. A Notify call then becomes
// a line in the notices file, a reply and, if asked for, a delayed signal. One Service held in
// main is passed to the callbacks as their data pointer, and no lock guards it.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// GDBus checks incoming calls against this XML before on_call runs, so the signatures here must
// agree with the format strings used there.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

struct Service {
  std::string notices;
  std::string ready;
  bool activate = false;
  guint32 last_id = 0;
};

// Runs once from the timer and owns its data: it drops the connection reference and the pair made
// in on_call. Returning G_SOURCE_REMOVE matters, since a second run would use freed memory.
gboolean invoke_default(gpointer data) {
  auto* call = static_cast<std::pair<GDBusConnection*, guint32>*>(data);
  // The null destination broadcasts the signal to every listener on the bus.
  g_dbus_connection_emit_signal(call->first, nullptr, kPath, kName, "ActionInvoked",
                                g_variant_new("(us)", call->second, "default"), nullptr);
  g_object_unref(call->first);
  delete call;
  return G_SOURCE_REMOVE;
}

void on_call(GDBusConnection* bus, const char*, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* s = static_cast<Service*>(data);
  const std::string name = method;
  if (name == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // With & the strings are borrowed from params and must not be freed, while the actions
    // iterator and the hints reference are ours to release.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    std::string listed;
    const char* action = nullptr;
    // Actions arrive as a flat list of key and label in turn, so one action "default" labelled
    // "Open" is listed as default,Open.
    while (g_variant_iter_next(actions, "&s", &action))
      listed += (listed.empty() ? "" : ",") + std::string(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    // Ids start at 1, and replaces is not consulted, so a replacing notification gets a new id
    // too.
    const guint32 id = ++s->last_id;
    // The temporary stream closes at the end of this statement, so the line is written before the
    // caller gets its answer.
    std::ofstream(s->notices, std::ios::app)
        << id << '\t' << app << '\t' << summary << '\t' << body << '\t' << listed << '\n';
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    // The click comes after the answer, as from a person reading the notification.
    if (s->activate)
      g_timeout_add(200, invoke_default,
                    new std::pair<GDBusConnection*, guint32>(G_DBUS_CONNECTION(g_object_ref(bus)), id));
    return;
  }
  if (name == "GetCapabilities") {
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    return;
  }
  if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "torvane-test", "torvane", "1", "1.2"));
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);  // CloseNotification
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

void on_bus(GDBusConnection* bus, const char*, gpointer data) {
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, &error);
  if (!info || !g_dbus_connection_register_object(bus, kPath, info->interfaces[0], &kVTable, data,
                                                  nullptr, &error)) {
    std::fprintf(stderr, "notify service: %s\n", error ? error->message : "cannot register");
    std::exit(1);
  }
  // The registration keeps its own reference to the interface description, so the parsed node can
  // go.
  g_dbus_node_info_unref(info);
}

void on_name(GDBusConnection*, const char*, gpointer data) {
  auto* s = static_cast<Service*>(data);
  if (!s->ready.empty()) std::ofstream(s->ready) << "ready\n";
}

// Also called when the bus cannot be reached or another program already holds the name.
void on_lost(GDBusConnection*, const char* name, gpointer) {
  std::fprintf(stderr, "notify service: the name %s is not ours\n", name);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: torvane_notify_service <notices file> [--ready <file>] [--activate]\n");
    return 2;
  }
  Service s;
  s.notices = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--activate")
      s.activate = true;
    else if (a == "--ready" && i + 1 < argc)
      s.ready = argv[++i];
  }
  // Only starts the request; the callbacks come once the loop below runs. The loop is never quit,
  // so s outlives every use of its address.
  g_bus_own_name(G_BUS_TYPE_SESSION, kName, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_lost,
                 &s, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
