/*
 * Keeps one table of the program's subcommands and answers every lookup and usage question from
 * it. Each entry pairs a name with its synopsis, a one-line summary, optional extra help and the
 * function that runs it with the arguments after the name. ovcore_find_command picks an entry by
 * name, and the print functions lay the table out either for all commands or for one.
 * ovcore_usage_error prints a single command's usage line to standard error and returns 2, so a
 * command's parser can return its result directly as the exit code.
 */
#include "app/commands.h"

#include <cstring>
#include <iterator>

namespace {

// Adapts ovcore_selftest, which takes no arguments, to the run signature the table needs. Any
// argument at all is a usage error.
int run_selftest_command(int argc, char **) {
    if (argc != 0) {
        return ovcore_usage_error("selftest");
    }
    return ovcore_selftest();
}

// This is joined by literal concatenation onto the end of the check, cosmetic and bench details.
// lint states its own limit instead, because there a long line counts as rejected rather than
// skipped.
#define OVCORE_LINE_CAP                                                          \
    "A line of a file or of standard input may hold up to 65536 bytes besides\n" \
    "its line end; a longer line is skipped with a message.\n"

// The order of the entries is the order --help lists them in. details is either empty or ends in a
// newline, because ovcore_print_command_help adds none after it.
const ovcore_command kCommands[] = {
    {"selftest", "", "run the self-test of the core and print OK (the default)", "",
     run_selftest_command},
    {"lint", "FILE...", "report the network rules of filter lists that are rejected, and why",
     "Exits with 0 when no rule is rejected, 1 otherwise, 2 when a file cannot be read.\n"
     "A line longer than 65536 bytes is reported rejected.\n",
     ovcore_lint},
    {"check", "[--rules FILE]... [--rule TEXT]... < REQUESTS.jsonl",
     "match requests read as JSON lines from standard input",
     "Each line of standard input is one request, answered by one line:\n"
     "  {\"url\":\"...\",\"referrer\":\"...\",\"type\":\"script\",\"app\":\"...\","
     "\"third_party\":true}\n" OVCORE_LINE_CAP,
     ovcore_check},
    {"cosmetic",
     "[--rules FILE]... [--rule TEXT]... --domain DOMAIN [--path PATH] [--app APP] [--verbose]",
     "print the CSS and script the content script of a page on DOMAIN receives",
     "The page's document request (https://DOMAIN/PATH) is matched first: its $elemhide,\n"
     "$generichide, $specifichide and $jsinject exceptions narrow what the page "
     "receives.\n--verbose builds scriptlet calls as under a debug log level (verbose:true, rule "
     "text).\n" OVCORE_LINE_CAP,
     ovcore_cosmetic},
    {"page", "INDEX [--string NAME=VALUE | --raw NAME=VALUE]...",
     "print a built-in page template rendered with the given pairs",
     "INDEX is 0 to 7; --string inserts VALUE as a JSON string, --raw as it stands.\n",
     ovcore_page},
    {"api", "QUERY [--header NAME:VALUE]... [--rules FILE]... [--rule TEXT]... [--sign ORIGIN]",
     "send one request to the browser API and print its status line, head and body",
     "QUERY is the request target (\"/cert\", \"?type=add&rule=...\" or \"type=...\"), sent\n"
     "for the API host api.ovcore.test; values are percent-encoded as pages send them.\n"
     "--sign ORIGIN signs the query's parameters for ORIGIN (origin, exp and sn are added),\n"
     "as the core signs the calls of its own pages; a signed call also needs\n"
     "--header X-Ovcore-Api:1 and --header Origin:ORIGIN.\n"
     "Exits with 0 for a 2xx answer, 1 for any other.\n",
     ovcore_api},
    {"serve",
     "[--port N] [--rules FILE]... [--rule TEXT]... [--data-dir DIR] [--api-host NAME] "
     "[--site DIR] [--warn KIND:HOST]... [--parental-password TEXT] [--stealth OPTIONS] "
     "[--userscripts DIR] [--nonce TEXT] [--allow-connect ADDRESS:PORT]... "
     "[--browsing HOST:PORT [--browsing-ca FILE] [--browsing-zones SB,PC]]",
     "serve the browser API and a folder of pages over HTTP/1.1 on 127.0.0.1",
     "Prints the port (N, default 0: any free port) on its first line, then serves until\n"
     "SIGTERM or SIGINT. Requests for NAME (default api.ovcore.test, any port) or the path\n"
     "/.ovcore-api go to the browser API; others get the files of DIR (\"/\" is index.html),\n"
     "HTML pages with the content script tag injected as a proxy injects it.\n"
     "Each rule change a page makes is printed as a line \"event NAME NAME=VALUE...\".\n"
     "--userscripts DIR serves the *.user.js files of DIR (with @require and @resource\n"
     "files of DIR) to the pages they match, through a second injected tag; their GM\n"
     "values are kept in --data-dir DIR/gm_values.db, or in memory without --data-dir.\n"
     "--nonce TEXT (Base64 characters) is the nonce the injected tags, the wrapper's\n"
     "scripts and GM_addStyle carry, for pages whose Content-Security-Policy allows it.\n"
     "--warn shows the pages of HOST the warning page of KIND (malware, phishing or parental) "
     "until\n"
     "the page's exception cookie comes back; TEXT is the parental-control password.\n"
     "--stealth switches stealth mode on and adds OPTIONS (\"st-dnt&st-ua=BASE64...\") to the\n"
     "injected tag, as a proxy adds the user's stealth options.\n"
     "--browsing checks pages with the safebrowsing and parental-control filters against\n"
     "the DNS-over-HTTPS lookup server HOST:PORT (trusted through the PEM CA FILE, default\n"
     "the system's; zones SB and PC, fully qualified, default the service's own).\n"
     "--allow-connect lets userscript requests reach that loopback or private address\n"
     "and port, for tests; by default they reach public addresses only.\n"
     "A request head may hold 16384 bytes and 100 fields, a body 65536 bytes; a request\n"
     "must arrive within 10 s of its first byte, and a connection idle for 15 s is closed.\n",
     ovcore_serve},
    {"proxy",
     "[--listen ADDRESS:PORT] [--rules FILE]... [--userscripts DIR] [--data-dir DIR] "
     "[--upstream-ca FILE] [--bypass HOST]... [--map-host DOMAIN=IPV4]... [--log-level LEVEL] "
     "[--browsing HOST:PORT [--browsing-ca FILE] [--browsing-zones SB,PC]] "
     "[--parental-password TEXT]",
     "a filtering HTTP/1.1 forward proxy (absolute http URLs and CONNECT)",
     "Prints the port it listens on (default 127.0.0.1:8080; port 0: any free port) on its\n"
     "first line, then proxies until SIGTERM or SIGINT. Each request is logged at INFO\n"
     "(method, URL, decision). CONNECT to a TLS server is intercepted with a certificate\n"
     "signed by the proxy's CA, made on the first start in DIR (default\n"
     "$XDG_DATA_HOME/ovcore or ~/.local/share/ovcore) and served at http://PROXY/cert\n"
     "(PEM) and /cert.cer (DER); servers are verified against the system's CAs or the PEM\n"
     "FILE. --bypass HOST tunnels HOST and its subdomains untouched, as any connection\n"
     "that does not start with a TLS ClientHello. --map-host resolves DOMAIN and its\n"
     "subdomains to IPV4 without DNS, for tests. LEVEL is error, warn, info (default),\n"
     "debug or trace. --browsing checks pages with the safebrowsing and parental-control\n"
     "filters against the DNS-over-HTTPS lookup server HOST:PORT (as in serve); TEXT is\n"
     "the parental-control password. Limits: 64 KiB of request head, 1 MiB of request body held "
     "for a\n"
     "server not ready, 60 s without a byte on a connection, 4096 connections.\n",
     ovcore_proxy},
    {"bench", "--rules FILE... --requests FILE.jsonl [--rounds N]",
     "measure load time, memory and match time of the engine",
     "N is a whole number from 1 to 100 (default 5).\n" OVCORE_LINE_CAP, ovcore_bench},
};

}  // namespace

// Linear search with an exact, case-sensitive comparison; an unknown name gives nullptr.
const ovcore_command *ovcore_find_command(const char *name) {
    for (const ovcore_command &command : kCommands) {
        if (strcmp(command.name, name) == 0) {
            return &command;
        }
    }
    return nullptr;
}

// Each command takes two lines: its name and synopsis, then the summary indented beneath.
// selftest, whose synopsis is empty, prints as its name followed by a space.
void ovcore_print_usage(FILE *out) {
    fprintf(out, "usage: ovcore [COMMAND [ARGS...]]\n\n");
    fprintf(out, "With no command, runs the self-test and prints OK.\n\ncommands:\n");
    for (const ovcore_command &command : kCommands) {
        fprintf(out, "  %s %s\n      %s\n", command.name, command.synopsis, command.summary);
    }
    fprintf(out, "  --help\n      show this help; `ovcore COMMAND --help` shows one command's\n");
}

// The space before the synopsis is left out when the synopsis is empty, so selftest gives "usage:
// ovcore selftest". The summary has no final period in the table, so one is added here.
void ovcore_print_command_help(const ovcore_command &command, FILE *out) {
    fprintf(out, "usage: ovcore %s%s%s\n\n%s.\n", command.name, *command.synopsis ? " " : "",
            command.synopsis, command.summary);
    if (*command.details) {
        fprintf(out, "\n%s", command.details);
    }
}

// The entry for name is looked up only to print its synopsis. Every caller shown passes a name
// that appears in kCommands, such as "api" or "bench".
int ovcore_usage_error(const char *name) {
    const ovcore_command *command = ovcore_find_command(name);
    fprintf(stderr, "usage: ovcore %s%s%s\n", name, *command->synopsis ? " " : "",
            command->synopsis);
    // 2 is also the exit code the commands use when a file cannot be read.
    return 2;
}
