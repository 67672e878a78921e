// A literal that every match of a rule's regular expression must contain:
// the engine tests it against the URL before running the expression, the way
// it tests a plain rule's shortcut. Unlike the shortcut of a regular
// expression, it is only taken where it is certain: never inside a group or a
// class, never across an escape class or an optional or repeated character,
// and never from an expression with a top-level alternative or anything the
// reader is not sure of ("\Q", extended mode, a brace that is not a plain
// "{n}", "{n,}" or "{n,m}" quantifier).
#pragma once

#include <cstddef>
#include <string>

// The longest literal (lower case) that every match of `expr` (the text
// between a rule's slashes) contains; empty when none is certain.
std::string regex_required_literal(const char *expr, size_t length);
