// Rendering a scriptlet rule: the call line with its call object and
// arguments, the code loaded on first use, and the failures that drop it.
#include "core/filtering/cosmetic/scriptlet_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commons/c_owner.h"
#include "tests/support/log_capture.h"

namespace {

using LoggerPtr = OvCPtr<logger_s, logger_close>;
using BasePtr = OvCPtr<scriptlets_library_t, scriptlets_library_free>;

// A rule as the rule parser would leave it, built by hand: the record points
// into the strings this object keeps.
struct HandRule {
    // The strings are moved into members first, and only then are the views, the call and the rule
    // pointed at them. args is filled in the initializer list and never resized afterwards, so
    // each view's pointer stays on its string's bytes for the object's whole life.
    HandRule(std::string rule_text, std::string name, int32_t base_index,
             std::vector<std::string> arguments, uint8_t flags = 0)
        : text(std::move(rule_text)), args(std::move(arguments)) {
        call_name = std::move(name);
        for (const std::string &arg : args) {
            views.push_back({arg.size(), arg.data()});
        }
        call.base_index = base_index;
        call.name = {call_name.size(), call_name.data()};
        // Set only after the loop, because each push_back can reallocate views and move its
        // storage; a pointer taken earlier could be left on freed memory.
        call.args = views.data();
        call.arg_count = static_cast<uint32_t>(views.size());
        rule.flags = flags;
        // Points into text's own buffer, so the rule record is usable only while this object
        // lives.
        rule.text = text.data();
        rule.script_kind = COSMETIC_SCRIPT_SCRIPTLET;
        rule.call = &call;
    }
    // Copying is deleted because a copy's call and rule would still point into the original's
    // strings and vectors.
    HandRule(const HandRule &) = delete;
    HandRule &operator=(const HandRule &) = delete;

    std::string text;
    std::string call_name;
    std::vector<std::string> args;
    std::vector<cosmetic_text_t> views;
    scriptlet_call_t call{};
    cosmetic_rule_t rule{};
};

// Sets the process-wide level for one scope and puts the previous one back.
class DefaultLevel {
  public:
    // Reads the current default level before replacing it, so the destructor can put it back even
    // when an assertion leaves the scope early.
    explicit DefaultLevel(int level) : saved_(logger_get_default_log_level()) {
        logger_set_default_log_level(level);
    }
    ~DefaultLevel() { logger_set_default_log_level(saved_); }
    DefaultLevel(const DefaultLevel &) = delete;
    DefaultLevel &operator=(const DefaultLevel &) = delete;

  private:
    int saved_;
};

// Each test gets its own logger, its own built-in base with no code loaded, and an empty output
// buffer; TearDown frees the buffer even after a failed assertion.
class ScriptletRenderTest : public ::testing::Test {
  protected:
    // A null base_ ends the test here, before any helper dereferences it.
    void SetUp() override { ASSERT_NE(base_, nullptr); }
    void TearDown() override { js_buffer_release(&buffer_); }

    // Appends to buffer_ rather than replacing its contents, so two calls leave two lines behind.
    int Apply(const HandRule &rule) {
        return scriptlets_rule_apply(base_.get(), &rule.rule, &buffer_);
    }
    // Copies exactly length bytes, so a NUL inside the rendered code is kept.
    std::string Output() const { return std::string(buffer_.data, buffer_.length); }
    // Reads the entry as a C string, so it stops at the first NUL and is meaningful only once that
    // entry's code is loaded.
    std::string Code(int32_t index) const { return base_->entries[index].code; }

    // Non-verbose unless a test says otherwise.
    LogCapture capture_{LOG_LEVEL_INFO};
    // Declared before base_, so the logger is opened before the base is created with it and is
    // closed only after the base is freed.
    LoggerPtr logger_{logger_open("jsfilter", -1)};
    BasePtr base_{scriptlets_library_create(logger_.get())};
    js_buffer_t buffer_{};
};

// The output comes from the argument views, not from the rule text: the second argument holds a
// tab that the text lacks, and the expected line shows it as \t.
TEST_F(ScriptletRenderTest, RendersTheCallWithQuotedArguments) {
    HandRule rule("example.org#%#//scriptlet('set-constant', 'a', 'say \"hi\"</b>')",
                  "set-constant", 6, {"a", "say \"hi\"\t</b>"});
    ASSERT_EQ(Apply(rule), 0);
    // Each argument is quoted and followed by a comma, trailing one included. The second one, say
    // "hi"<tab></b>, becomes "say \"hi\"\t<\/b>": quotes gain a backslash, the tab becomes \t and
    // the slash becomes \/.
    EXPECT_EQ(Output(), "(" + Code(6) +
                            ")({name:\"set-constant\",engine:\"quillon\",version:\"1.10.4\","
                            "verbose:false},[\"a\",\"say \\\"hi\\\"\\t<\\/b>\",]);\n");
    // The buffer keeps a NUL just past the text; length does not count it.
    EXPECT_EQ(buffer_.data[buffer_.length], '\0');
    EXPECT_TRUE(capture_.messages().empty());
}

// Installs a malloc'd copy of the source as entry 10's code, freeing the previous block (null
// before any load). Apply then finds the code present and uses it without loading.
TEST_F(ScriptletRenderTest, RendersCodeHoldingANulWhole) {
    const char source[] = "function f(){/*\0*/return 1;}";
    auto *code = static_cast<char *>(malloc(sizeof source));
    ASSERT_NE(code, nullptr);
    memcpy(code, source, sizeof source);
    free(base_->entries[10].code);
    base_->entries[10].code = code;
    // sizeof source is 29, so code_len is 28. It counts the NUL at offset 15 but not the final
    // terminator, so the output must come from code_len rather than strlen.
    base_->entries[10].code_len = sizeof source - 1;
    HandRule rule("#%#//scriptlet('nowebrtc')", "nowebrtc", 10, {});
    ASSERT_EQ(Apply(rule), 0);
    EXPECT_EQ(Output(), "(" + std::string(source, sizeof source - 1) +
                            ")({name:\"nowebrtc\",engine:\"quillon\",version:\"1.10.4\","
                            "verbose:false},[]);\n");
    EXPECT_EQ(buffer_.data[buffer_.length], '\0');
}

// With no arguments the array is rendered as [] with no comma.
TEST_F(ScriptletRenderTest, RendersAnEmptyArgumentArray) {
    HandRule rule("#%#//scriptlet('nowebrtc')", "nowebrtc", 10, {});
    ASSERT_EQ(Apply(rule), 0);
    EXPECT_EQ(Output(), "(" + Code(10) +
                            ")({name:\"nowebrtc\",engine:\"quillon\",version:\"1.10.4\","
                            "verbose:false},[]);\n");
}

// The call name is printed as the rule wrote it, aopr.js, while the code is entry 0's, whose
// function is abortOnPropertyRead.
TEST_F(ScriptletRenderTest, PassesAnAliasThroughUnchanged) {
    HandRule rule("example.org#%#//scriptlet('aopr.js', 'adblock')", "aopr.js", 0, {"adblock"});
    ASSERT_EQ(Apply(rule), 0);
    EXPECT_EQ(Output().rfind("(function abortOnPropertyRead(", 0), 0u);
    EXPECT_EQ(Output(), "(" + Code(0) +
                            ")({name:\"aopr.js\",engine:\"quillon\",version:\"1.10.4\","
                            "verbose:false},[\"adblock\",]);\n");
}

// Rows run from ERROR to TRACE. Only levels above INFO, which are DEBUG and TRACE, set
// verbose:true and add ruleText. ruleText is the rule text with each slash written as \/ and each
// quote as \".
TEST_F(ScriptletRenderTest, CarriesTheRuleTextFromLevelDebugOn) {
    const struct {
        int level;
        const char *meta;
    } kRows[] = {
        {LOG_LEVEL_ERROR, ""},
        {LOG_LEVEL_WARN, ""},
        {LOG_LEVEL_INFO, ""},
        {LOG_LEVEL_DEBUG,
         ",ruleText:\"example.org#%#\\/\\/scriptlet('set-constant', 'a', "
         "'\\\"b\\\"')\""},
        {LOG_LEVEL_TRACE,
         ",ruleText:\"example.org#%#\\/\\/scriptlet('set-constant', 'a', "
         "'\\\"b\\\"')\""},
    };
    HandRule rule("example.org#%#//scriptlet('set-constant', 'a', '\"b\"')", "set-constant", 6,
                  {"a", "\"b\""});
    for (const auto &row : kRows) {
        SCOPED_TRACE(row.level);
        // Emptied before each row because Apply appends; the DefaultLevel below restores the level
        // at the end of each pass.
        js_buffer_release(&buffer_);
        DefaultLevel level(row.level);
        ASSERT_EQ(Apply(rule), 0);
        bool verbose = row.level > LOG_LEVEL_INFO;
        EXPECT_EQ(Output(), "(" + Code(6) +
                                ")({name:\"set-constant\",engine:\"quillon\",version:\"1.10.4\","
                                "verbose:" +
                                (verbose ? "true" : "false") + row.meta +
                                "},[\"a\",\"\\\"b\\\"\",]);\n");
    }
}

// Index 6 is valid and 46 is one past the last entry. Both return 0 with no allocation and no log,
// so an exception is settled before the index is checked or any code is loaded.
TEST_F(ScriptletRenderTest, AnExceptionRendersNothing) {
    const int32_t kIndexes[] = {6, 46};
    for (int32_t index : kIndexes) {
        SCOPED_TRACE(index);
        HandRule rule("example.org#@%#//scriptlet('set-constant', 'a', '1')", "set-constant", index,
                      {"a", "1"}, COSMETIC_EXCEPTION);
        EXPECT_EQ(Apply(rule), 0);
        EXPECT_EQ(buffer_.data, nullptr);
        EXPECT_EQ(buffer_.length, 0u);
        EXPECT_EQ(buffer_.capacity, 0u);
    }
    EXPECT_EQ(base_->entries[6].code, nullptr);
    EXPECT_TRUE(capture_.messages().empty());
}

// Both indexes lie outside 0..45. Apply returns 1 and logs one error naming the index and the
// total.
TEST_F(ScriptletRenderTest, FailsOnABaseIndexOutOfRange) {
    const struct {
        int32_t index;
        const char *message;
    } kRows[] = {
        {46, "scriptlets_rule_apply(): rule has wrong base index (idx=46, total scriplets=46)"},
        {-1, "scriptlets_rule_apply(): rule has wrong base index (idx=-1, total scriplets=46)"},
    };
    // Text already in the buffer shows that a failed apply neither appends nor clears.
    ASSERT_EQ(js_buffer_appendf(&buffer_, "a();\n"), 0);
    for (const auto &row : kRows) {
        SCOPED_TRACE(row.index);
        capture_.clear();
        HandRule rule("#%#//scriptlet('x')", "x", row.index, {});
        EXPECT_EQ(Apply(rule), 1);
        EXPECT_EQ(capture_.messages(LOG_LEVEL_ERROR), (std::vector<std::string>{row.message}));
        EXPECT_EQ(capture_.messages().size(), 1u);
        EXPECT_EQ(Output(), "a();\n");
    }
}

// The first apply loads entry 10 and no other entry. The second reuses the same code pointer and
// appends an identical line.
TEST_F(ScriptletRenderTest, LoadsTheCodeOnFirstUseAndKeepsIt) {
    HandRule rule("#%#//scriptlet('nowebrtc')", "nowebrtc", 10, {});
    EXPECT_EQ(base_->entries[10].code, nullptr);
    ASSERT_EQ(Apply(rule), 0);
    const char *loaded = base_->entries[10].code;
    ASSERT_NE(loaded, nullptr);
    std::string line = Output();
    ASSERT_EQ(Apply(rule), 0);
    EXPECT_EQ(base_->entries[10].code, loaded);
    EXPECT_EQ(Output(), line + line);
    for (size_t i = 0; i < base_->entry_count; ++i) {
        if (i != 10) {
            EXPECT_EQ(base_->entries[i].code, nullptr) << i;
        }
    }
}

// Uses a one-entry base built from this text instead of the fixture's. A load that fails is not
// remembered, so restoring text_len lets the next apply load and render.
TEST_F(ScriptletRenderTest, FailsWhileTheCodeCannotBeLoadedAndRetries) {
    const char kText[] = R"({"scriptlets": [{"names": ["a"], "scriptlet": "function a() {}"}]})";
    BasePtr base(scriptlets_library_create(logger_.get(), kText));
    ASSERT_NE(base, nullptr);
    HandRule rule("#%#//scriptlet('a')", "a", 0, {});
    // The text breaks off before the source for one attempt.
    base->text_len = std::string_view(kText).find("\"function");
    // Returns 1 with the code still null, the buffer never allocated, and one warning logged.
    EXPECT_EQ(scriptlets_rule_apply(base.get(), &rule.rule, &buffer_), 1);
    EXPECT_EQ(base->entries[0].code, nullptr);
    EXPECT_EQ(buffer_.data, nullptr);
    EXPECT_EQ(capture_.messages(LOG_LEVEL_WARN).size(), 1u);
    base->text_len = strlen(kText);
    ASSERT_EQ(scriptlets_rule_apply(base.get(), &rule.rule, &buffer_), 0);
    EXPECT_EQ(Output(),
              "(function a() {})({name:\"a\",engine:\"quillon\",version:\"1.10.4\","
              "verbose:false},[]);\n");
}

// Capacity grows from 0 by c = 2c + 1 until it holds the text plus its terminator.
TEST_F(ScriptletRenderTest, GrowsTheBufferByDoublingPlusOne) {
    ASSERT_EQ(js_buffer_appendf(&buffer_, "%s", "abc"), 0);
    EXPECT_EQ(buffer_.capacity, 7u);  // 1, 3, 7: four bytes with the terminator
    ASSERT_EQ(js_buffer_appendf(&buffer_, "%s", "def"), 0);
    EXPECT_EQ(buffer_.capacity, 7u);
    // "abcdef12" needs 9 bytes, more than 7, so the capacity grows once more to 15.
    ASSERT_EQ(js_buffer_appendf(&buffer_, "%d", 12), 0);
    EXPECT_EQ(buffer_.capacity, 15u);
    EXPECT_EQ(Output(), "abcdef12");
    EXPECT_EQ(buffer_.data[buffer_.length], '\0');
}

TEST_F(ScriptletRenderTest, GrowsAnEmptyBufferToFitTheCall) {
    HandRule rule("#%#//scriptlet('set-constant', 'a', '1')", "set-constant", 6, {"a", "1"});
    ASSERT_EQ(Apply(rule), 0);
    // The smallest of 1, 3, 7, 15, ... that holds the text and its terminator.
    size_t capacity = 0;
    // Example: a 100-byte line needs 101 bytes, giving 1, 3, 7, 15, 31, 63, 127, so the capacity
    // must be 127.
    while (capacity < buffer_.length + 1) {
        capacity = capacity * 2 + 1;
    }
    EXPECT_EQ(buffer_.capacity, capacity);
    EXPECT_EQ(buffer_.data[buffer_.length], '\0');
    // No NUL falls inside this rendered line, so strlen agrees with length.
    EXPECT_EQ(strlen(buffer_.data), buffer_.length);
}

}  // namespace
