/*
** The two tree schemas as static tables, built at compile time from the kind
** and attribute lists in kz_tree_main.def and kz_tree_pre.def.
*/
#include <array>

#include "kz_tree.h"

namespace {

template <typename... T>
constexpr uint8_t count_of(T...) {
  return static_cast<uint8_t>(sizeof...(T));
}

/* Per-kind start indexes from the per-kind counts. */
template <size_t K>
constexpr std::array<uint16_t, K> starts_of(const std::array<uint8_t, K> &counts) {
  std::array<uint16_t, K> s{};
  uint16_t at = 0;
  for (size_t k = 0; k < K; k++) {
    s[k] = at;
    at = static_cast<uint16_t>(at + counts[k]);
  }
  return s;
}

/* The dense (kind, attribute) -> 1-based slot map. */
template <size_t K, size_t A, size_t L>
constexpr std::array<uint8_t, K * A> slots_of(const std::array<uint8_t, K> &counts,
                                              const std::array<uint16_t, L> &list) {
  std::array<uint8_t, K * A> m{};
  size_t at = 0;
  for (size_t k = 0; k < K; k++)
    for (uint8_t i = 0; i < counts[k]; i++) m[k * A + list[at++]] = static_cast<uint8_t>(i + 1);
  return m;
}

template <size_t K>
constexpr uint8_t most_of(const std::array<uint8_t, K> &counts) {
  uint8_t most = 0;
  for (uint8_t c : counts) most = c > most ? c : most;
  return most;
}

#define SCHEMA_DEF "kz_tree_main.def"
#define SCHEMA_NS main_schema
#define SCHEMA_KINDS MAIN_KIND_END
#define SCHEMA_ATTRS MAIN_ATTR_END
#include "kz_tree_schema.inc"

#define SCHEMA_DEF "kz_tree_pre.def"
#define SCHEMA_NS pre_schema
#define SCHEMA_KINDS PRE_KIND_END
#define SCHEMA_ATTRS PRE_ATTR_END
#include "kz_tree_schema.inc"

static_assert(main_schema::K - 1 == 357 && main_schema::A - 1 == 168,
              "main schema: 357 kinds, 168 attributes");
static_assert(pre_schema::K - 1 == 41 && pre_schema::A - 1 == 25,
              "preprocessing schema: 41 kinds, 25 attributes");
static_assert(most_of(main_schema::counts) == 9 && most_of(pre_schema::counts) == 4,
              "column counts");

}  // namespace

/* The schema record over the tables of namespace ns. */
#define SCHEMA_RECORD(title, ns)                                                      \
  {title, ns::K - 1, ns::A - 1, ns::list.data(), ns::starts.data(), ns::counts.data(), \
   ns::slots.data(), ns::types, ns::kind_names, ns::attr_names, most_of(ns::counts)}

const TreeSchema tree_schema_main = SCHEMA_RECORD("main", main_schema);
const TreeSchema tree_schema_pre = SCHEMA_RECORD("preprocessing", pre_schema);
