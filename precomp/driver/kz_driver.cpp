/*
** The precompiler driver: one precompile run from the national-language
** start-up to the exit status.
*/
#include "kz_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "banner.h"
#include "product_version.h"
#include "install_places.h"
#include "kesta35.h"
#include "kesta35_settings.h"
#include "kz_stream.h"

/* Sizes of the driver's buffers; the home directory may be any path the system allows. */
enum { HOME_BUFFER = PATH_MAX, BANNER_BUFFER = 200, LOGON_AREA = ZUL_LOGON_BLOCK };

size_t find_last_dot(const uint32_t *chars, size_t len) {
  for (size_t i = len; i > 0; i--)
    if (chars[i - 1] == '.') return i - 1;
  return 0;
}

/* The 32-bit characters of a text. */
static std::vector<uint32_t> wide(const LxCharset *cs, const char *text) {
  size_t len = std::strlen(text);
  std::vector<uint32_t> w(len + 1);
  w.resize(lxtowide(cs, w.data(), w.size(), text, len, nullptr));
  return w;
}

size_t find_last_dot_text(const LxCharset *cs, const char *name) {
  std::vector<uint32_t> w = wide(cs, name);
  return find_last_dot(w.data(), w.size());
}

std::string strip_extension(const LxCharset *cs, const char *name) {
  std::vector<uint32_t> w = wide(cs, name);
  size_t dot = find_last_dot(w.data(), w.size());
  if (dot == 0) return name;
  std::string out(std::strlen(name) + 1, '\0');
  out.resize(lxfromwide(out.data(), out.size(), w.data(), dot));
  return out;
}

int make_temp_file_name(const char *ext, char *buf, size_t cap) {
  std::string tmpl = std::string("tmpXXXXXX.") + ext;
  if (tmpl.size() + 1 > cap) return -1;
  std::memcpy(buf, tmpl.c_str(), tmpl.size() + 1);
  int fd = mkstemps(buf, static_cast<int>(std::strlen(ext) + 1));
  if (fd < 0) return -1;
  close(fd);
  return 0;
}

void record_temp_file_names(DriverContext *ctx, const char *code, const char *unit) {
  ctx->temp_code = code ? code : "";
  ctx->temp_unit = unit ? unit : "";
}

void remove_temp_files(const char *a, const char *b) {
  if (a) std::remove(a);
  if (b) std::remove(b);
}

bool varchar_keyword_enabled() {
  return true;
}

int message_context_open(DriverContext *ctx) {
  if (kz_facility_open(&ctx->kr2, ctx->env, KZ_PRODUCT, "KR2") != LXM_OK) {
    console_print("KCC-F-NOERRFILE, unable to open error message file, facility KR2\n");
    return 0;
  }
  ctx->msg.cs = ctx->cs;
  ctx->msg.env = ctx->env;
  ctx->msg.kr2 = &ctx->kr2;
  ctx->msg.text_index = kz_option_text_index;
  ctx->msg.reserved = 0;
  return 1;
}

/*
** The memory callbacks of the driver's record (the owner). Blocks come from
** the record's pool: the front end keeps most of what it allocates until the
** end of the run, and the pool frees it then.
*/
static MemoryPool *pool_of(void *owner) { return &static_cast<DriverContext *>(owner)->pool; }
static void *driver_alloc(void *owner, size_t size) { return pool_alloc(pool_of(owner), size); }
static void driver_free(void *owner, void *block, size_t) { pool_free(pool_of(owner), block); }
static void *driver_alloc_exact(void *owner, size_t size) { return pool_alloc_exact(pool_of(owner), size); }
static void *driver_realloc(void *owner, void *block, size_t size) {
  return pool_realloc(pool_of(owner), block, size);
}

namespace {

/* Everything one run holds; the driver's record is its first member. */
struct Run {
  DriverContext ctx;
  LxGlobal *global = nullptr;
  LxEnv env{};
  DiagnosticsCollector diag{};
  TreeHeap heap{};
  OptionSet options;
  ListingRecord listing{};
  CharStream stream{};
  std::string sysconfig;
  bool failed = false;

  /* F n with the text of KR2 message text_n formatted with the input name. */
  void fatal_input(int n) {
    std::string text = kz_msg_format(&ctx.kr2, n, ctx.input_name.c_str());
    diag_report(&diag, "F", 2000 + n, 0, 0, ctx.input_name.c_str(), text.c_str());
  }
};

/* Opens and closes each facility that later steps need. */
bool probe_facilities(const LxEnv *env) {
  bool all = true;
  for (const char *name : {"KCF", "KPE", "KCS", "KG2"}) {
    KzFacility f;
    if (kz_facility_open(&f, env, KZ_PRODUCT, name) != LXM_OK) {
      console_print(("Internal error: no message file, facility " + std::string(name) + "\n").c_str());
      all = false;
    }
    kz_facility_close(&f);
  }
  return all;
}

/* Step 18: settles a few option combinations. Returns false to fail. */
bool reconcile(Run &r) {
  OptionSet *o = &r.options;
  if (option_is(o, OPT_FIPS, KW_YES)) option_set(o, OPT_FIPS, "sql89", 0, OPT_SRC_KEEP);
  if (option_is(o, OPT_FIPS, KW_SQL89)) r.ctx.fips_level = 1;
  else if (option_is(o, OPT_FIPS, KW_SQL92)) r.ctx.fips_level = 2;
  if (r.ctx.fips_level && kz_driver_phases.fips_set_level)
    kz_driver_phases.fips_set_level(&r.ctx, r.ctx.fips_level, 1);
  if (option_text(o, OPT_LNAME)[0] && option_is(o, OPT_LTYPE, KW_NONE))
    option_set(o, OPT_LTYPE, "long", 0, OPT_SRC_KEEP);
  if (!option_is(o, OPT_LTYPE, KW_NONE)) listing_reset(&r.listing);
  r.ctx.input_name = option_text(o, OPT_INAME);
  if (option_is(o, OPT_SQLCHECK, KW_NONE)) {
    std::string text = kz_msg_format(&r.ctx.kr2, 109, r.ctx.input_name.c_str());
    diag_report(&r.diag, "W", 2109, 0, 0, r.ctx.input_name.c_str(), text.c_str());
    option_set(o, OPT_SQLCHECK, "syntax", 0, OPT_SRC_KEEP);
  }
  if (option_is(o, OPT_CODE, KW_CPP) && option_is(o, OPT_PARSE, KW_FULL)) {
    if (option_value(o, OPT_PARSE)->source != OPT_SRC_DEFAULT) {
      r.fatal_input(107);
      return false;
    }
    option_set(o, OPT_PARSE, "partial", 0, OPT_SRC_KEEP);
  }
  if (option_number(o, 35) &&
      ((!option_is(o, OPT_CHAR_MAP, KW_CHARF) && !option_is(o, OPT_CHAR_MAP, KW_STRING)) ||
       !option_is(o, OPT_MODE, KW_ZULMAR))) {
    r.fatal_input(108);
    return false;
  }
  return true;
}

/* Step 28: the listing file. Returns false when it cannot be written. */
bool write_listing_file(Run &r) {
  OptionSet *o = &r.options;
  const char *lname = option_text(o, OPT_LNAME);
  std::string name;
  if (lname[0]) {
    name = lname;
    if (find_last_dot_text(r.ctx.cs, lname) == 0) name += KZ_LISTING_EXT;
  } else {
    name = strip_extension(r.ctx.cs, r.ctx.input_name.c_str()) + KZ_LISTING_EXT;
  }
  FILE *out = std::fopen(name.c_str(), "w");
  if (!out) return false;
  FILE *in = option_is(o, OPT_LTYPE, KW_LONG) ? std::fopen(r.ctx.input_name.c_str(), "r") : nullptr;
  write_listing(&r.diag, &r.listing, in, out,
                static_cast<uint16_t>(option_number(o, OPT_PAGE_WIDTH)));
  if (in) std::fclose(in);
  bool ok = std::fclose(out) == 0;
  return ok;
}

/* Steps 30 and 32: releases what the run holds; may run more than once. */
void teardown(Run &r) {
  if (kz_driver_phases.semantic_end) kz_driver_phases.semantic_end(&r.ctx);
  stream_close(&r.stream);
  tree_heap_release(&r.heap);
  diag_clear(&r.diag);
  options_release(&r.options);
  kz_facility_close(&r.ctx.kr2);
  kz_free(&r.ctx.memory, r.ctx.logon_block, LOGON_AREA);
  r.ctx.logon_block = nullptr;
  r.ctx.logon_area = nullptr;
}

int run(Run &r, int argc, char **argv) {
  DriverContext &ctx = r.ctx;
  ctx.memory = MemoryCallbacks{&ctx, driver_alloc, driver_free, driver_realloc, driver_alloc_exact};
  if (kz_driver_phases.register_checker) kz_driver_phases.register_checker(&ctx);

  /* national-language start-up */
  if (lxginit(&r.global) != 0) return KZ_EXIT_FAILED;
  lxenvinit(&r.env, nullptr);
  ctx.env = &r.env;
  ctx.cs = lxenvcs(&r.env);

  /* the system configuration file: the home's, else the one of the precompiler's directory */
  char home[HOME_BUFFER];
  if (kshome(home, sizeof home) == 0) r.sysconfig = std::string(home) + KZ_SYSCONFIG;
  else if (ksgetsetting("KAZ22", home, sizeof home) == KSS_OK)
    r.sysconfig = std::string(home) + "/kmscfg.cfg";
  FILE *cfg = r.sysconfig.empty() ? nullptr : std::fopen(r.sysconfig.c_str(), "r");
  if (cfg) stream_open(&r.stream, r.sysconfig.c_str(), cfg, STREAM_FILE, ctx.cs, nullptr);
  else stream_open(&r.stream, r.sysconfig.c_str(), nullptr, STREAM_NAME, ctx.cs, nullptr);

  ctx.diag = &r.diag;
  ctx.heap = &r.heap;
  ctx.options = &r.options;

  if (!message_context_open(&ctx) || !probe_facilities(ctx.env)) {
    stream_close(&r.stream);
    return KZ_EXIT_FAILED;
  }

  /* The banner names the product's release, the one --version and the
  ** package name, so that a run shows one version. */
  char banner[BANNER_BUFFER];
  zulbanner(banner, sizeof banner, KZ_BANNER_PRODUCT, ZULMAR_VERSION_NUMBER, 0);
  console_print(banner);

  diag_init(&r.diag, "KCC", 1, 0, console_print, &ctx.memory, &ctx.msg);
  options_load(&r.options, argc, argv, &ctx.memory, &ctx.msg, console_print, kz_option_table,
               OPT_COUNT, kz_positional_options, 2, &r.stream);
  /* Options cut short by refused memory hold no errors=no either: the failure is shown. */
  r.diag.echo = r.options.status == OPT_NO_MEMORY || option_number(&r.options, OPT_ERRORS) ? 1 : 0;
  int status = r.options.status;
  if (status != OPT_OK && status != OPT_NO_SYSCONFIG) {
    diag_report(&r.diag, "F", 2000 + status, 0, 0, r.sysconfig.c_str(),
                r.options.status_text.c_str());
    stream_close(&r.stream);
    return KZ_EXIT_FAILED;
  }
  stream_close(&r.stream);

  /* Memory refused before the passes start: said, as every failed run says why. */
  ctx.logon_block = kz_alloc(&ctx.memory, LOGON_AREA);
  if (!ctx.logon_block || tree_heap_init(&r.heap, &ctx.memory) != 0) {
    console_print("Out of memory before the first pass\n");
    return KZ_EXIT_FAILED;
  }
  ctx.logon_area = zullogonarea(ctx.logon_block, LOGON_AREA);
  if (kz_driver_phases.semantic_start && kz_driver_phases.semantic_start(&ctx) != 0)
    return KZ_EXIT_FAILED;
  if (kz_driver_phases.fips_init) kz_driver_phases.fips_init(&ctx);

  if (!reconcile(r)) return KZ_EXIT_FAILED;

  if (find_last_dot_text(ctx.cs, ctx.input_name.c_str()) == 0) {
    ctx.input_name += KZ_INPUT_EXT;
    option_set(&r.options, OPT_INAME, ctx.input_name.c_str(), 0, OPT_SRC_KEEP);
  }
  FILE *input = std::fopen(ctx.input_name.c_str(), "r");
  if (!input) {
    r.fatal_input(101);
    return KZ_EXIT_FAILED;
  }
  if (kz_driver_phases.compile && kz_driver_phases.compile(&ctx, input) != 0) r.failed = true;
  std::fclose(input);

  if (diag_count(&r.diag) > 0) r.failed = true;
  if (!option_is(&r.options, OPT_LTYPE, KW_NONE) && !write_listing_file(r)) return KZ_EXIT_FAILED;

  if ((option_is(&r.options, OPT_SQLCHECK, KW_SEMANTICS) ||
       option_is(&r.options, OPT_SQLCHECK, KW_FULL)) &&
      option_text(&r.options, OPT_USERID)[0]) {
    zulendwork(ctx.logon_area);
    zullogoffarea(ctx.logon_area);
    zulreleasearea(ctx.logon_area);
  }

  teardown(r);
  if (r.failed) return KZ_EXIT_FAILED;

  KsRuntime *rt = nullptr;
  if (ksrtcre(1, &rt) == 0) ksrtfree(rt);
  return KZ_EXIT_OK;
}

}  // namespace

void kazc_UseOwnPlaces() {
  const std::string &data = os_InstallPlaces().data;
  if (data.empty()) return;
  auto set = [](const char *name) {
    const char *v = std::getenv(name);
    return v && *v;
  };
  struct stat st;
  bool home_messages =
      set("ZULMAR_HOME") &&
      stat((std::string(std::getenv("ZULMAR_HOME")) + "/messages").c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode);
  if (!set("ZULMAR_MESSAGES") && !home_messages)
    setenv("ZULMAR_MESSAGES", (data + "/messages").c_str(), 1);
  if (!set("KAZ22") && !set("ZULMAR_HOME")) setenv("KAZ22", (data + "/kaz22").c_str(), 1);
}

int kazc_main(int argc, char **argv) {
  /* --help is no input file name: the usage, and the ways to the options' own help. */
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(
        "usage: kazc [input [output]] [name=value ...] [config=FILE]\n"
        "  kazc alone prints the option table with the current values,\n"
        "  kazc name=? the help of one option, kazc ? the help of every option.\n",
        stdout);
    return 0;
  }
  /* the facilities' catalogues are read once a run: the driver's check
  ** that they exist, the passes and code generation share them */
  lxmkeep(1);
  Run r;
  int status = run(r, argc, argv);
  /* a run that failed early has not released its holdings yet */
  teardown(r);
  pool_release_all(&r.ctx.pool);
  lxenvend(&r.env);
  lxgend(r.global);
  lxmkeep(0);
  std::fflush(stdout);
  return status;
}
