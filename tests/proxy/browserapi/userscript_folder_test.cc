/*
 * Tests the userscript folder loader against a scratch directory. Each test builds a fresh folder
 * of files, loads it with userscript_folder_load, and checks which scripts come back, in what
 * order, and which per-file error texts are reported. The fixture owns the directory for the
 * length of one test, and Script() produces a minimal valid header, so each file varies only the
 * part a case is about.
 */
#include "core/proxy/browserapi/userscript_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;

using Texts = std::vector<std::string>;

class UserscriptFolderTest : public testing::Test {
  protected:
    UserscriptFolderTest()
        : dir(fs::temp_directory_path() / ("ovcore-userscripts-" + std::to_string(getpid()))) {
        // The folder name carries the process id so that test processes running side by side do
        // not share it. Clearing it first removes anything left by an earlier run that stopped
        // before the destructor ran.
        fs::remove_all(dir);
        fs::create_directories(dir / "lib");
    }
    ~UserscriptFolderTest() override { fs::remove_all(dir); }

    void Write(const std::string &name, const std::string &text) {
        // Binary mode writes the text byte for byte, with no line-ending translation.
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // The header holds @name and @namespace, places `extra` just before the closing marker, and is
    // followed by one line of code.
    static std::string Script(const std::string &name, const std::string &extra = "") {
        return "// ==UserScript==\n// @name " + name + "\n// @namespace ns\n" + extra +
               "// ==/UserScript==\nrun();\n";
    }

    fs::path dir;
};

TEST_F(UserscriptFolderTest, ReadsTheScriptsOfTheFolderInNameOrder) {
    Write("lib/a.js", "var a = 1 // ends in a comment");
    Write("outside.js", "never");
    Write("b.user.js", Script("B", "// @require lib/a.js\n// @resource text lib/a.js\n"));
    Write("a.user.js", Script("A"));
    Write("c.user.js", Script("A"));  // a duplicate is refused by the registry, not here
    Write("notes.txt", Script("Not a script file"));
    Write("escape.user.js", Script("Escape", "// @require ../outside.js\n"));
    Write("remote.user.js", Script("Remote", "// @require https://cdn.test/x.js\n"));
    Write("absolute.user.js", Script("Absolute", "// @resource r /etc/hostname\n"));
    Write("missing.user.js", Script("Missing", "// @require lib/none.js\n"));
    Write("headless.user.js", "run();\n");
    Write("unnamed.user.js", "// ==UserScript==\n// @namespace ns\n// ==/UserScript==\n");
    LogCapture capture(0);
    userscript_folder_result result = userscript_folder_load(dir.string(), nullptr);
    Texts names;
    for (const userscript &script : result.scripts) {
        names.push_back(script.name);
    }
    // Only *.user.js files are loaded, and in file-name order: a, b and c give A, B, A. notes.txt
    // and outside.js are never loaded as scripts, and the errors come in the same file-name order.
    EXPECT_EQ(names, (Texts{"A", "B", "A"}));
    EXPECT_EQ(result.errors,
              (Texts{"absolute.user.js: @resource /etc/hostname cannot be read from a local file",
                     "escape.user.js: @require ../outside.js cannot be read from a local file",
                     "headless.user.js: no ==UserScript== block",
                     "missing.user.js: @require lib/none.js cannot be read from a local file",
                     "remote.user.js: @require https://cdn.test/x.js cannot be read from a local "
                     "file",
                     "unnamed.user.js: a script needs a name, and neither name nor namespace may "
                     "hold a line feed"}));
    const userscript &b = result.scripts[1];
    // Required code is placed before the script's own text. The appended line feed ends the file's
    // trailing // comment, so the ';' after it is not commented out. preview_offset marks where
    // the script's own header begins.
    EXPECT_EQ(b.source.substr(0, b.preview_offset), "var a = 1 // ends in a comment\n;");
    EXPECT_EQ(b.source.substr(b.preview_offset, 16), "// ==UserScript=");
    ASSERT_EQ(b.resources.size(), 1u);
    // The type is chosen from the .js extension of the resource's file name.
    EXPECT_EQ(b.resources[0].type, "text/javascript");
}

TEST_F(UserscriptFolderTest, AFolderThatCannotBeReadIsAnError) {
    userscript_folder_result result = userscript_folder_load((dir / "absent").string(), nullptr);
    EXPECT_TRUE(result.scripts.empty());
    ASSERT_EQ(result.errors.size(), 1u);
    // rfind at position 0 is a prefix check. The message starts with the folder path and ": ", and
    // the rest of it is left unchecked.
    EXPECT_EQ(result.errors[0].rfind((dir / "absent").string() + ": ", 0), 0u);
}

}  // namespace
