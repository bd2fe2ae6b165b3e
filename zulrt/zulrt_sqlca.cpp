// The program-wide communications area. A precompiled unit that includes
// sqlca.h without defining SQLCA_STORAGE_CLASS refers to an external sqlca;
// this is that area, so a program of one or many units links without
// defining it. A unit that defines its own (SQLCA_STORAGE_CLASS empty)
// takes its place: the executable's definition comes first in symbol
// lookup.
#define SQLCA_NONE
#include "sqlca.h"

extern "C" {
__attribute__((visibility("default"))) struct sqlca sqlca = {
    {'S', 'Q', 'L', 'C', 'A', ' ', ' ', ' '}, sizeof(struct sqlca), 0, {0, {0}}, {0}, {0}, {0}, {0}};
}
