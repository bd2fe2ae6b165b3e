/*
** Reading a session address from its text: (ADDRESS=...) alone or as the one
** ADDRESS of a DESCRIPTION. Components other than PROTOCOL, HOST, PORT and
** KEY (COMMUNITY, CMANAGER_NAME, ...) belong to the routing client and are
** ignored here.
*/
#include "nsaddr.h"

#include <strings.h>

#include <string>

#include "nlnv.h"

namespace {

/* One atom component of the address: 0 with the text (present false when
** absent), or NSE_BADADDR when it holds a list. */
int component(const nlnv* adr, const char* name, std::string* out, bool* present) {
  std::string path = "ADDRESS/";
  path += name;
  const char* val = nullptr;
  size_t len = 0;
  int rc = nlnvgap(adr, path.c_str(), path.size(), &val, &len);
  *present = rc == 0;
  if (rc == NLE_NVNOPATH) return 0;
  if (rc) return NSE_BADADDR;
  out->assign(val, len);
  return 0;
}

}  // namespace

/*
** Parse len bytes of address text into out, checked for a call (listening
** false) or a listen. Returns 0, NSE_SYNTAX when the text is no name-value
** binding, NSE_BADADDR when it holds no single ADDRESS or a component is
** missing or bad, or NSE_NOPROTO for a protocol this layer does not have.
*/
int nsaddr_parse(const char* text, size_t len, bool listening, NsAddress* out) {
  nlnv* root = nullptr;
  if (len == 0 || nlnvcrb(text, len, &root) != 0) return NSE_SYNTAX;
  const char* name = nullptr;
  size_t nlen = 0;
  nlnvgtn(root, &name, &nlen);
  const nlnv* adr = nullptr;
  std::string rn(name, nlen);
  if (strcasecmp(rn.c_str(), "ADDRESS") == 0) {
    adr = root;
  } else if (strcasecmp(rn.c_str(), "DESCRIPTION") == 0) {
    const nlnv* found = nullptr;
    if (nlnvfbp(static_cast<const nlnv*>(root), "DESCRIPTION/ADDRESS", 0, &found) == 0) adr = found;
  }
  int rc = NSE_BADADDR;
  if (adr && nlnvisa(adr)) {
    std::string v[4];
    bool has[4];
    static const char* const names[4] = {"PROTOCOL", "HOST", "PORT", "KEY"};
    rc = 0;
    for (int i = 0; i < 4 && rc == 0; i++) rc = component(adr, names[i], &v[i], &has[i]);
    if (rc == 0)
      rc = nstr_check(has[0] ? v[0].c_str() : nullptr, has[1] ? v[1].c_str() : nullptr,
                      has[2] ? v[2].c_str() : nullptr, has[3] ? v[3].c_str() : nullptr, listening,
                      out);
  }
  nlnvdeb(root);
  return rc;
}
