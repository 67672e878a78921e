// The subcommands of the ovcore program. Each runs with the arguments after
// its name and returns the process exit code.
#pragma once

#include <cstdio>

struct ovcore_command {
    const char *name;
    const char *synopsis;  // the arguments, as the usage line shows them
    const char *summary;   // one line, shown by --help
    const char *details;   // more lines for `ovcore NAME --help`, or ""
    int (*run)(int argc, char **argv);
};

// Runs the self-test; prints "OK" and returns 0 when it passes.
int ovcore_selftest();

// Reports the network rules of filter lists that the engine rejects.
int ovcore_lint(int argc, char **argv);

// Answers requests (JSON lines on standard input) with the engine's decision.
int ovcore_check(int argc, char **argv);

// Prints the CSS and script the content script of one page receives.
int ovcore_cosmetic(int argc, char **argv);

// Prints a built-in page template rendered with NAME=VALUE pairs.
int ovcore_page(int argc, char **argv);

// Measures load time, memory and match time of the engine on real lists.
int ovcore_bench(int argc, char **argv);

// Sends one request through the browser API dispatcher and prints the answer.
int ovcore_api(int argc, char **argv);

// Serves the browser API and a folder of pages on 127.0.0.1 until SIGTERM.
int ovcore_serve(int argc, char **argv);

// A filtering HTTP/1.1 forward proxy on 127.0.0.1 until SIGTERM.
int ovcore_proxy(int argc, char **argv);

const ovcore_command *ovcore_find_command(const char *name);
void ovcore_print_usage(FILE *out);
// The usage of one command: its usage line, summary and details.
void ovcore_print_command_help(const ovcore_command &command, FILE *out);
// Prints the usage line of command `name` to standard error and returns 2.
int ovcore_usage_error(const char *name);
