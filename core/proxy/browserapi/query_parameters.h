// OvQueryParameters: the query parameters of a browser API request. Names
// and values are percent-decoded exactly once, when the query is split, so
// that handlers, the signature check and the host all see the same text that
// the page encoded. A name may occur several times; an absent parameter and
// an empty value read alike.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class OvQueryParameters {
  public:
    OvQueryParameters() = default;
    // Splits `query` (without the leading "?") at "&"; each piece is
    // "name=value", or just "name" with an empty value. Empty pieces are
    // skipped. Names and values are percent-decoded ("+" stays "+"); a
    // malformed escape, or one that decodes to a zero byte, leaves the
    // parameters empty and valid() false.
    explicit OvQueryParameters(std::string_view query);

    // False when the query held a bad escape.
    bool valid() const { return wellFormed; }

    // Adds a decoded pair.
    void add(std::string name, std::string value);
    // One value of `name`, or an empty view when the name is absent.
    std::string_view get(std::string_view name) const;
    // All values of `name`, in the container's order for equal names.
    std::vector<std::string_view> getAll(std::string_view name) const;
    bool contains(std::string_view name) const;
    // A name that occurs more than once, or an empty view.
    std::string_view duplicatedName() const;
    // Every pair, sorted by name and then by value.
    std::vector<std::pair<std::string_view, std::string_view>> sorted() const;

  private:
    std::unordered_multimap<std::string, std::string> values;
    bool wellFormed = true;
};
