/*
 * Checks string_format against a table of cases, comparing whole std::string results so that an
 * embedded NUL from %c with 0 counts as a byte and a 1002-character result must arrive whole.
 */
#include "core/commons/string_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StringFormat, Rows) {
    std::string long_text(1000, 'x');
    struct Row {
        const char *name;
        std::string result;
        std::string expected;
    };
    const Row rows[] = {
        {"empty", string_format("%s", ""), ""},
        {"mixed", string_format("%s=%d/%05.1f", "n", -7, 2.25), "n=-7/002.2"},
        {"embedded NUL", string_format("a%cb", 0), std::string("a\0b", 3)},
        {"longer than the stack buffer", string_format("<%s>", long_text.c_str()),
         "<" + long_text + ">"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, row.expected);
    }
}

}  // namespace
