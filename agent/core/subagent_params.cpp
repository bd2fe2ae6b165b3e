/*
** The agent's parameter readers: snmp.zul and the command-line words.
*/
#include "subagent_params.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "agent_trace.h"
#include "wlnt.h"

namespace {

/* The parameter file: snmp.zul in $XKP_ADMIN or $ZULMAR_HOME/network/admin. */
const nlfndesc kParamFile = {"XKP_ADMIN", {"network", "admin"}, nullptr, "snmp", "zul"};

/* Loads the parameter table on first use. Returns 0 or SQTSX_NOPARAMS. */
int load_params(SubagentService *svc) {
  if (svc->params) return 0;
  if (svc->params_failed) return SQTSX_NOPARAMS;
  nlerr er;
  nlpatbl *tbl = nullptr;
  int rc = nlpains(&er, &kParamFile, svc->argc, svc->argv, &tbl);
  // A missing file is no failure as long as a table came back; any other error, or no table, is.
  if ((rc != 0 && rc != NLE_NOFILE) || !tbl) {
    qtaxtrc_TraceNl(svc->nl, "sqtsxopn", 2, "parameter file: %s", er.text.c_str());
    nlpatrm(tbl);
    // The failure is remembered, so later reads return at once instead of trying the file and
    // tracing the error again.
    svc->params_failed = 1;
    return SQTSX_NOPARAMS;
  }
  svc->params = tbl;
  return 0;
}

/* Reads value number idx of key. Returns its length, 0 when absent, or SQTSX_NOPARAMS. */
int get_value(SubagentService *svc, const char *key, size_t key_len, int idx,
              const char **value) {
  *value = nullptr;
  if (int rc = load_params(svc)) return rc;
  nlerr er;
  const char *v = nullptr;
  size_t len = 0;
  // A failed lookup counts as an absent key: the length is 0 and *value stays null.
  if (nlpagsp(&er, svc->params, key, key_len, idx, &v, &len) != 0) return 0;
  *value = v;
  return static_cast<int>(len);
}

}  // namespace

void sqtsxsda_SetAgentData(SubagentService *svc, void *ctx) {
  if (svc) svc->agent_data = ctx;
}

void *sqtsxgda_GetAgentData(SubagentService *svc) { return svc ? svc->agent_data : nullptr; }

void sqtsxfpt_FreeParams(SubagentService *svc) {
  if (!svc) return;
  // Values handed out by the string readers point into this table and die with it. With the
  // pointer cleared, the next read loads a new table.
  nlpatrm(svc->params);
  svc->params = nullptr;
}

int sqtsxgps_GetParamString(SubagentService *svc, const char *key, size_t key_len,
                            const char **value) {
  *value = nullptr;
  return svc ? get_value(svc, key, key_len, 1, value) : 0;
}

int sqtsxgpv_GetParamValue(SubagentService *svc, const char *key, size_t key_len,
                           const char **value) {
  *value = nullptr;
  return svc ? get_value(svc, key, key_len, 0, value) : 0;
}

int sqtsxgpi_GetParamInt(SubagentService *svc, const char *key, size_t key_len, long *value) {
  *value = svc ? -1 : 0;
  // A null service leaves 0 in *value, whereas an absent key or an unloadable file leaves -1. As
  // -1 could also be a configured value, the result decides, not *value.
  if (!svc) return 0;
  if (int rc = load_params(svc)) return rc;
  nlerr er;
  long v = 0;
  if (nlpagip(&er, svc->params, key, key_len, 1, &v) != 0) return 0;
  *value = v;
  return 1;
}

int sqtsxlsv_ListServices(SubagentService *svc, void *buf, size_t size, size_t *needed) {
  return sqtsxga_GetAllIndices(svc, buf, size, needed);
}

int sqtsxga_GetAllIndices(SubagentService *svc, void *buf, size_t size, size_t *needed) {
  *needed = 0;
  if (!svc) return 0;
  if (int rc = load_params(svc)) return rc;
  nlerr er;
  int count = 0;
  if (nlpagvc(&er, svc->params, "snmp.visibleservices", 0, &count) != 0) {
    qtaxtrc_TraceNl(svc->nl, "sqtsxga", 4, "snmp.visibleservices not there.\n");
    return 0;
  }
  // The pairs are written straight into the caller's buffer, which must therefore be aligned for
  // ServiceIndex.
  auto *pairs = static_cast<ServiceIndex *>(buf);
  char *base = static_cast<char *>(buf);
  size_t names_low = size; /* names are packed downward from the end */
  bool too_small = false, missing = false;
  std::string missing_key;
  for (int i = 1; i <= count; i++) {
    const char *name = nullptr;
    size_t len = 0;
    // One empty element voids the whole list: the result and *needed are 0, even if earlier
    // entries were already written to buf.
    if (nlpagsp(&er, svc->params, "snmp.visibleservices", 0, i, &name, &len) != 0 || len == 0) {
      *needed = 0;
      qtaxtrc_TraceNl(svc->nl, "sqtsxga", 4, "snmp.visibleservices parm is empty.\n");
      return 0;
    }
    *needed += len + 1 + sizeof(ServiceIndex);
    size_t pair_end = static_cast<size_t>(i) * sizeof(ServiceIndex);
    // The second test keeps the unsigned subtraction in the third from wrapping. With 16-byte
    // pairs, the names "a" and "bcd" need 18 + 20 = 38 bytes: at size 38 the names end up starting
    // at 32, just where the pairs stop; at 37 they would start at 31 and overlap.
    if (too_small || len + 1 > names_low || names_low - (len + 1) < pair_end) {
      too_small = true;
      // Nothing more is stored, but the loop goes on so that *needed covers the full list and the
      // caller can retry with it.
      continue;
    }
    names_low -= len + 1;
    std::memcpy(base + names_low, name, len);
    base[names_low + len] = '\0';
    pairs[i - 1].name = base + names_low;
    pairs[i - 1].index = 0;
    std::string key = std::string("snmp.index.") + std::string(name, len);
    long idx = 0;
    // The range is checked on the long before the cast, so a large value counts as missing instead
    // of being cut to a wrong index.
    if (nlpagip(&er, svc->params, key.c_str(), key.size(), 1, &idx) == 0 && idx > 0 &&
        idx <= INT32_MAX) {
      pairs[i - 1].index = static_cast<int32_t>(idx);
    } else {
      missing = true;
      missing_key = key;
    }
  }
  // Tested before missing, because entries that did not fit never had their index looked up.
  if (too_small) return -2;
  if (missing) {
    // With several indexes missing, the last one met is the one recorded.
    qtaxerr_RecordNl(svc->nl, 6, missing_key.c_str());
    qtaxtrc_TraceNl(svc->nl, "sqtsxga", 4, "didn't find a %s parameter", missing_key.c_str());
    return -1;
  }
  /* Ascending index: each position takes the smallest of the pairs after it. */
  for (int i = 0; i < count; i++)
    for (int j = i + 1; j < count; j++)
      if (pairs[j].index < pairs[i].index) {
        // Swapping moves pointers and indexes while the packed names stay put. Indexes 3, 1, 2
        // become 1, 3, 2 and then 1, 2, 3.
        ServiceIndex t = pairs[i];
        pairs[i] = pairs[j];
        pairs[j] = t;
      }
  return count;
}
