// Shared set-up of the front-end tests: the catalogues of the source tree, a
// message context over KR2, and a print callback that collects its output.
#ifndef KZ_TEST_SUPPORT_H
#define KZ_TEST_SUPPORT_H

#include <cstdlib>
#include <string>

#include "kz_options.h"
#include "test_env.h"

namespace kzt {

inline std::string &printed() {
  static std::string text;
  return text;
}

inline void collect(const char *text) { printed() += text; }

inline std::string source_messages() { return zt::source_dir() + "/messages"; }

/* The catalogues of the source tree in the "us" language, facility KR2 open. */
struct Messages {
  zt::ScopedEnv messages{"ZULMAR_MESSAGES", source_messages()};
  zt::ScopedEnv lang{"ZULMAR_LANG", std::string("en_US.US7ASCII")};
  LxEnv env{};
  KzFacility kr2;
  MessageContext msg{};

  Messages() {
    lxenvinit(&env, nullptr);
    kz_facility_open(&kr2, &env, "kaz22", "KR2");
    msg = MessageContext{lxenvcs(&env), &env, &kr2, kz_option_text_index, 0};
  }
};

}  // namespace kzt

#endif  // KZ_TEST_SUPPORT_H
