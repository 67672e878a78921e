// Host names in the form requests carry them: ASCII letters in lower case and
// labels with non-ASCII characters as IDNA A-labels ("Пример.рф" becomes
// "xn--e1afmkfd.xn--p1ai"). Characters are mapped as browsers map them
// (UTS #46, non-transitional: "straße.de" keeps its "ß" as
// "xn--strae-oqa.de"). Every function is reentrant.
#pragma once

#include <string>
#include <string_view>

// True when host_to_ascii() would change `host`: it holds an upper-case ASCII
// letter or a byte outside ASCII.
bool host_needs_ascii(std::string_view host);

// Converts `host` label by label (labels end at '.'). An ASCII label is only
// lower-cased, never refused: rule lists hold names IDNA would refuse ("a_b",
// "x--y", "*"). A label with a byte outside ASCII must be UTF-8 that IDNA
// accepts, and a name with such labels must be at most 255 bytes long once
// converted. Returns 0 with the result in `*out`, or -1 with the reason (a
// static string) in `*error` when `error` is not null.
int host_to_ascii(std::string_view host, std::string *out, const char **error = nullptr);
