// What a screen reader hears of the real program: an AT-SPI client on the
// test's own accessibility bus that logs, one JSON object a line, every
// change the program's pages report in a live region (a child added to an
// object with the "container-live" attribute, text inserted into one, or an
// announcement), as an assistive technology such as Orca reads them.
//
// WebKitGTK builds a page's accessibility tree only once a client asks for
// it, so the scenario asks for a walk of every window (as a screen reader
// walks what it is about to read) before the changes it waits for; it also
// asks for the roles of the objects of a given name. Requests come as files:
//
//   quorin_atspi_listener <events log> <request file> <response file>
//
// The request file holds {"seq": n, "walk": true} or {"seq": n, "find":
// name}; once done, the response file holds {"seq": n, ...}. Both are
// replaced whole (written aside, then renamed). Runs until it is stopped.
#include <atspi/atspi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string events_path;
std::string request_path;
std::string response_path;
long long last_request = 0;

// Takes ownership of a GLib string.
std::string take(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

std::string role_of(AtspiAccessible* object) {
  return take(atspi_accessible_get_role_name(object, nullptr));
}

std::string name_of(AtspiAccessible* object) {
  return take(atspi_accessible_get_name(object, nullptr));
}

std::string text_of(AtspiAccessible* object) {
  AtspiText* text = atspi_accessible_get_text_iface(object);
  if (text == nullptr) return name_of(object);
  std::string out = take(atspi_text_get_text(text, 0, -1, nullptr));
  g_object_unref(text);
  return out;
}

// The object's live-region attributes ("container-live", "live", "atomic",
// "relevant"), empty when it is in no live region.
nlohmann::json live_attributes(AtspiAccessible* object) {
  nlohmann::json found = nlohmann::json::object();
  GHashTable* attributes = atspi_accessible_get_attributes(object, nullptr);
  if (attributes == nullptr) return found;
  for (const char* key : {"container-live", "live", "atomic", "relevant", "container-live-role"}) {
    if (const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key))) found[key] = value;
  }
  g_hash_table_unref(attributes);
  return found;
}

void log_line(const nlohmann::json& line) {
  std::ofstream(events_path, std::ios::app) << line.dump() << '\n';
}

void on_event(AtspiEvent* event, void*) {
  const std::string type = event->type != nullptr ? event->type : "";
  nlohmann::json live = live_attributes(event->source);
  const bool announcement = type.starts_with("object:announcement");
  if (live.empty() && !announcement) return;
  nlohmann::json line{{"event", type}, {"source", role_of(event->source)}, {"live", live}};
  if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) {
    auto* child = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data));
    if (child != nullptr) {
      line["child"] = role_of(child);
      line["text"] = text_of(child);
    }
  } else if (G_VALUE_HOLDS_STRING(&event->any_data)) {
    line["text"] = g_value_get_string(&event->any_data) != nullptr ? g_value_get_string(&event->any_data) : "";
  }
  log_line(line);
}

// Asks every object under `object` for its children, as a screen reader
// reading a window does; answers how many objects there were.
std::size_t walk(AtspiAccessible* object, std::size_t budget) {
  std::size_t seen = 1;
  const gint count = atspi_accessible_get_child_count(object, nullptr);
  for (gint i = 0; i < count && seen < budget; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
    if (child == nullptr) continue;
    seen += walk(child, budget - seen);
    g_object_unref(child);
  }
  return seen;
}

void find(AtspiAccessible* object, const std::string& name, nlohmann::json& found, std::size_t& budget) {
  if (budget == 0) return;
  --budget;
  if (name_of(object) == name) {
    AtspiAccessible* parent = atspi_accessible_get_parent(object, nullptr);
    found.push_back({{"role", role_of(object)}, {"parent", parent != nullptr ? role_of(parent) : ""}});
    if (parent != nullptr) g_object_unref(parent);
  }
  const gint count = atspi_accessible_get_child_count(object, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
    if (child == nullptr) continue;
    find(child, name, found, budget);
    g_object_unref(child);
  }
}

void respond(const nlohmann::json& response) {
  const std::string aside = response_path + ".partial";
  std::ofstream(aside) << response.dump();
  std::filesystem::rename(aside, response_path);
}

gboolean poll_requests(void*) {
  std::ifstream in(request_path);
  if (!in) return G_SOURCE_CONTINUE;
  const auto request = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  if (!request.is_object() || !request.contains("seq") || request["seq"].get<long long>() <= last_request) {
    return G_SOURCE_CONTINUE;
  }
  last_request = request["seq"].get<long long>();
  AtspiAccessible* desktop = atspi_get_desktop(0);
  nlohmann::json response{{"seq", last_request}};
  if (request.contains("walk")) {
    response["objects"] = walk(desktop, 20000);
  } else if (request.contains("find")) {
    nlohmann::json found = nlohmann::json::array();
    std::size_t budget = 20000;
    find(desktop, request["find"].get<std::string>(), found, budget);
    response["found"] = found;
  }
  g_object_unref(desktop);
  respond(response);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <events log> <request file> <response file>\n", argv[0]);
    return 2;
  }
  events_path = argv[1];
  request_path = argv[2];
  response_path = argv[3];
  if (atspi_init() < 0) {
    std::fprintf(stderr, "no accessibility bus\n");
    return 1;
  }
  AtspiEventListener* listener = atspi_event_listener_new(on_event, nullptr, nullptr);
  for (const char* type : {"object:children-changed:add", "object:text-changed:insert", "object:announcement"}) {
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, type, &error)) {
      std::fprintf(stderr, "cannot listen for %s: %s\n", type, error != nullptr ? error->message : "");
      g_clear_error(&error);
    }
  }
  std::printf("listening\n");
  std::fflush(stdout);
  g_timeout_add(50, poll_requests, nullptr);
  atspi_event_main();
  return 0;
}
