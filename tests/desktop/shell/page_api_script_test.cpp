// The injected page API, run in JavaScriptCore with a scripted fetch standing
// in for the ipc scheme, so its promises, encodings and listener bookkeeping
// are checked without a window.
#include "desktop/shell/page_api_script.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

namespace quorin::desktop::shell {
namespace page_api_script_test {
namespace {

using nlohmann::json;

// The page's side: window, a fetch that records its calls and answers with
// the queued responses, and a helper that settles an invoke into `out`.
constexpr std::string_view kHarness = R"JS(
var window = globalThis;
var calls = [];
var responses = [];
function answer(status, type, text) {
  return {
    ok: status >= 200 && status < 300,
    status: status,
    headers: { get: (name) => (name.toLowerCase() === "content-type" ? type : null) },
    json: async () => JSON.parse(text),
    arrayBuffer: async () => new Uint8Array(Array.from(text, (c) => c.charCodeAt(0))).buffer,
  };
}
window.fetch = function (url, init) {
  calls.push({ url: url, method: init.method, body: init.body });
  const next = responses.shift();
  return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
};
var out = {};
function settle(promise) {
  out = {};
  promise.then(
    (value) => { out.resolved = value instanceof ArrayBuffer ? { bytes: Array.from(new Uint8Array(value)) } : value; },
    (error) => { out.rejected = error; });
}
)JS";

// Each test gets a JavaScript context of its own, so calls, queued responses, listeners and
// globals set by one test are not there in the next. The tests drive the page API from C++ by
// evaluating snippets with run() and reading globals back as JSON.
class PageApiScriptTest : public ::testing::Test {
 protected:
  // The harness has to run first: it defines the window and the fetch that the API script finds
  // when it loads. InvokeKeepsItsOwnFetchAndTheApiCannotBeReplaced swaps window.fetch afterwards
  // and still expects the queued response.
  void SetUp() override {
    context_ = jsc_context_new();
    run(kHarness);
    run(page_api_script());
  }
  void TearDown() override { g_object_unref(context_); }

  // Evaluates `script`; its microtasks have run when this returns.
  json run(std::string_view script) {
    // The length is passed explicitly, so a string_view that is not null-terminated works too.
    JSCValue* value = jsc_context_evaluate(context_, script.data(), static_cast<gssize>(script.size()));
    JSCException* exception = jsc_context_get_exception(context_);
    // An exception stays on the context until it is cleared; left there, the next run() would
    // report it again. The context owns it, so its message is read before the clearing.
    if (exception != nullptr) {
      ADD_FAILURE() << "script threw: " << jsc_exception_get_message(exception) << "\n" << script.substr(0, 200);
      jsc_context_clear_exception(context_);
      g_object_unref(value);
      return nullptr;
    }
    // A script ending in undefined and one ending in null both come back as a JSON null, so tests
    // that need to tell them apart must return something else.
    json result = nullptr;
    if (!jsc_value_is_undefined(value)) {
      char* text = jsc_value_to_json(value, 0);
      // A value without a JSON form, such as a function, gives no text and leaves the result null.
      if (text != nullptr) result = json::parse(text);
      g_free(text);
    }
    g_object_unref(value);
    return result;
  }

  // Owned by the fixture: created in SetUp and released in TearDown.
  JSCContext* context_ = nullptr;
};

TEST_F(PageApiScriptTest, InvokePostsTheCommandAndSettlesWithTheAnswer) {
  struct Case {
    const char* call;      // the invoke expression
    const char* response;  // what the ipc scheme answers
    // Compared as a whole array, so an extra request fails the case as well as a wrong one; an
    // empty array means that nothing was sent.
    json calls;            // what fetch received
    json out;              // how the promise settled; "rejected": null means with any text
  };
  // The command name must stay one path segment: "a b/c?d" is expected as a%20b%2Fc%3Fd. Missing
  // and null arguments both send the body {}. The C++ strings are raw, so JavaScript decodes
  // \x00\x01\xff, and answer() turns the three characters into the bytes 0, 1 and 255.
  const Case kCases[] = {
      {R"(invoke("editor_save", {payload: {a: 1}}))",
       R"(answer(200, "application/json", '{"ok":true}'))",
       {{{"url", "ipc://localhost/editor_save"}, {"method", "POST"}, {"body", R"({"payload":{"a":1}})"}}},
       {{"resolved", {{"ok", true}}}}},
      {R"(invoke("bootstrap_editor"))",
       R"(answer(200, "application/json", "null"))",
       {{{"url", "ipc://localhost/bootstrap_editor"}, {"method", "POST"}, {"body", "{}"}}},
       {{"resolved", nullptr}}},
      {R"(invoke("a b/c?d", null))",
       R"(answer(200, "application/json", "1"))",
       {{{"url", "ipc://localhost/a%20b%2Fc%3Fd"}, {"method", "POST"}, {"body", "{}"}}},
       {{"resolved", 1}}},
      {R"(invoke("media_take_file", {token: 3}))",
       R"(answer(200, "application/octet-stream", "\x00\x01\xff"))",
       {{{"url", "ipc://localhost/media_take_file"}, {"method", "POST"}, {"body", R"({"token":3})"}}},
       {{"resolved", {{"bytes", {0, 1, 255}}}}}},
      {R"(invoke("settings_get_state"))",
       R"(answer(400, "application/json", '"Unauthorized window."'))",
       {{{"url", "ipc://localhost/settings_get_state"}, {"method", "POST"}, {"body", "{}"}}},
       {{"rejected", "Unauthorized window."}}},
      // A failed request (page gone, scheme refused) rejects with a text too.
      {R"(invoke("editor_ready"))",
       R"(new TypeError("Load failed"))",
       {{{"url", "ipc://localhost/editor_ready"}, {"method", "POST"}, {"body", "{}"}}},
       {{"rejected", "Load failed"}}},
      {R"(invoke("x"))",
       R"(answer(200, "application/json", "{broken"))",
       {{{"url", "ipc://localhost/x"}, {"method", "POST"}, {"body", "{}"}}},
       {{"rejected", nullptr}}},
      // Arguments that cannot be sent reject before anything is sent.
      {R"(invoke("x", {big: 10n}))", R"(answer(200, "application/json", "1"))", json::array(), {{"rejected", nullptr}}},
  };
  for (const auto& c : kCases) {
    // The response is spliced in as source, so it can be an answer() call or an Error that the
    // scripted fetch rejects with. Calls and responses are reset for each row, and the promise has
    // settled into out before the next run() reads it.
    run(std::string("calls = []; responses = [") + c.response + "]; settle(window.__QUORIN__.core." + c.call + ");");
    EXPECT_EQ(run("calls"), c.calls) << c.call;
    json settled = run("out");
    // The key is checked before it is read, because indexing a const json with a missing key is
    // undefined behaviour. A null here accepts any string, as the wording comes from the engine.
    if (c.out.contains("rejected") && c.out["rejected"].is_null()) {
      ASSERT_TRUE(settled.contains("rejected")) << c.call << ": " << settled.dump();
      EXPECT_TRUE(settled["rejected"].is_string()) << c.call << ": " << settled.dump();
    } else {
      EXPECT_EQ(settled, c.out) << c.call;
    }
  }
}

// The script is not in strict mode, so a refused assignment or delete on window leaves things as
// they were instead of throwing. The page's replacement fetch throws when called, so the answer
// "real" can only have come through the fetch that was present when the API loaded.
TEST_F(PageApiScriptTest, InvokeKeepsItsOwnFetchAndTheApiCannotBeReplaced) {
  run(R"(
    const api = window.__QUORIN__;
    window.fetch = () => { throw new Error("page fetch"); };
    window.__QUORIN__ = { core: { invoke: () => Promise.resolve("fake") } };
    delete window.__QUORIN__;
    try { window.__QUORIN__.core.invoke = () => "fake"; } catch (e) {}
    var sameApi = window.__QUORIN__ === api && Object.isFrozen(api) && Object.isFrozen(api.core);
    responses = [answer(200, "application/json", '"real"')];
    settle(window.__QUORIN__.core.invoke("x"));
  )");
  EXPECT_EQ(run("sameApi"), true);
  EXPECT_EQ(run("out"), json({{"resolved", "real"}}));
}

// The throwing handler is registered between the two good ones, so "second" is reached only if a
// failure does not stop the delivery. The first listener is removed twice, which must leave the
// others in place, and a handler that is not a function must reject with a text.
TEST_F(PageApiScriptTest, ListenersReceiveTheirEventsUntilTheyUnlisten) {
  run(R"(
    var seen = [];
    var unlistenFirst;
    const listen = window.__QUORIN__.event.listen;
    listen("quorin://status", (e) => seen.push(["first", e.event, e.payload])).then((f) => { unlistenFirst = f; });
    listen("quorin://status", () => { throw new Error("a broken handler"); });
    listen("quorin://status", (e) => seen.push(["second", e.payload]));
    listen("quorin://other", (e) => seen.push(["other", e.payload]));
    var refused = null;
    listen("quorin://status", "not a function").catch((e) => { refused = e; });
  )");
  run(event_dispatch_script("quorin://status", json{{"text", "Saved locally"}}));
  run("unlistenFirst(); unlistenFirst();");
  run(event_dispatch_script("quorin://status", json(2)));
  run(event_dispatch_script("quorin://nobody", json(3)));

  // The first event reaches both good handlers, the second only the one still listening, and the
  // third nobody. The outer list becomes a JSON array because its first entry has three elements;
  // if all entries were pairs starting with a string, nlohmann would build an object.
  const json expected = {
      {"first", "quorin://status", {{"text", "Saved locally"}}},
      {"second", {{"text", "Saved locally"}}},
      {"second", 2},
  };
  EXPECT_EQ(run("seen"), expected);
  EXPECT_TRUE(run("refused").is_string());
}

// The names and payloads hold what could break a script built from text: quotes, backslashes, a
// closing script tag, the separators U+2028 and U+2029, and a character outside the basic plane.
TEST_F(PageApiScriptTest, DispatchScriptCarriesAnyNameAndPayloadIntact) {
  struct Case {
    std::string name;
    json payload;
  };
  const Case kCases[] = {
      {"quorin://rpc", json{{"id", 1}, {"method", "setClosing"}, {"args", json::array()}}},
      {"quote\"back\\slash", json("</script><script>alert(1)</script>")},
      {"line\u2028separator", json{{"text", "para\u2029graph \u00e9 \xf0\x9f\x98\x80"}}},
      {"bad\xff", json(nullptr)},
  };
  for (const auto& c : kCases) {
    // The replace handler turns the invalid byte 0xff into U+FFFD; with the default strict handler
    // dump() would throw on that name.
    run("var got = null; window.__QUORIN__.event.listen(" +
        json(c.name).dump(-1, ' ', false, json::error_handler_t::replace) + ", (e) => { got = e.payload; });");
    run(event_dispatch_script(c.name, c.payload));
    EXPECT_EQ(run("got"), c.payload) << c.payload.dump();
  }
}

// Neither the harness nor the API script is loaded here, only a bare window, so the dispatch
// script itself has to cope with the missing object without raising an exception.
TEST(PageApiScriptWithoutApiTest, DispatchIsHarmlessInAPageWithoutTheApi) {
  JSCContext* context = jsc_context_new();
  const std::string script = "var window = globalThis; " + event_dispatch_script("quorin://status", json(1));
  g_object_unref(jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size())));
  EXPECT_EQ(jsc_context_get_exception(context), nullptr);
  g_object_unref(context);
}

}  // namespace
}  // namespace page_api_script_test
}  // namespace quorin::desktop::shell
