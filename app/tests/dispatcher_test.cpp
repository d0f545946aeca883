/*
 * Checks how a command name with JSON arguments turns into an answer, first inside this process
 * and then through the separate harness program. The in-process tests fill an Invocation, hand it
 * to dispatch_command with an app that holds a RenderState, and catch the text through the answer
 * callback. The harness tests send whole request lines and compare the lines that come back, in
 * order. The nesting limit is tested at both levels: json_parse at the limit and one past it, then
 * the harness far beyond it, where it must still answer the next request.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>

#include "app.hpp"
#include "dispatcher.hpp"
#include "render_state.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

class NullApp : public App {
 public:
  void emit_event(const std::string&, const Json&) override {}
  void exit_app(int) override {}
};

struct Answered {
  bool known = false;
  bool ok = false;
  std::string text;
};

// `answer` writes into the local `a` by reference, so it has to run before this function returns.
// If it never runs, `ok` stays false and `text` stays empty. `args_json` must itself be valid
// JSON, since only the parsed value reaches the dispatcher.
Answered call(const std::string& name, const std::string& args_json) {
  NullApp app;
  app.manage_state(std::make_shared<RenderState>());
  Invocation inv;
  inv.name = name;
  inv.args = Json::parse(args_json);
  Answered a;
  inv.answer = [&](Result<std::string> r) {
    a.ok = r.ok();
    a.text = r ? *r : r.error();
  };
  a.known = dispatch_command(app, inv);
  return a;
}

struct Case {
  const char* name;
  const char* args;
  bool known;
  bool ok;
  const char* text;
};

TEST(Dispatcher, AnswersAndArgumentErrors) {
  // Names must match exactly: a capital letter or a trailing space makes a command unknown. Only
  // the first bad key is reported, so `{}` gives suggest_output's `dir` and not its `base`. A list
  // in place of the arguments object counts as lacking the key.
  const Case cases[] = {
      {"Scan_sequence", "{}", false, false, ""},
      {"scan_sequence ", "{}", false, false, ""},
      {"cancel_render", "{}", true, true, "null"},
      {"cancel_render", "[1,2]", true, true, "null"},
      {"cancel_render", "null", true, true, "null"},
      {"suggest_output", "{}", true, false,
       "invalid args `dir` for command `suggest_output`: command suggest_output missing required key dir"},
      {"suggest_output", "{\"dir\":\"/x\"}", true, false,
       "invalid args `base` for command `suggest_output`: command suggest_output missing required key base"},
      {"suggest_output", "[\"/x\",\"y\"]", true, false,
       "invalid args `dir` for command `suggest_output`: command suggest_output missing required key dir"},
      {"suggest_output", "{\"dir\":5,\"base\":\"y\"}", true, false,
       "invalid args `dir` for command `suggest_output`: invalid type: integer `5`, expected a string"},
      {"scan_sequence", "{\"paths\":\"/x\"}", true, false,
       "invalid args `paths` for command `scan_sequence`: invalid type: string \"/x\", expected a sequence"},
      {"scan_sequence", "{\"paths\":[\"/x\",3]}", true, false,
       "invalid args `paths` for command `scan_sequence`: invalid type: integer `3`, expected a string"},
      {"start_render", "{}", true, false,
       "invalid args `opts` for command `start_render`: command start_render missing required key opts"},
      {"probe_audio", "{\"path\":null}", true, false,
       "invalid args `path` for command `probe_audio`: invalid type: null, expected a string"},
      {"thumbnail", "{\"cel\":{}}", true, false,
       "invalid args `cell` for command `thumbnail`: command thumbnail missing required key cell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto a = call(c.name, c.args);
    EXPECT_EQ(a.known, c.known);
    // An unknown name shows in the return value alone, so `ok` and `text` in those rows are only
    // fillers.
    if (!c.known) continue;
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.text, c.text);
  }
}

TEST(Dispatcher, RawBytesPayload) {
  NullApp app;
  app.manage_state(std::make_shared<RenderState>());
  Invocation inv;
  inv.name = "probe_audio";
  inv.raw_bytes = true;
  std::string text;
  inv.answer = [&](Result<std::string> r) { text = r ? *r : r.error(); };
  // The command counts as known although its payload can't be used; the refusal comes through the
  // answer, not the return value.
  ASSERT_TRUE(dispatch_command(app, inv));
  EXPECT_EQ(text,
            "invalid args `path` for command `probe_audio`: command probe_audio expected a value for key path but "
            "the IPC call used a bytes payload");
}

TEST(Harness, UnknownMalformedAndClose) {
  auto lines = test::run_harness({
      R"({"id":1,"cmd":"nope","args":{}})",
      R"(this is not json)",
      R"({"id":2,"cmd":"cancel_render"})",
      R"({"cmd":"close"})",
      R"({"id":3,"cmd":"cancel_render"})",
  });
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"id":1,"err":"Command nope not found"})");
  // A line that can't be parsed has no id to repeat, hence null. The rest is the parser's own
  // wording and is left open.
  EXPECT_EQ(lines[1].rfind(R"({"id":null,"err":)", 0), 0u);
  EXPECT_EQ(lines[2], R"({"id":2,"ok":null})");
  // Nothing is answered after the close handler has ended the process.
  for (std::size_t i = 3; i < lines.size(); ++i) EXPECT_TRUE(lines[i].empty()) << lines[i];
}

// Arrays and objects nested `depth` deep around the number 1.
std::string nested(int depth, const std::string& open, const std::string& close) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += '1';
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(JsonParse, NestingIsCappedAtTheLimit) {
  const std::string too_deep = "recursion limit exceeded: more than 128 nested arrays and objects";
  struct Case {
    const char* label;
    std::string text;
    bool ok;
  };
  // One list around kMaxJsonDepth objects is already too deep, so lists and objects share a single
  // count. Brackets inside a string don't count, even 1000 of them.
  const Case cases[] = {
      {"arrays at the limit", nested(kMaxJsonDepth, "[", "]"), true},
      {"objects at the limit", nested(kMaxJsonDepth, "{\"a\":", "}"), true},
      {"arrays one past the limit", nested(kMaxJsonDepth + 1, "[", "]"), false},
      {"objects one past the limit", nested(kMaxJsonDepth + 1, "{\"a\":", "}"), false},
      {"mixed, one past the limit", "[" + nested(kMaxJsonDepth, "{\"a\":", "}") + "]", false},
      {"deep only inside a string", "[\"" + nested(1000, "[", "]") + "\"]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto parsed = json_parse(c.text);
    ASSERT_EQ(parsed.ok(), c.ok) << (parsed ? "" : parsed.error());
    if (!c.ok) {
      EXPECT_EQ(parsed.error(), too_deep);
    }
  }
  // The parser's own failures keep their text, and a value at the limit survives a copy.
  auto broken = json_parse("[[1,]");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
  auto deepest = json_parse(nested(kMaxJsonDepth, "[", "]"));
  ASSERT_TRUE(deepest.ok());
  const Json copy = *deepest;
  EXPECT_EQ(json_write(copy), nested(kMaxJsonDepth, "[", "]"));
}

TEST(Harness, DeeplyNestedRequestsAreRefusedAndTheNextOneIsAnswered) {
  const auto started = std::chrono::steady_clock::now();
  int status = -1;
  auto lines = test::run_harness(
      {
          R"({"id":1,"cmd":"thumbnail","args":{"cell":)" + nested(100000, "{\"a\":", "}") + "}}",
          R"({"id":2,"cmd":"scan_sequence","args":{"paths":)" + nested(100000, "[", "]") + "}}",
          R"({"id":3,"cmd":"suggest_output","args":{"dir":"/nowhere","base":"v"}})",
      },
      test::kHarness, &status);
  const auto took = std::chrono::steady_clock::now() - started;
  // Comes before the other checks because running out of stack on such input would end the harness
  // by a signal, leaving no exit code to compare.
  ASSERT_TRUE(WIFEXITED(status)) << "the harness was killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GE(lines.size(), 3u);
  // The ids 1 and 2 don't come back: the line is refused during parsing, before an id is
  // available.
  const std::string refused =
      R"({"id":null,"err":"recursion limit exceeded: more than 128 nested arrays and objects"})";
  EXPECT_EQ(lines[0], refused);
  EXPECT_EQ(lines[1], refused);
  EXPECT_EQ(lines[2], R"({"id":3,"ok":"/nowhere/v.mp4"})");
  // The first request is about 600 KB (100000 levels of 6 bytes), so work that grows much faster
  // than the input would show here.
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace srl
