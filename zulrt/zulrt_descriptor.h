/*
** zulrt_descriptor.h - the descriptor areas of dynamic SQL (sqlda.h): what
** DESCRIBE writes into them, and the program's values they point at as the
** database layer takes and gives them.
*/
#ifndef ZULRT_DESCRIPTOR_H
#define ZULRT_DESCRIPTOR_H

#include <string>

#include "zul73.h"
#include "zulrt_sqltext.h"
#include "zulrt_values.h"

struct sqlda;

/* zulrt_DescriptorSound: whether da can be used (its arrays are there for
** N slots, 0 <= F <= N when inputs or outputs are read); why says what is
** wrong. */
bool zulrt_DescriptorSound(const struct sqlda* da, bool with_items, std::string* why);

/* zulrt_DescribeSelectList: the select list of the statement parsed on cda
** into da. Returns 0 or the layer's code. */
int zulrt_DescribeSelectList(ZulCda* cda, struct sqlda* da);

/* zulrt_DescribeBindVariables: the placeholders of the scanned statement,
** in text order, into da. */
void zulrt_DescribeBindVariables(const ZulrtScannedSql& scan, struct sqlda* da);

/* zulrt_DescriptorInput / zulrt_DescriptorOutput: slot k of da as an input
** value, or as the output plan of a fetch of rows rows (one row: the
** descriptor's buffers hold one value each). */
ZulrtValueResult zulrt_DescriptorInput(const struct sqlda* da, int k, ZulrtInput* in);
ZulrtValueResult zulrt_DescriptorOutput(const struct sqlda* da, int k, ZulrtOutput* out);

#endif
