// The ovcore program: with no arguments it runs the self-test of the core and
// prints "OK"; subcommands are tools for list authors and benchmarks.
#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "app/tool_io.h"

namespace {

bool asks_help(const char *arg) {
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
}

int run(int argc, char **argv) {
    if (argc < 2) {
        return ovcore_selftest();
    }
    const char *name = argv[1];
    if (asks_help(name) || strcmp(name, "help") == 0) {
        ovcore_print_usage(stdout);
        return 0;
    }
    const ovcore_command *command = ovcore_find_command(name);
    if (command == nullptr) {
        fprintf(stderr, "ovcore: unknown command '%s'\n\n", name);
        ovcore_print_usage(stderr);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (asks_help(argv[i])) {
            ovcore_print_command_help(*command, stdout);
            return 0;
        }
    }
    return command->run(argc - 2, argv + 2);
}

}  // namespace

int main(int argc, char **argv) {
    return tool_finish_output(run(argc, argv));
}
