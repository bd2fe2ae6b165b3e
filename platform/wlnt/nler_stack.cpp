/*
** Error records, the error stack with frames and signals, and rendering of
** records through the message facilities' catalogues.
*/
#include <cstdio>
#include <cstring>
#include <map>

#include "glossa32.h"
#include "nlerr.h"

void nlerclrl(nlerr *er) {
  if (!er) return;
  *er = nlerr{};
}

int nlerset(nlerr *er, int facility, int code, std::initializer_list<nlerarg> args) {
  if (er) {
    er->facility = facility;
    er->code = code;
    er->kind = NLERK_ERROR;
    er->args.assign(args.begin(), args.end());
    // A text left from an earlier error would win over the new code's catalogue text in nlemrend.
    er->text.clear();
  }
  return code;
}

int nlersett(nlerr *er, int facility, int code, std::string text,
             std::initializer_list<nlerarg> args) {
  if (er) {
    // Must come before the text is stored, since nlerset clears it.
    nlerset(er, facility, code, args);
    er->text = std::move(text);
  }
  return code;
}

nlerstk *nlerini(void) { return new (std::nothrow) nlerstk; }

void nlertrm(nlerstk *stk) { delete stk; }

/* Appends a record, dropping the oldest beyond the limit. */
static void nler_push(nlerstk *stk, nlerr rec) {
  std::lock_guard<std::mutex> g(stk->lock);
  // The limit is kept before the push: with 64 records held, the 65th removes the first.
  if (stk->entries.size() >= NLER_MAXENTRIES) stk->entries.erase(stk->entries.begin());
  stk->entries.push_back(std::move(rec));
}

static int nler_add(nlerstk *stk, int kind, int facility, int code,
                    std::initializer_list<nlerarg> args) {
  if (!stk) return code;
  nlerr rec;
  rec.facility = facility;
  rec.code = code;
  rec.kind = kind;
  rec.args.assign(args.begin(), args.end());
  nler_push(stk, std::move(rec));
  return code;
}

static int nler_signal(nlerstk *stk, int facility, int code) {
  if (!stk) return code;
  // A newer signal replaces a pending one; the earlier error remains only as a record. These
  // fields are set without the lock because signals belong to one thread at a time.
  stk->sigcode = code;
  stk->sigfac = facility;
  return code;
}

nlerframe::nlerframe(nlerstk *s) : stk(s), outer(nullptr), saved_code(0), saved_fac(0) {
  if (!stk) return;
  outer = stk->top;
  // The outer signal is put aside and the mark zeroed, so signalled() reports only what was raised
  // inside this frame.
  saved_code = stk->sigcode;
  saved_fac = stk->sigfac;
  stk->sigcode = 0;
  stk->sigfac = 0;
  stk->top = this;
}

nlerframe::~nlerframe() {
  if (!stk) return;
  stk->top = outer;
  // A handled signal is undone by restoring the outer state. If 400 was raised inside, the outer
  // frame sees its former value again; after nlerrse it sees 400. With pass_on set but nothing
  // pending, the outer signal still comes back.
  if (!pass_on || stk->sigcode == 0) {
    stk->sigcode = saved_code;
    stk->sigfac = saved_fac;
  }
}

int nlerframe::signalled() const { return stk ? stk->sigcode : 0; }

int nlerframe::facility() const { return stk && stk->sigcode ? stk->sigfac : 0; }

int nlerrec(nlerstk *stk, int facility, int code, std::initializer_list<nlerarg> args) {
  return nler_add(stk, NLERK_ERROR, facility, code, args);
}

int nlersec(nlerstk *stk, int facility, int code, std::initializer_list<nlerarg> args) {
  nler_add(stk, NLERK_ERROR, facility, code, args);
  return nler_signal(stk, facility, code);
}

int nlerric(nlerstk *stk, int facility, int code, std::initializer_list<nlerarg> args) {
  return nler_add(stk, NLERK_INTERNAL, facility, code, args);
}

int nlerfic(nlerstk *stk) {
  if (!stk) return 0;
  int fac = 0, code = 0;
  {
    std::lock_guard<std::mutex> g(stk->lock);
    // An empty stack raises nothing and leaves an already pending signal as it is.
    if (stk->entries.empty()) return 0;
    fac = stk->entries.back().facility;
    code = stk->entries.back().code;
  }
  return nler_signal(stk, fac, code);
}

int nlerasi(nlerstk *stk, int facility, int code, std::initializer_list<nlerarg> args) {
  nler_add(stk, NLERK_INTERNAL, facility, code, args);
  // Signals its own code instead of calling nlerfic, which would take the newest record, possibly
  // one that another thread has just added.
  return nler_signal(stk, facility, code);
}

int nlerrse(nlerstk *stk) {
  if (!stk) return 0;
  // The flag stays set until the frame closes, so a signal raised later in the same frame is
  // passed on too.
  if (stk->top) stk->top->pass_on = true;
  return stk->sigcode;
}

int nlersig(const nlerstk *stk) { return stk ? stk->sigcode : 0; }

int nlerlpe(nlerstk *stk, const nlerr *er) {
  // The code comes back even without a stack, so the caller can return it directly.
  if (!stk || !er || er->code == 0) return er ? er->code : 0;
  nler_push(stk, *er);
  return er->code;
}

static const nlerr *nler_nth(const nlerstk *stk, int n) {
  if (!stk || n < 1 || static_cast<size_t>(n) > stk->entries.size()) return nullptr;
  // Records are stored oldest first: of 3, n = 1 is index 2 and n = 3 is index 0. The pointer
  // holds only while the caller keeps the lock.
  return &stk->entries[stk->entries.size() - static_cast<size_t>(n)];
}

int nlergmfi(const nlerstk *stk, int n) {
  if (!stk) return 0;
  std::lock_guard<std::mutex> g(stk->lock);
  const nlerr *e = nler_nth(stk, n);
  return e ? e->facility : 0;
}

int nlergmco(const nlerstk *stk, int n) {
  if (!stk) return 0;
  std::lock_guard<std::mutex> g(stk->lock);
  const nlerr *e = nler_nth(stk, n);
  return e ? e->code : 0;
}

size_t nlercnt(const nlerstk *stk) {
  if (!stk) return 0;
  std::lock_guard<std::mutex> g(stk->lock);
  return stk->entries.size();
}

void nlerpop(nlerstk *stk) {
  if (!stk) return;
  std::lock_guard<std::mutex> g(stk->lock);
  // Only the record goes; a signal it raised stays pending.
  if (!stk->entries.empty()) stk->entries.pop_back();
}

void nlerclr(nlerstk *stk) {
  if (!stk) return;
  std::lock_guard<std::mutex> g(stk->lock);
  stk->entries.clear();
  // Open frames stay linked, and one that closes later still restores the signal it saved.
  stk->sigcode = 0;
  stk->sigfac = 0;
}

std::string nlerstext(const nlerstk *stk) {
  std::string s;
  if (!stk) return s;
  std::vector<nlerr> copy;
  {
    std::lock_guard<std::mutex> g(stk->lock);
    // Rendering works on a copy, so the stack's lock is free while nlemrend takes the registry
    // lock and formats.
    copy = stk->entries;
  }
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
    s += nlemrend(*it);
    s += '\n';
  }
  return s;
}

int nleme2t(const nlerstk *stk, char *buf, size_t cap, size_t *len) {
  std::string s = nlerstext(stk);
  // Set before the buffer is tested, so a call with a null buf still learns the length; the buffer
  // then needs one byte more for the NUL.
  if (len) *len = s.size();
  if (!buf || cap == 0) return NLE_TOOSMALL;
  // With cap 10, a text of 9 bytes fits whole; one of 10 is cut to 9.
  size_t n = s.size() < cap ? s.size() : cap - 1;
  std::memcpy(buf, s.data(), n);
  buf[n] = '\0';
  return n == s.size() ? 0 : NLE_TOOSMALL;
}

/* ---- Message facilities ------------------------------------------------ */

namespace {

struct Facility {
  std::string product;
  std::string name;
  // Owned by the registry; null while the facility has no catalogue.
  lxmfile *file = nullptr;
};

struct Registry {
  std::mutex lock;
  std::map<int, Facility> byno;
  ~Registry() {
    for (auto &[no, f] : byno) lxmclose(f.file);
  }
};

Registry &registry() {
  // Built on first use, so registering from another static initialiser works, and the language
  // makes this first construction thread-safe.
  static Registry r;
  return r;
}

/* Names of the facilities this system uses, for texts of unregistered ones. */
const char *nlem_builtin(int fac) {
  switch (fac) {
    case NLFAC_NL: return "NL";
    case NLFAC_XKP: return "XKP";
    case NLFAC_NPL: return "NPL";
    case NLFAC_NNC: return "NNC";
    case NLFAC_NNF: return "NNF";
    case NLFAC_QTS: return "QTS";
    default: return nullptr;
  }
}

std::string nlem_argtext(const nlerarg &a) {
  return a.kind == nlerarg::INT ? std::to_string(a.i) : a.s;
}

/* Looks up the catalogue text under the registry lock held by the caller. */
const char *nlem_lookup(Registry &r, int fac, int msgno, std::string &name) {
  // The returned text belongs to the catalogue, which nlemfireg may close, so the caller keeps the
  // lock until it has formatted the text. name is set in every case; an unknown facility 99
  // becomes "F99".
  auto it = r.byno.find(fac);
  if (it != r.byno.end()) {
    name = it->second.name;
    return lxmtext(it->second.file, msgno);
  }
  const char *b = nlem_builtin(fac);
  name = b ? b : "F" + std::to_string(fac);
  return nullptr;
}

std::string nlem_strip(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string nlem_fallback(const std::string &name, int msgno, const std::vector<nlerarg> &args) {
  char buf[256];
  lxmfallback(name.c_str(), msgno, buf, sizeof buf);
  std::string s = buf;
  if (!args.empty()) {
    // The arguments would otherwise be lost, as no format places them: "x" and 5 give " [x, 5]".
    s += " [";
    for (size_t i = 0; i < args.size(); i++) {
      if (i) s += ", ";
      s += nlem_argtext(args[i]);
    }
    s += "]";
  }
  return s;
}

std::string nlem_prefix(const std::string &name, int code) {
  char buf[64];
  // The code is padded to five digits: "NL" and 440 give "NL-00440: ".
  std::snprintf(buf, sizeof buf, "%s-%05d: ", name.c_str(), code);
  return buf;
}

}  // namespace

int nlemfireg(nlerr *er, int fac, const char *product, const char *facname) {
  if (fac <= 0 || !product || !*product || !facname || !*facname || std::strlen(facname) > 16)
    return nlersett(er, NLFAC_NL, NLE_BADFAC, "message facility " + std::to_string(fac) +
                                                  ": product or facility name missing");
  std::string prod = product;
  // The cast matters: tolower is undefined for a negative char other than EOF.
  for (char &c : prod) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  LxLanguage lang;
  lxlfromenv(&lang);
  lxmfile *f = nullptr;
  // The catalogue is opened before the lock is taken, so other threads can render meanwhile.
  int rc = lxmopen(prod.c_str(), facname, lang.abbrev, &f);
  Registry &r = registry();
  {
    std::lock_guard<std::mutex> g(r.lock);
    Facility &slot = r.byno[fac];
    // Closes the catalogue of an earlier registration; in a new slot the pointer is null.
    lxmclose(slot.file);
    slot.product = prod;
    slot.name = facname;
    // The slot is filled even when opening failed, so later texts use the registered name.
    slot.file = rc == LXM_OK ? f : nullptr;
  }
  if (rc == LXM_OK) return 0;
  std::string why = rc == LXM_BADFILE ? std::string(lxmlasterror())
                    : rc == LXM_NODIR
                        ? std::string("neither ZULMAR_MESSAGES nor ZULMAR_HOME is set")
                    : *lxmlasterror() ? std::string("no catalogue found (") + lxmlasterror() + ")"
                                      : std::string("no catalogue found");
  return nlersett(er, NLFAC_NL, NLE_NOMSGFILE,
                  "message file of facility " + std::string(facname) + " (product " + prod +
                      ") not loaded: " + why,
                  {facname, prod});
}

const char *nlemfinm(int fac) {
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.byno.find(fac);
  // The name string lives as long as the registration; registrations are never removed.
  if (it != r.byno.end()) return it->second.name.c_str();
  return nlem_builtin(fac);
}

std::string nlemtext(int fac, int msgno, const std::vector<nlerarg> &args) {
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  std::string name;
  const char *t = nlem_lookup(r, fac, msgno, name);
  // Formatted under the lock, because t points into the catalogue.
  if (t) return nlem_strip(nlerfmt(t, args));
  return nlem_fallback(name, msgno, args);
}

std::string nlemrend(const nlerr &rec) {
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  std::string name;
  // Looked up even when the record has its own text, because the prefix needs the name.
  const char *t = nlem_lookup(r, rec.facility, rec.code, name);
  if (!rec.text.empty()) return nlem_prefix(name, rec.code) + nlem_strip(rec.text);
  if (t) return nlem_prefix(name, rec.code) + nlem_strip(nlerfmt(t, rec.args));
  // No prefix is added: the fallback gets the name and number itself.
  return nlem_fallback(name, rec.code, rec.args);
}

/* ---- Formatting with typed arguments ----------------------------------- */

std::string nlerfmt(const char *fmt, const std::vector<nlerarg> &args) {
  std::string out;
  if (!fmt) return out;
  size_t next = 0;
  // Once the arguments run out this gives null without moving on, so no read passes the end.
  auto take = [&]() -> const nlerarg * { return next < args.size() ? &args[next++] : nullptr; };
  const char *p = fmt;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char *start = p++;
    if (*p == '%') {
      out += '%';
      p++;
      continue;
    }
    // The conversion is rebuilt from accepted parts only, so snprintf gets a format that matches
    // the one value passed.
    std::string spec = "%";
    while (*p && std::strchr("-+ #0", *p)) spec += *p++;
    auto number = [&](bool allow_star) {
      if (allow_star && *p == '*') {
        p++;
        const nlerarg *a = take();
        long long v = a && a->kind == nlerarg::INT ? a->i : 0;
        // A star's value is written into spec as digits. The clamp, like the three-digit limit
        // below, keeps the output within buf: 999 decimals and a 19-digit number need about 1020
        // of its 1100 bytes.
        if (v < -999) v = -999;
        if (v > 999) v = 999;
        spec += std::to_string(v);
        return;
      }
      int digits = 0;
      while (*p >= '0' && *p <= '9') {
        if (++digits <= 3) spec += *p;
        p++;
      }
    };
    number(true);
    if (*p == '.') {
      spec += *p++;
      number(true);
    }
    while (*p && std::strchr("hlLqjzt", *p)) p++;
    // The length modifiers just skipped are not kept, since integers are held as long long: "%hd"
    // prints the full value and does not cut it to a short.
    char conv = *p;
    if (!conv) {
      // The format ended inside a conversion, so it is shown as written: "50%" stays "50%".
      out.append(start);
      break;
    }
    p++;
    char buf[1100];
    const nlerarg *a = nullptr;
    switch (conv) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c':
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      case 's': case 'p':
        a = take();
        break;
      case 'n':
        take();  // never written to
        continue;
      default:
        // An unknown conversion is copied as it stands and takes no argument, so the following
        // ones stay in step.
        out.append(start, static_cast<size_t>(p - start));
        continue;
    }
    if (!a) {
      out += "<?>";
      continue;
    }
    if (conv == 's') {
      if (a->kind == nlerarg::STR) {
        std::snprintf(buf, sizeof buf, (spec + "s").c_str(), a->s.c_str());
        // A text longer than the buffer is still shown whole when no precision cuts it.
        out += std::strlen(buf) + 1 < sizeof buf ? std::string(buf) : a->s;
      } else {
        // A number under %s is shown in decimal; width and precision are ignored.
        out += std::to_string(a->i);
      }
      continue;
    }
    // A text under a numeric conversion is shown whole, since snprintf would read its pointer as a
    // number.
    if (a->kind == nlerarg::STR) {
      out += a->s;
      continue;
    }
    switch (conv) {
      case 'd': case 'i':
        // "%05d" with 42 becomes "%05lld" and gives "00042".
        std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), a->i);
        break;
      case 'u': case 'o': case 'x': case 'X':
        // Negative values show their 64-bit pattern: -1 under %x gives sixteen f's.
        std::snprintf(buf, sizeof buf, (spec + "ll" + conv).c_str(),
                      static_cast<unsigned long long>(a->i));
        break;
      case 'p':
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(a->i));
        break;
      case 'c':
        std::snprintf(buf, sizeof buf, (spec + "c").c_str(), static_cast<int>(a->i & 0xff));
        break;
      default:
        // Records hold no floating type, so the integer is converted: "%.2f" with 3 gives "3.00".
        std::snprintf(buf, sizeof buf, (spec + conv).c_str(), static_cast<double>(a->i));
        break;
    }
    out += buf;
  }
  return out;
}
