/*
** Descriptor areas: sqlald and sqlclu for the program, and DESCRIBE and the
** slots' values for the statements that name a descriptor.
*/
#include "zulrt_descriptor.h"

#include <cstdlib>
#include <cstring>

#include "sqlda.h"

namespace {

template <typename T>
T* Slots(int n) {
  return static_cast<T*>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(T)));
}

/* An area as sqlald allocates it: the program's struct first, then the
** number of slots allocated, which the program's N may no longer say (it
** is commonly set to F after DESCRIBE). */
struct Area {
  struct sqlda da;
  int slots;
};

/* The name into slot i's buffer (cut to its size). */
void PutName(struct sqlda* da, int i, const char* name, size_t len) {
  size_t room = da->M[i] > 0 && da->S[i] ? static_cast<size_t>(da->M[i]) : 0;
  size_t n = len < room ? len : room;
  if (n) std::memcpy(da->S[i], name, n);
  da->C[i] = static_cast<short>(n);
}

}  // namespace

extern "C" {

/* sqlald: a descriptor area of max_items slots with name buffers of
** max_name bytes; null when max_items is not positive, reserved is not 0
** or memory runs out. */
__attribute__((visibility("default"))) struct sqlda* sqlald(int max_items, int max_name,
                                                            int reserved) {
  if (max_items <= 0 || max_items > 32767 || max_name < 0 || max_name > 32767 || reserved != 0)
    return nullptr;
  auto* area = static_cast<Area*>(std::calloc(1, sizeof(Area)));
  if (!area) return nullptr;
  area->slots = max_items;
  struct sqlda* da = &area->da;
  da->N = max_items;
  da->V = Slots<char*>(max_items);
  da->L = Slots<int>(max_items);
  da->T = Slots<short>(max_items);
  da->I = Slots<short*>(max_items);
  da->S = Slots<char*>(max_items);
  da->M = Slots<short>(max_items);
  da->C = Slots<short>(max_items);
  da->P = Slots<short>(max_items);
  da->A = Slots<short>(max_items);
  da->U = Slots<short>(max_items);
  bool ok = da->V && da->L && da->T && da->I && da->S && da->M && da->C && da->P && da->A && da->U;
  for (int i = 0; ok && i < max_items && max_name > 0; i++) {
    da->S[i] = static_cast<char*>(std::calloc(static_cast<size_t>(max_name), 1));
    da->M[i] = static_cast<short>(max_name);
    ok = da->S[i] != nullptr;
  }
  if (!ok) {
    sqlclu(da);
    return nullptr;
  }
  return da;
}

/* sqlclu: frees an area sqlald made, with the name buffers of every slot
** it allocated, whatever the program has set N to since; null is ignored. */
__attribute__((visibility("default"))) void sqlclu(struct sqlda* da) {
  if (!da) return;
  auto* area = reinterpret_cast<Area*>(da);
  for (int i = 0; da->S && i < area->slots; i++) std::free(da->S[i]);
  std::free(da->V);
  std::free(da->L);
  std::free(da->T);
  std::free(da->I);
  std::free(da->S);
  std::free(da->M);
  std::free(da->C);
  std::free(da->P);
  std::free(da->A);
  std::free(da->U);
  std::free(area);
}

}  // extern "C"

bool zulrt_DescriptorSound(const struct sqlda* da, bool with_items, std::string* why) {
  if (!da) {
    *why = "no descriptor area (a null pointer)";
    return false;
  }
  if (da->N < 0 || !da->V || !da->L || !da->T || !da->I || !da->S || !da->M || !da->C) {
    *why = "a descriptor area without its slot arrays";
    return false;
  }
  if (with_items && (da->F < 0 || da->F > da->N)) {
    *why = "the descriptor's F (" + std::to_string(da->F) + ") is not between 0 and its N (" +
           std::to_string(da->N) + ")";
    return false;
  }
  return true;
}

int zulrt_DescribeSelectList(ZulCda* cda, struct sqlda* da) {
  int count = 0;
  while (zdescr(cda, count + 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr) == 0)
    count++;
  if (cda->rc != 0 && cda->rc != ZUL_ERR_NOT_IN_LIST) return cda->rc;
  da->F = count <= da->N ? count : -count;
  for (int i = 0; i < count && i < da->N; i++) {
    int32_t dbsize = 0, dsize = 0;
    int16_t type = 0, prec = 0, scale = 0, nullok = 1;
    char name[256];
    int32_t namel = sizeof name;
    int rc = zdescr(cda, i + 1, &dbsize, &type, name, &namel, &dsize, &prec, &scale, &nullok);
    if (rc) return rc;
    PutName(da, i, name, static_cast<size_t>(namel));
    da->T[i] = type;
    da->L[i] = dsize;
    if (da->P) da->P[i] = prec;
    if (da->A) da->A[i] = scale;
    if (da->U) da->U[i] = nullok ? 1 : 0;
  }
  return 0;
}

void zulrt_DescribeBindVariables(const ZulrtScannedSql& scan, struct sqlda* da) {
  int count = static_cast<int>(scan.names.size());
  da->F = count <= da->N ? count : -count;
  for (int i = 0; i < count && i < da->N; i++) {
    const std::string& name = scan.names[static_cast<size_t>(i)];
    PutName(da, i, name.data(), name.size());
    da->T[i] = ZUL_EXT_VARCHAR2;
    da->L[i] = 0;
    if (da->P) da->P[i] = 0;
    if (da->A) da->A[i] = 0;
    if (da->U) da->U[i] = 1;
  }
}

ZulrtValueResult zulrt_DescriptorInput(const struct sqlda* da, int k, ZulrtInput* in) {
  if (da->L[k] < 0 || (!da->V[k] && !(da->I[k] && *da->I[k] < 0))) return ZULRT_VALUE_BAD_LENGTH;
  return zulrt_InputValue(da->T[k], reinterpret_cast<const unsigned char*>(da->V[k]),
                          static_cast<unsigned long>(da->L[k]), da->I[k], 0, in);
}

ZulrtValueResult zulrt_DescriptorOutput(const struct sqlda* da, int k, ZulrtOutput* out) {
  if (da->L[k] <= 0 || !da->V[k]) return ZULRT_VALUE_BAD_LENGTH;
  return zulrt_OutputPlan(da->T[k], reinterpret_cast<unsigned char*>(da->V[k]),
                          static_cast<unsigned long>(da->L[k]), da->I[k], 1, out);
}
