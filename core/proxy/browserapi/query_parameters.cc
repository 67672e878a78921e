/*
 * Parses a URL query string into percent-decoded name/value pairs and answers lookups on them. The
 * constructor splits on '&', then each piece at '=', decodes both halves and stores them through
 * add, which keeps repeated names. One bad escape leaves the set empty and not well formed.
 */
#include "core/proxy/browserapi/query_parameters.h"

#include <algorithm>

#include "core/commons/encoding.h"
#include "core/commons/strview.h"

namespace {

// percent_decode() answers an empty text for a bad escape: only a non-empty
// input tells that apart from an empty value.
bool decode_once(std::string_view raw, std::string *out) {
    *out = percent_decode(raw);
    return !out->empty() || raw.empty();
}

}  // namespace

OvQueryParameters::OvQueryParameters(std::string_view query) {
    for (std::string_view piece : strview::split(query, '&', false)) {
        auto [raw_name, raw_value] = strview::split_once(piece, '=', false);
        std::string name, value;
        // One bad escape discards every pair parsed so far, so callers never see part of a query.
        if (!decode_once(raw_name, &name) || !decode_once(raw_value, &value)) {
            values.clear();
            wellFormed = false;
            return;
        }
        add(std::move(name), std::move(value));
    }
}

void OvQueryParameters::add(std::string name, std::string value) {
    values.emplace(std::move(name), std::move(value));
}

std::string_view OvQueryParameters::get(std::string_view name) const {
    auto found = values.find(std::string(name));
    // Empty both for a missing name and for an empty value; contains tells them apart.
    return found == values.end() ? std::string_view() : std::string_view(found->second);
}

std::vector<std::string_view> OvQueryParameters::getAll(std::string_view name) const {
    std::vector<std::string_view> all;
    auto [first, last] = values.equal_range(std::string(name));
    for (auto it = first; it != last; ++it) {
        all.emplace_back(it->second);
    }
    return all;
}

bool OvQueryParameters::contains(std::string_view name) const {
    return values.find(std::string(name)) != values.end();
}

std::string_view OvQueryParameters::duplicatedName() const {
    for (const auto &[name, value] : values) {
        // Answers the first repeated name met in iteration order, or empty when none repeats.
        if (values.count(name) > 1) {
            return name;
        }
    }
    return {};
}

std::vector<std::pair<std::string_view, std::string_view>> OvQueryParameters::sorted() const {
    // The views point into values, so they last only while this object is unchanged.
    std::vector<std::pair<std::string_view, std::string_view>> pairs(values.begin(), values.end());
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}
