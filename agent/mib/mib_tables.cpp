/*
** mib_tables.cpp - the agent's MIB as constant tables: subtree descriptors,
** index and column definitions, value-source tables, cache places, traps.
*/
#include "mib_tables.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mib_handlers.h"

namespace {

// Expands to seven components without braces, so it can open a longer initialiser: {P_ARC, 4, 1,
// 1, 1} gives an eleven-component identifier ending its prefix in 62017.
#define P_ARC 1, 3, 6, 1, 4, 1, QTAMIB_ENTERPRISE

/* The four column shapes, and a column that is not served. */
#define C_INT(n) {n, MIB_CLASS_INTEGER, MIB_TAG_INTEGER, INT32_MIN, 2147483647u, 5}
// Counter and gauge differ only in their tag. Both span the full unsigned 32-bit range, which is
// why maximum is a uint32_t while minimum is signed: C_INT needs INT32_MIN at the low end.
#define C_CNT(n) {n, MIB_CLASS_INTEGER, MIB_TAG_COUNTER, 0, 4294967295u, 5}
#define C_GAU(n) {n, MIB_CLASS_INTEGER, MIB_TAG_GAUGE, 0, 4294967295u, 5}
// For text and OID columns the bounds are lengths, not values, since the value that goes with such
// a column is a byte count.
#define C_TXT(n) {n, MIB_CLASS_TEXT, MIB_TAG_OCTETS, 0, 256u, 1}
#define C_OID(n) {n, MIB_CLASS_OID, MIB_TAG_OID, 0, 128u, 1}
// Keeps the column's number and zeroes the rest. The entry has to stay in the list, because
// columns are found by position: dropping one would shift every later column down by one.
#define C_NONE(n) {n, 0, 0, 0, 0u, 0}

/* Index definitions: integer components, and the text parameter name. */
const MibColumnDef kIdx1[] = {C_INT(1)};
// Each component carries number 1, whatever its position in the index, so number cannot be used to
// tell the components apart. Two components suit tables with several rows under one first index.
const MibColumnDef kIdx2[] = {C_INT(1), C_INT(1)};
// Used by subtree 19 alone, whose column 1 is read back from the third index component instead of
// from a query.
const MibColumnDef kIdx3[] = {C_INT(1), C_INT(1), C_INT(1)};
// The text in the middle makes this index variable in length. Subtree 6 relies on its query's sort
// order to match the walk order of such an index.
const MibColumnDef kIdxParam[] = {C_INT(1), C_TXT(1), C_INT(1)};

/* Value-source rows. */
#define S_NONE(n) {n, MIB_FORM_NONE, MIB_KIND_NONE, 0, nullptr, nullptr, MIB_GET_NONE}
// A single-value column: it carries its own statement and its own maximum age, so two columns of
// one subtree can be refreshed at different moments.
#define S_Q(n, form, age, sql) {n, form, MIB_KIND_COMPUTED, age, sql, nullptr, MIB_GET_SCALAR}
// A cell of a row set. It has neither statement nor age of its own; for a table those stand in row
// 0, as S_TABLE writes them, and the select list there must fit the column numbers.
#define S_CELL(n, form, getter) {n, form, MIB_KIND_COMPUTED, 0, nullptr, nullptr, getter}
// The argument is the value itself as text, not a statement. An integer constant is written the
// same way and turned into a number through its form.
#define S_CONST(n, form, text) {n, form, MIB_KIND_CONSTANT, 0, text, nullptr, MIB_GET_CACHED}
// Takes row 0, which no served column uses, to hold the statement and age of the whole table.
// Getter and form are none, so the row cannot be mistaken for a column.
#define S_TABLE(age, sql) {0, MIB_FORM_NONE, MIB_KIND_COMPUTED, age, sql, nullptr, MIB_GET_NONE}

// Gives the start date as dd/mm/yyyy text from a Julian day number. It travels with START_SECONDS
// as arg and arg2 of one column, since the instance view keeps date and time of day under two
// separate keys.
#define START_JULIAN                                          \
  "select to_char(to_date(value, 'J'), 'dd/mm/yyyy')                " \
  "from v$instance where key = 'STARTUP TIME - JULIAN'"
// The second half of the start time, returned as the raw stored number with no conversion in SQL.
// MIB_GET_START_TIME is the getter that receives both statements.
#define START_SECONDS                  \
  "select value from v$instance                " \
  "where key = 'STARTUP TIME - SECONDS'"

/* ---- subtree 1: applTable entry ---- */
const uint32_t kOid1[] = {1, 3, 6, 1, 2, 1, 27, 1, 1};
// Nine entries for columns 0 to 8, from which SUBTREE derives a highest column of 8. Columns 0 and
// 3 are place holders that keep C_TXT(4) at position 4.
const MibColumnDef kCol1[] = {C_NONE(0), C_INT(1), C_TXT(2), C_NONE(3), C_TXT(4),
                              C_INT(5),  C_INT(6), C_INT(7), C_GAU(8)};
// Sixteen rows against nine in kCol1: rows 9 to 15 are empty. The row count and the highest column
// are therefore separate figures, and the highest column is the one that bounds a request. Columns
// 5 and 7 both read the up-time counter, and column 2 looks up "snmp.sid." followed by the service
// name.
const MibColumnSpec kSpec1[] = {
    S_NONE(0),
    {1, MIB_FORM_INTEGER, MIB_KIND_CONSTANT, 0, nullptr, nullptr, MIB_GET_ROW_INDEX},
    {2, MIB_FORM_TEXT, MIB_KIND_PARAM, MIB_AGE_SLOW, "snmp.sid.", nullptr, MIB_GET_CACHED},
    S_NONE(3),
    {4, MIB_FORM_TEXT, MIB_KIND_VERSION, MIB_AGE_SLOW, nullptr, nullptr, MIB_GET_CACHED},
    {5, MIB_FORM_INTEGER, MIB_KIND_COUNTER, 0, nullptr, nullptr, MIB_GET_CACHED},
    {6, MIB_FORM_INTEGER, MIB_KIND_COMPUTED, 0, nullptr, nullptr, MIB_GET_OPER_STATUS},
    {7, MIB_FORM_INTEGER, MIB_KIND_COUNTER, 0, nullptr, nullptr, MIB_GET_CACHED},
    S_Q(8, MIB_FORM_INTEGER, MIB_AGE_FAST, "select sessions_current from v$license"),
    S_NONE(9), S_NONE(10), S_NONE(11), S_NONE(12), S_NONE(13), S_NONE(14), S_NONE(15),
};

/* ---- subtree 2: rdbmsDbTable entry ---- */
const uint32_t kOid2[] = {1, 3, 6, 1, 2, 1, 39, 1, 1, 1};
// Column 2 is an object identifier, so its value is a run of components and not a number or text.
// Its form in kSpec2 has to be MIB_FORM_OID to match.
const MibColumnDef kCol2[] = {C_NONE(0), C_INT(1), C_OID(2), C_TXT(3), C_TXT(4), C_TXT(5)};
// No column here runs a query: the values are the row index, the private arc, a fixed name, the
// service name and a parameter-file entry. That is why the ages are zero throughout.
const MibColumnSpec kSpec2[] = {
    S_NONE(0),
    {1, MIB_FORM_INTEGER, MIB_KIND_CONSTANT, 0, nullptr, nullptr, MIB_GET_ROW_INDEX},
    {2, MIB_FORM_OID, MIB_KIND_CONSTANT, 0, nullptr, nullptr, MIB_GET_PRIVATE_ARC},
    S_CONST(3, MIB_FORM_TEXT, "Zulmar"),
    {4, MIB_FORM_TEXT, MIB_KIND_SERVICE, 0, nullptr, nullptr, MIB_GET_CACHED},
    {5, MIB_FORM_TEXT, MIB_KIND_PARAM, 0, "snmp.contact.", nullptr, MIB_GET_CACHED},
};

/* ---- subtree 3: rdbmsDbInfoTable entry ---- */
const uint32_t kOid3[] = {1, 3, 6, 1, 2, 1, 39, 1, 2, 1};
// Columns 4 and 5 are signed integers holding kilobytes, which is why their queries divide by
// 1024: the byte totals of large databases would pass 2147483647 much sooner.
const MibColumnDef kCol3[] = {C_NONE(0), C_TXT(1), C_TXT(2), C_INT(3), C_INT(4), C_INT(5)};
// Column 5 is used space: total file size less free space. Its query pairs every file with every
// free extent, so each sum is repeated and must be divided back. With files of 4 and 6 MB and five
// free extents of 3 MB in total there are ten pairs: 50 / 5 = 10 MB of files, 6 / 2 = 3 MB free,
// leaving 7 MB, reported as 7168. The doubled percent sign in column 1 matches the same banners as
// a single one would in LIKE.
const MibColumnSpec kSpec3[] = {
    S_NONE(0),
    S_Q(1, MIB_FORM_TEXT, MIB_AGE_SLOW,
        "select banner from v$version where UPPER(banner) like 'ZULMAR%%'"),
    {2, MIB_FORM_TEXT, MIB_KIND_VERSION, MIB_AGE_SLOW, nullptr, nullptr, MIB_GET_CACHED},
    {3, MIB_FORM_INTEGER, MIB_KIND_CONSTANT, MIB_AGE_SLOW, "2", nullptr, MIB_GET_CACHED},
    S_Q(4, MIB_FORM_INTEGER, MIB_AGE_SLOW, "select (sum(bytes) / 1024) from dba_data_files"),
    S_Q(5, MIB_FORM_INTEGER, MIB_AGE_SLOW,
        "select (((sum(df.bytes) /                           count(distinct fs.file_id || ' ' "
        "|| fs.block_id)) -                          (sum(fs.bytes) / count(distinct "
        "df.file_id))) /                         1024)                   from dba_data_files "
        "df, dba_free_space fs"),
};

/* ---- subtree 4: rdbmsSrvTable entry ---- */
const uint32_t kOid4[] = {1, 3, 6, 1, 2, 1, 39, 1, 5, 1};
// The same kinds of value as kCol2 but numbered differently: the private arc is column 1 here and
// column 2 there, so the two lists cannot be shared.
const MibColumnDef kCol4[] = {C_NONE(0), C_OID(1), C_TXT(2), C_TXT(3), C_TXT(4)};
// Columns 1 and 4 use the same sources as columns 2 and 5 of kSpec2, so a change to the contact
// parameter's name has to be made in both tables.
const MibColumnSpec kSpec4[] = {
    S_NONE(0),
    {1, MIB_FORM_OID, MIB_KIND_CONSTANT, 0, nullptr, nullptr, MIB_GET_PRIVATE_ARC},
    S_CONST(2, MIB_FORM_TEXT, "Zulmar"),
    S_CONST(3, MIB_FORM_TEXT, "Zulmar7 Server"),
    {4, MIB_FORM_TEXT, MIB_KIND_PARAM, 0, "snmp.contact.", nullptr, MIB_GET_CACHED},
};

/* ---- subtree 5: rdbmsSrvInfoTable entry ---- */
const uint32_t kOid5[] = {1, 3, 6, 1, 2, 1, 39, 1, 6, 1};
// The gaps at 9, 11 and 12 must stay in step with the S_NONE rows of kSpec5. A column marked
// served here without a source there would have no getter.
const MibColumnDef kCol5[] = {C_NONE(0), C_TXT(1),  C_GAU(2),   C_CNT(3),   C_CNT(4),
                              C_CNT(5),  C_CNT(6),  C_CNT(7),   C_CNT(8),   C_NONE(9),
                              C_CNT(10), C_NONE(11), C_NONE(12), C_GAU(13), C_GAU(14)};
// Activity figures use the fast age, 3000 hundredths or 30 seconds; the start time and the session
// limit use the slow one, 300 seconds, as they change rarely. Column 2 adds commits and rollbacks,
// so it counts finished transactions of either outcome; column 4 likewise adds both kinds of block
// get.
const MibColumnSpec kSpec5[] = {
    S_NONE(0),
    {1, MIB_FORM_TEXT, MIB_KIND_COMPUTED, MIB_AGE_SLOW, START_JULIAN, START_SECONDS,
     MIB_GET_START_TIME},
    S_Q(2, MIB_FORM_INTEGER, MIB_AGE_FAST,
        "select sum(value) from v$sysstat                where name = 'user commits' or "
        "name='user rollbacks'"),
    S_Q(3, MIB_FORM_INTEGER, MIB_AGE_FAST,
        "select value from v$sysstat where name = 'physical reads'"),
    S_Q(4, MIB_FORM_INTEGER, MIB_AGE_FAST,
        "select sum(value) from v$sysstat       where (name = 'consistent gets' or name = 'db "
        "block gets')"),
    S_Q(5, MIB_FORM_INTEGER, MIB_AGE_FAST,
        "select value from v$sysstat where name = 'physical writes'"),
    S_Q(6, MIB_FORM_INTEGER, MIB_AGE_FAST,
        "select value from v$sysstat where name = 'db block changes'"),
    S_Q(7, MIB_FORM_INTEGER, MIB_AGE_FAST, "select sum(phyblkrd) from v$filestat"),
    S_Q(8, MIB_FORM_INTEGER, MIB_AGE_FAST, "select sum(phyblkwrt) from v$filestat"),
    S_NONE(9),
    S_Q(10, MIB_FORM_INTEGER, MIB_AGE_FAST,
        "select value from v$sysstat where name = 'user calls'"),
    S_NONE(11),
    S_NONE(12),
    S_Q(13, MIB_FORM_INTEGER, MIB_AGE_FAST, "select sessions_highwater from v$license"),
    S_Q(14, MIB_FORM_INTEGER, MIB_AGE_SLOW, "select sessions_max from v$license"),
};

/* ---- subtree 6: rdbmsSrvParamTable entry ---- */
const uint32_t kOid6[] = {1, 3, 6, 1, 2, 1, 39, 1, 7, 1};
// Column 1 repeats the parameter name that is also the text component of the index.
const MibColumnDef kCol6[] = {C_NONE(0), C_TXT(1), C_INT(2), C_NONE(3), C_TXT(4)};
// The select list lines up with columns 1 to 4: name, the constant 1, the constant 0 for unserved
// column 3, and the value. Sorting by length before name gives the order SNMP uses for
// length-prefixed text indexes: "sessions" with 8 letters comes before "processes" with 9,
// although plain alphabetical order would reverse them. Without it a get-next walk would not see
// the rows in ascending order.
const MibColumnSpec kSpec6[] = {
    S_TABLE(MIB_AGE_SLOW,
            "select name, 1, 0, value       from v$parameter order by length(name), name"),
    S_CELL(1, MIB_FORM_TEXT, MIB_GET_PARAM_CELL),
    S_CELL(2, MIB_FORM_INTEGER, MIB_GET_PARAM_CELL),
    S_NONE(3),
    S_CELL(4, MIB_FORM_TEXT, MIB_GET_PARAM_CELL),
    S_NONE(5),
};

/* ---- subtree 7: rdbmsRelTable entry ---- */
const uint32_t kOid7[] = {1, 3, 6, 1, 2, 1, 39, 1, 9, 1};
const MibColumnDef kCol7[] = {C_NONE(0), C_INT(1), C_TXT(2)};
// Neither column reads a table row: column 1 comes from the database's state, and column 2 uses
// the same pair of start-time statements as column 1 of subtree 5. Row 0 is therefore empty,
// although the index has two components.
const MibColumnSpec kSpec7[] = {
    S_NONE(0),
    S_CELL(1, MIB_FORM_INTEGER, MIB_GET_REL_STATE),
    {2, MIB_FORM_TEXT, MIB_KIND_COMPUTED, MIB_AGE_SLOW, START_JULIAN, START_SECONDS,
     MIB_GET_START_TIME},
};

/* ---- subtree 8: statistics ---- */
const uint32_t kOid8[] = {P_ARC, 4, 1, 1, 1};
// All 25 columns are counters, in the same order as the STAT rows of kSpec8. A new statistic needs
// an entry in both lists at the same position.
const MibColumnDef kCol8[] = {
    C_NONE(0), C_CNT(1),  C_CNT(2),  C_CNT(3),  C_CNT(4),  C_CNT(5),  C_CNT(6),
    C_CNT(7),  C_CNT(8),  C_CNT(9),  C_CNT(10), C_CNT(11), C_CNT(12), C_CNT(13),
    C_CNT(14), C_CNT(15), C_CNT(16), C_CNT(17), C_CNT(18), C_CNT(19), C_CNT(20),
    C_CNT(21), C_CNT(22), C_CNT(23), C_CNT(24), C_CNT(25)};
// Joins adjacent string literals, so name has to be a literal and not a variable. STAT(7, "parse
// count") ends its statement in where name = 'parse count'. A quote inside the name would end the
// SQL string early.
#define STAT(n, name) \
  S_Q(n, MIB_FORM_INTEGER, MIB_AGE_FAST, "select value from v$sysstat where name = '" name "'")
// Each statistic is a separate statement with its own 30-second age, so two values read in one
// walk may belong to slightly different moments.
const MibColumnSpec kSpec8[] = {
    S_NONE(0),
    STAT(1, "consistent changes"),
    STAT(2, "consistent gets"),
    STAT(3, "db block changes"),
    STAT(4, "db block gets"),
    STAT(5, "free buffer inspected"),
    STAT(6, "free buffer requested"),
    STAT(7, "parse count"),
    STAT(8, "physical reads"),
    STAT(9, "physical writes"),
    STAT(10, "redo entries"),
    STAT(11, "redo log space requests"),
    STAT(12, "redo synch writes"),
    STAT(13, "sorts (disk)"),
    STAT(14, "sorts (memory)"),
    STAT(15, "sorts (rows)"),
    STAT(16, "table fetch by rowid"),
    STAT(17, "table fetch continued row"),
    STAT(18, "table scan blocks gotten"),
    STAT(19, "table scan rows gotten"),
    STAT(20, "table scans (long tables)"),
    STAT(21, "table scans (short tables)"),
    STAT(22, "user calls"),
    STAT(23, "user commits"),
    STAT(24, "user rollbacks"),
    STAT(25, "write requests"),
};

/* ---- subtree 9: tablespaces ---- */
const uint32_t kOid9[] = {P_ARC, 4, 1, 2, 1};
// Column 1 is the row number; columns 3, 4 and 6 are kilobytes, and column 5 is the status code
// that the query's decode produces.
const MibColumnDef kCol9[] = {C_NONE(0), C_INT(1), C_TXT(2), C_INT(3),
                              C_INT(4),  C_INT(5), C_INT(6)};
// The select list gives name, total size, used size, status and largest free extent for columns 2
// to 6; the leading 1 only fills position 1, which is served as the row number. Sizes are divided
// back as in kSpec3, but within one tablespace. Two files of 30720 KB together and three free
// extents of 6144 KB together make six joined rows: 92160 / 3 = 30720 total, 12288 / 2 = 6144
// free, so 24576 used. The blank between file and block number keeps file 1, block 23 distinct
// from file 12, block 3.
const MibColumnSpec kSpec9[] = {
    S_TABLE(MIB_AGE_SLOW,
            "select 1, ts.tablespace_name,                         (sum(df.bytes) /           "
            "                count(distinct fs.file_id || ' ' || fs.block_id)) /              "
            "               1024,                         ((sum(df.bytes) /                   "
            "        count(distinct fs.file_id || ' ' || fs.block_id)) -                      "
            "    (sum(fs.bytes) / count(distinct df.file_id))) /                             "
            "1024,                         decode(ts.status, 'ONLINE', 1, 'OFFLINE', 2,       "
            "                                    'INVALID', 3, 'READ ONLY', 4, 0),            "
            "             max(fs.bytes) / 1024                         from dba_tablespaces "
            "ts, dba_data_files df,                              dba_free_space fs            "
            "             where ts.tablespace_name = df.tablespace_name                       "
            "    and ts.tablespace_name = fs.tablespace_name                         group by "
            "ts.tablespace_name, ts.status"),
    {1, MIB_FORM_INTEGER, MIB_KIND_CONSTANT, 0, nullptr, nullptr, MIB_GET_ROW_NUMBER},
    S_CELL(2, MIB_FORM_TEXT, MIB_GET_NUMBERED_CELL),
    S_CELL(3, MIB_FORM_INTEGER, MIB_GET_NUMBERED_CELL),
    S_CELL(4, MIB_FORM_INTEGER, MIB_GET_NUMBERED_CELL),
    S_CELL(5, MIB_FORM_INTEGER, MIB_GET_NUMBERED_CELL),
    S_CELL(6, MIB_FORM_INTEGER, MIB_GET_NUMBERED_CELL),
};

/* ---- subtree 10: data files ---- */
const uint32_t kOid10[] = {P_ARC, 4, 1, 3, 1};
// Columns 4 to 9 are counters matching the read and write figures in the query; the size in column
// 3 is a plain integer in kilobytes.
const MibColumnDef kCol10[] = {C_NONE(0), C_INT(1), C_TXT(2), C_INT(3), C_CNT(4),
                               C_CNT(5),  C_CNT(6), C_CNT(7), C_CNT(8), C_CNT(9)};
// Column 1 is a real cell, the file's own number, where subtrees 9 and 11 serve a row number. File
// numbers may have gaps, so the step to the next row cannot just add one, and this subtree has its
// own get-next handler. The order by file number makes the rows come in index order.
const MibColumnSpec kSpec10[] = {
    S_TABLE(MIB_AGE_FAST,
            "select file_id, file_name,                          bytes / 1024, phyrds, "
            "phywrts, phyblkrd, phyblkwrt,                          readtim, writetim         "
            "                 from dba_data_files, v$filestat                          where "
            "dba_data_files.file_id = v$filestat.file#                          order by "
            "v$filestat.file#"),
    S_CELL(1, MIB_FORM_INTEGER, MIB_GET_FILE_CELL),
    S_CELL(2, MIB_FORM_TEXT, MIB_GET_FILE_CELL),
    S_CELL(3, MIB_FORM_INTEGER, MIB_GET_FILE_CELL),
    S_CELL(4, MIB_FORM_INTEGER, MIB_GET_FILE_CELL),
    S_CELL(5, MIB_FORM_INTEGER, MIB_GET_FILE_CELL),
    S_CELL(6, MIB_FORM_INTEGER, MIB_GET_FILE_CELL),
    S_CELL(7, MIB_FORM_INTEGER, MIB_GET_FILE_CELL),
    S_CELL(8, MIB_FORM_INTEGER, MIB_GET_FILE_CELL),
    S_CELL(9, MIB_FORM_INTEGER, MIB_GET_FILE_CELL),
};

/* ---- subtree 11: library cache namespaces ---- */
const uint32_t kOid11[] = {P_ARC, 4, 1, 4, 1};
// Columns 3 to 8 hold the same six counters that subtree 12 gives as totals in its columns 1 to 6.
const MibColumnDef kCol11[] = {C_NONE(0), C_INT(1), C_TXT(2), C_CNT(3), C_CNT(4),
                               C_CNT(5),  C_CNT(6), C_CNT(7), C_CNT(8)};
// The leading 0 in the select list only keeps the namespace at position 2. As rows are indexed by
// their number, the order by matters: it gives a namespace the same number after every refresh as
// long as the set of namespaces is unchanged.
const MibColumnSpec kSpec11[] = {
    S_TABLE(MIB_AGE_FAST,
            "select 0, namespace, gets, gethits, pins, pinhits,                 reloads, "
            "invalidations from v$librarycache                 order by namespace"),
    {1, MIB_FORM_INTEGER, MIB_KIND_CONSTANT, 0, nullptr, nullptr, MIB_GET_ROW_NUMBER},
    S_CELL(2, MIB_FORM_TEXT, MIB_GET_NUMBERED_CELL),
    S_CELL(3, MIB_FORM_INTEGER, MIB_GET_NUMBERED_CELL),
    S_CELL(4, MIB_FORM_INTEGER, MIB_GET_NUMBERED_CELL),
    S_CELL(5, MIB_FORM_INTEGER, MIB_GET_NUMBERED_CELL),
    S_CELL(6, MIB_FORM_INTEGER, MIB_GET_NUMBERED_CELL),
    S_CELL(7, MIB_FORM_INTEGER, MIB_GET_NUMBERED_CELL),
    S_CELL(8, MIB_FORM_INTEGER, MIB_GET_NUMBERED_CELL),
};

/* ---- subtree 12: library cache totals ---- */
const uint32_t kOid12[] = {P_ARC, 4, 1, 5, 1};
const MibColumnDef kCol12[] = {C_NONE(0), C_CNT(1), C_CNT(2), C_CNT(3),
                               C_CNT(4),  C_CNT(5), C_CNT(6)};
// Sums over the namespaces of subtree 11, fetched by separate statements and not derived from that
// subtree's cached rows. A total may therefore differ from the sum of the rows served at the same
// time.
const MibColumnSpec kSpec12[] = {
    S_NONE(0),
    S_Q(1, MIB_FORM_INTEGER, MIB_AGE_FAST, "select sum(gets) from v$librarycache"),
    S_Q(2, MIB_FORM_INTEGER, MIB_AGE_FAST, "select sum(gethits) from v$librarycache"),
    S_Q(3, MIB_FORM_INTEGER, MIB_AGE_FAST, "select sum(pins) from v$librarycache"),
    S_Q(4, MIB_FORM_INTEGER, MIB_AGE_FAST, "select sum(pinhits) from v$librarycache"),
    S_Q(5, MIB_FORM_INTEGER, MIB_AGE_FAST, "select sum(reloads) from v$librarycache"),
    S_Q(6, MIB_FORM_INTEGER, MIB_AGE_FAST, "select sum(invalidations) from v$librarycache"),
};

/* ---- subtree 13: shared memory areas ---- */
const uint32_t kOid13[] = {P_ARC, 4, 1, 6, 1};
const MibColumnDef kCol13[] = {C_NONE(0), C_INT(1), C_INT(2), C_INT(3), C_INT(4)};
const MibColumnSpec kSpec13[] = {
    S_NONE(0),
    S_Q(1, MIB_FORM_INTEGER, MIB_AGE_SLOW,
        "select value / 1024 from v$sga where name = 'Fixed Size'"),
    S_Q(2, MIB_FORM_INTEGER, MIB_AGE_SLOW,
        "select value / 1024 from v$sga where name = 'Variable Size'"),
    S_Q(3, MIB_FORM_INTEGER, MIB_AGE_SLOW,
        "select value from v$sga where name = 'Database Buffers'"),
    S_Q(4, MIB_FORM_INTEGER, MIB_AGE_SLOW, "select value from v$sga where name = 'Redo Buffers'"),
};

/* ---- subtree 14: instance parameters ---- */
const uint32_t kOid14[] = {P_ARC, 4, 1, 7, 1};
// Column 21 is the one text column among integers; its row in kSpec14 is written with S_Q and
// MIB_FORM_TEXT because PARM fixes the integer form.
const MibColumnDef kCol14[] = {
    C_NONE(0), C_INT(1),  C_INT(2),  C_INT(3),  C_INT(4),  C_INT(5),  C_INT(6),  C_INT(7),
    C_INT(8),  C_INT(9),  C_INT(10), C_INT(11), C_INT(12), C_INT(13), C_INT(14), C_INT(15),
    C_INT(16), C_INT(17), C_INT(18), C_INT(19), C_INT(20), C_TXT(21), C_INT(22), C_INT(23),
    C_INT(24), C_INT(25), C_INT(26), C_INT(27), C_INT(28), C_INT(29)};
// Builds the statement by joining literals, as STAT does, but with the slow age, since parameters
// seldom change. It fits only parameters whose stored text is a number.
#define PARM(n, name)                      \
  S_Q(n, MIB_FORM_INTEGER, MIB_AGE_SLOW, \
      "select value from v$parameter                   where name = '" name "'")
// Column 23 holds TRUE or FALSE in the database, which an integer column cannot carry, so the
// query replaces them with 1 and 2, the SNMP convention for true and false.
const MibColumnSpec kSpec14[] = {
    S_NONE(0),
    PARM(1, "db_block_buffers"),
    PARM(2, "db_block_checkpoint_batch"),
    PARM(3, "db_block_size"),
    PARM(4, "db_file_simultaneous_writes"),
    PARM(5, "db_file_multiblock_read_count"),
    PARM(6, "distributed_lock_timeout"),
    PARM(7, "distributed_recovery_connection_hold_time"),
    PARM(8, "distributed_transactions"),
    PARM(9, "log_archive_buffer_size"),
    PARM(10, "log_archive_buffers"),
    PARM(11, "log_buffer"),
    PARM(12, "log_checkpoint_interval"),
    PARM(13, "log_checkpoint_timeout"),
    PARM(14, "log_files"),
    PARM(15, "max_rollback_segments"),
    PARM(16, "mts_max_dispatchers"),
    PARM(17, "mts_max_servers"),
    PARM(18, "mts_servers"),
    PARM(19, "open_cursors"),
    PARM(20, "open_links"),
    S_Q(21, MIB_FORM_TEXT, MIB_AGE_SLOW,
        "select value from v$parameter                   where name = 'optimizer_mode'"),
    PARM(22, "processes"),
    S_Q(23, MIB_FORM_INTEGER, MIB_AGE_SLOW,
        "select replace(replace(value, 'TRUE', 1), 'FALSE', 2)                   from "
        "v$parameter where name = 'serializable'"),
    PARM(24, "sessions"),
    PARM(25, "shared_pool_size"),
    PARM(26, "sort_area_size"),
    PARM(27, "sort_area_retained_size"),
    PARM(28, "transactions"),
    PARM(29, "transactions_per_rollback_segment"),
};

/* ---- subtree 15: replication totals ---- */
const uint32_t kOid15[] = {P_ARC, 4, 3, 1, 1};
const MibColumnDef kCol15[] = {C_NONE(0), C_GAU(1), C_INT(2), C_INT(3), C_INT(4)};
// Columns 2 and 3 count replicated triggers that are not enabled and packages that are not valid,
// so zero is the healthy figure. Column 3 compares the type as well as the name, because a package
// and its body share one name and would otherwise be paired with each other.
const MibColumnSpec kSpec15[] = {
    S_NONE(0),
    S_Q(1, MIB_FORM_INTEGER, MIB_AGE_FAST, "select count(*) from dba_2pc_pending"),
    S_Q(2, MIB_FORM_INTEGER, MIB_AGE_FAST,
        "select count(*) from dba_repobject rpo, dba_triggers trg                   where "
        "rpo.type = 'TRIGGER' and                         rpo.oname = trg.trigger_name and   "
        "                      trg.status != 'ENABLED'"),
    S_Q(3, MIB_FORM_INTEGER, MIB_AGE_FAST,
        "select count(*) from dba_repobject rpo, dba_objects obj                where "
        "(rpo.type = 'PACKAGE' or rpo.type = 'PACKAGE BODY') and                      "
        "(rpo.oname = obj.object_name and                       rpo.type = obj.object_type) "
        "and                      obj.status != 'VALID'"),
    S_Q(4, MIB_FORM_INTEGER, MIB_AGE_FAST, "select count(*) from dba_repcat"),
};

/* ---- subtrees 16 to 18: replication groups, master sites, snapshot sites ---- */
const uint32_t kOid16[] = {P_ARC, 4, 3, 2, 1};
const MibColumnDef kCol16[] = {C_NONE(0), C_INT(1), C_TXT(2), C_INT(3), C_INT(4), C_INT(5)};
// One statement feeds three subtrees. Its ten values are the five columns here, then three counts
// that fit the columns of subtree 17, then a link name and a count that fit those of subtree 18.
// The counts are DISTINCT because the joins multiply rows. For the role, master and masterdef are
// joined: 'YY' gives 1, 'YN' gives 2 and anything else 3. Changing the order of the select list
// affects all three subtrees.
const MibColumnSpec kSpec16[] = {
    S_TABLE(MIB_AGE_FAST,
            "select 0, rc.sname,        decode(rc.master || rs2.masterdef, 'YY', '1', 'YN', "
            "'2', '3'),        decode(rc.status, 'NORMAL', '1', 'QUIESCING', '2', 'QUIESCED', "
            "'3'),        count(DISTINCT rs.rowid),        count(DISTINCT rcl.id || "
            "rcl.source),        count(DISTINCT rrs.rowid),        count(DISTINCT rs.dblink),  "
            "      rs2.dblink,        count(DISTINCT sn.rowid)        from dba_repcat rc, "
            "dba_repschema rs, dba_represolution_statistics rrs,            dba_repcatlog rcl, "
            "dba_repschema rs2, dba_snapshots sn        where rc.sname = rs.sname          and "
            "rs.dblink not in (select global_name from global_name)          and rs.sname = "
            "rcl.sname (+)          and rs.sname = rrs.sname (+)          and (rcl.status = "
            "'ERROR' or rcl.status is null)          and rc.sname = rs2.sname          and "
            "(rs2.dblink in (select global_name from global_name) or               "
            "rs2.snapmaster = 'Y')          and rc.sname = sn.owner (+)        group by "
            "rc.sname, rc.master, rc.status, rs2.dblink, rs2.masterdef        order by "
            "rc.sname"),
    {1, MIB_FORM_INTEGER, MIB_KIND_CONSTANT, 0, nullptr, nullptr, MIB_GET_ROW_NUMBER},
    S_CELL(2, MIB_FORM_TEXT, MIB_GET_REPL_CELL),
    S_CELL(3, MIB_FORM_INTEGER, MIB_GET_REPL_CELL),
    S_CELL(4, MIB_FORM_INTEGER, MIB_GET_REPL_CELL),
    S_CELL(5, MIB_FORM_INTEGER, MIB_GET_REPL_CELL),
};
const uint32_t kOid17[] = {P_ARC, 4, 3, 3, 1};
const MibColumnDef kCol17[] = {C_NONE(0), C_GAU(1), C_GAU(2), C_INT(3)};
// The null statement is deliberate in the table scheme: the record in qtamib_Served names table 4
// as the query table, so rows come from the statement of kSpec16.
const MibColumnSpec kSpec17[] = {
    S_TABLE(MIB_AGE_FAST, nullptr),
    S_CELL(1, MIB_FORM_INTEGER, MIB_GET_REPL_CELL),
    S_CELL(2, MIB_FORM_INTEGER, MIB_GET_REPL_CELL),
    S_CELL(3, MIB_FORM_INTEGER, MIB_GET_REPL_CELL),
};
const uint32_t kOid18[] = {P_ARC, 4, 3, 4, 1};
const MibColumnDef kCol18[] = {C_NONE(0), C_TXT(1), C_INT(2)};
// Like kSpec17 it has no statement of its own and depends on that of kSpec16 through query_table.
const MibColumnSpec kSpec18[] = {
    S_TABLE(MIB_AGE_FAST, nullptr),
    S_CELL(1, MIB_FORM_TEXT, MIB_GET_REPL_CELL),
    S_CELL(2, MIB_FORM_INTEGER, MIB_GET_REPL_CELL),
};

/* ---- subtree 19: deferred transactions ---- */
const uint32_t kOid19[] = {P_ARC, 4, 3, 5, 1};
const MibColumnDef kCol19[] = {C_NONE(0), C_INT(1), C_TXT(2), C_GAU(3), C_GAU(4), C_GAU(5)};
// The select list starts with the group name, which is not served: column 1 answers with the third
// index component instead. The outer joins keep a link that has no deferred transactions or
// errors, with counts of 0. Ordering by group and then link keeps the links of one group together.
const MibColumnSpec kSpec19[] = {
    S_TABLE(MIB_AGE_FAST,
            "select rs.sname, rs.dblink,                        count(DISTINCT "
            "dtd.deferred_tran_id ||                                       "
            "dtd.deferred_tran_db),                         count(DISTINCT de.deferred_tran_id "
            "||                                        de.deferred_tran_db),                   "
            "     count(DISTINCT rcl.id)                 from dba_repschema rs, deftrandest "
            "dtd,                      deferror de, dba_db_links dl,                      "
            "dba_repcatlog rcl                 where rs.dblink = dl.db_link and               "
            "        rs.dblink = dtd.dblink (+) and                       rs.dblink = "
            "de.deferred_tran_db (+) and                       rs.dblink not in (select "
            "global_name                                           from global_name) and       "
            "                rs.sname = rcl.sname (+) and                       rs.dblink = "
            "rcl.source (+)                 group by rs.sname, rs.dblink                 order "
            "by rs.sname, rs.dblink"),
    {1, MIB_FORM_INTEGER, MIB_KIND_CONSTANT, 0, nullptr, nullptr, MIB_GET_THIRD_INDEX},
    S_CELL(2, MIB_FORM_TEXT, MIB_GET_DEFERRED_CELL),
    S_CELL(3, MIB_FORM_INTEGER, MIB_GET_DEFERRED_CELL),
    S_CELL(4, MIB_FORM_INTEGER, MIB_GET_DEFERRED_CELL),
    S_CELL(5, MIB_FORM_INTEGER, MIB_GET_DEFERRED_CELL),
};

/* ---- subtree 20: event notifications ---- */
const uint32_t kOid20[] = {P_ARC, 12, 1, 1, 1};
// Has no value-source table, since its handlers do not work from specs. The list is also read by
// EV below, so the event trap's varbinds take their class and tag from here.
const MibColumnDef kCol20[] = {C_NONE(0), C_INT(1), C_TXT(2), C_INT(3), C_TXT(4), C_TXT(5),
                               C_INT(6),  C_TXT(7), C_INT(8), C_TXT(9), C_TXT(10), C_TXT(11)};

/* Operations records, one per subtree: the address names the subtree. */
#define OPS(get, next) {nullptr, nullptr, get, next, nullptr, nullptr, nullptr, nullptr}
// Handlers receive only a pointer into this array and find their subtree by comparing addresses.
// Equal-looking entries must therefore stay separate: if subtrees 1 and 2 shared one record,
// qtamibfs_FindServed would return subtree 1 for both. Entry i - 1 belongs to subtree i.
const MibSubtreeOps kOps[MIB_SUBTREES] = {
    OPS(qtamhpg_PerDbGet, qtamhpn_PerDbGetNext),       // 1
    OPS(qtamhpg_PerDbGet, qtamhpn_PerDbGetNext),       // 2
    OPS(qtamhpg_PerDbGet, qtamhpn_PerDbGetNext),       // 3
    OPS(qtamhpg_PerDbGet, qtamhpn_PerDbGetNext),       // 4
    OPS(qtamhpg_PerDbGet, qtamhpn_PerDbGetNext),       // 5
    OPS(qtamhag_ParamGet, qtamhan_ParamGetNext),       // 6
    OPS(qtamhrg_RelationGet, qtamhrn_RelationGetNext), // 7
    OPS(qtamhpg_PerDbGet, qtamhpn_PerDbGetNext),       // 8
    OPS(qtamhng_NumberedGet, qtamhnn_NumberedGetNext), // 9
    OPS(qtamhng_NumberedGet, qtamhfn_FileGetNext),     // 10
    OPS(qtamhng_NumberedGet, qtamhnn_NumberedGetNext), // 11
    OPS(qtamhpg_PerDbGet, qtamhpn_PerDbGetNext),       // 12
    OPS(qtamhpg_PerDbGet, qtamhpn_PerDbGetNext),       // 13
    OPS(qtamhpg_PerDbGet, qtamhpn_PerDbGetNext),       // 14
    OPS(qtamhpg_PerDbGet, qtamhpn_PerDbGetNext),       // 15
    OPS(qtamhxg_ReplicationGet, qtamhxn_ReplicationGetNext),  // 16
    OPS(qtamhxg_ReplicationGet, qtamhxn_ReplicationGetNext),  // 17
    OPS(qtamhxg_ReplicationGet, qtamhxn_ReplicationGetNext),  // 18
    OPS(qtamhdg_DeferredGet, qtamhdn_DeferredGetNext), // 19
    OPS(qtamheg_EventGet, qtamhen_EventGetNext),       // 20
};

// Works on arrays only; given a pointer it would still compile and yield a wrong count.
#define N(a) static_cast<uint32_t>(sizeof(a) / sizeof((a)[0]))
// Takes the lengths from the arrays, so adding a column needs no count to be edited. The highest
// column is one less than the number of entries because entry 0 is a place holder: nine entries in
// kCol1 give 8.
#define SUBTREE(i, oid, idx, cols) \
  {0, &kOps[(i) - 1], 0, N(oid), oid, N(idx), idx, N(cols) - 1, cols, 0}

// Entries stand in ascending order of their identifiers, 1.3.6.1.2.1 before the private arc
// 1.3.6.1.4.1. A search for the first subtree not less than an identifier depends on this, so a
// new subtree must be inserted at its sorted place, with kOps and qtamib_Served moved to match.
const MibSubtree kSubtrees[MIB_SUBTREES] = {
    SUBTREE(1, kOid1, kIdx1, kCol1),       SUBTREE(2, kOid2, kIdx1, kCol2),
    SUBTREE(3, kOid3, kIdx1, kCol3),       SUBTREE(4, kOid4, kIdx1, kCol4),
    SUBTREE(5, kOid5, kIdx1, kCol5),       SUBTREE(6, kOid6, kIdxParam, kCol6),
    SUBTREE(7, kOid7, kIdx2, kCol7),       SUBTREE(8, kOid8, kIdx1, kCol8),
    SUBTREE(9, kOid9, kIdx2, kCol9),       SUBTREE(10, kOid10, kIdx2, kCol10),
    SUBTREE(11, kOid11, kIdx2, kCol11),    SUBTREE(12, kOid12, kIdx1, kCol12),
    SUBTREE(13, kOid13, kIdx1, kCol13),    SUBTREE(14, kOid14, kIdx1, kCol14),
    SUBTREE(15, kOid15, kIdx1, kCol15),    SUBTREE(16, kOid16, kIdx2, kCol16),
    SUBTREE(17, kOid17, kIdx2, kCol17),    SUBTREE(18, kOid18, kIdx2, kCol18),
    SUBTREE(19, kOid19, kIdx3, kCol19),    SUBTREE(20, kOid20, kIdx1, kCol20),
};

/* Trap definitions. */
const uint32_t kStateEnterprise[] = {1, 3, 6, 1, 2, 1, 39, 2, 0};
// The subtree 7 prefix, column 1 and a final 0. Here the last 0 is counted in the length of 12,
// unlike the one in kStateEnterprise, which lies beyond its length of 8 and only ends the list.
const uint32_t kRelStateOid[] = {1, 3, 6, 1, 2, 1, 39, 1, 9, 1, 1, 0};
const MibTrapTemplate kStateVarbinds[] = {
    {kRelStateOid, 12, MIB_CLASS_INTEGER, MIB_TAG_INTEGER, 5, nullptr}};

// Ten elements, of which qtamib_EventTrap counts nine; the tenth is the terminating zero.
const uint32_t kEventEnterprise[] = {P_ARC, 12, 2, 0};
// The prefix of subtree 20, column n and a final 0: 7 + 4 + 1 + 1 = 13 components, which fixes the
// second dimension of kEventOids and the length given in EV.
#define EV_OID(n) {P_ARC, 12, 1, 1, 1, n, 0}
// Row 0 is column 2, as column 1 takes no part in the trap; EV subtracts 2 for that reason.
const uint32_t kEventOids[10][13] = {EV_OID(2), EV_OID(3), EV_OID(4),  EV_OID(5),  EV_OID(6),
                                     EV_OID(7), EV_OID(8), EV_OID(9), EV_OID(10), EV_OID(11)};
// Supplies the shape of a varbind only: identifier, class and tag. Value and text are left at 0
// and null, so the event's data has to come from elsewhere.
#define EV(n) {kEventOids[(n) - 2], 13, kCol20[n].cls, kCol20[n].tag, 0, nullptr}
const MibTrapTemplate kEventVarbinds[] = {EV(2), EV(3), EV(4), EV(5),  EV(6),
                                          EV(7), EV(8), EV(9), EV(10), EV(11)};

}  // namespace

// Position p holds subtree p + 1, the same position as its record in qtamib_Served, so an index
// found in one list can be used in the other.
const MibSubtree *const qtamib_Subtrees[MIB_SUBTREES + 1] = {
    &kSubtrees[0],  &kSubtrees[1],  &kSubtrees[2],  &kSubtrees[3],  &kSubtrees[4],
    &kSubtrees[5],  &kSubtrees[6],  &kSubtrees[7],  &kSubtrees[8],  &kSubtrees[9],
    &kSubtrees[10], &kSubtrees[11], &kSubtrees[12], &kSubtrees[13], &kSubtrees[14],
    &kSubtrees[15], &kSubtrees[16], &kSubtrees[17], &kSubtrees[18], &kSubtrees[19],
    nullptr};

// Needs a real array for spec, because N counts its elements. The event subtree has none and is
// written out by hand below.
#define SERVED(i, spec, family, place, pi, qt) \
  {i, &kSubtrees[(i) - 1], spec, N(spec), family, place, pi, qt}
// Group places run from 0 to 10 and table places from 0 to 7, matching MIB_GROUPS and MIB_TABLES;
// each number is used once, so no two subtrees share a place. A table normally names itself as
// query table, while subtrees 17 and 18 name table 4. For group records the query table is just 0,
// which is not a reference to table 0, so place has to be checked first.
const MibServed qtamib_Served[MIB_SUBTREES] = {
    SERVED(1, kSpec1, MIB_FAMILY_PERDB, MIB_CACHE_GROUP, 0, 0),
    SERVED(2, kSpec2, MIB_FAMILY_PERDB, MIB_CACHE_GROUP, 1, 0),
    SERVED(3, kSpec3, MIB_FAMILY_PERDB, MIB_CACHE_GROUP, 2, 0),
    SERVED(4, kSpec4, MIB_FAMILY_PERDB, MIB_CACHE_GROUP, 3, 0),
    SERVED(5, kSpec5, MIB_FAMILY_PERDB, MIB_CACHE_GROUP, 4, 0),
    SERVED(6, kSpec6, MIB_FAMILY_PARAM, MIB_CACHE_TABLE, 0, 0),
    SERVED(7, kSpec7, MIB_FAMILY_RELATION, MIB_CACHE_GROUP, 5, 0),
    SERVED(8, kSpec8, MIB_FAMILY_PERDB, MIB_CACHE_GROUP, 6, 0),
    SERVED(9, kSpec9, MIB_FAMILY_NUMBERED, MIB_CACHE_TABLE, 1, 1),
    SERVED(10, kSpec10, MIB_FAMILY_FILE, MIB_CACHE_TABLE, 2, 2),
    SERVED(11, kSpec11, MIB_FAMILY_NUMBERED, MIB_CACHE_TABLE, 3, 3),
    SERVED(12, kSpec12, MIB_FAMILY_PERDB, MIB_CACHE_GROUP, 7, 0),
    SERVED(13, kSpec13, MIB_FAMILY_PERDB, MIB_CACHE_GROUP, 8, 0),
    SERVED(14, kSpec14, MIB_FAMILY_PERDB, MIB_CACHE_GROUP, 9, 0),
    SERVED(15, kSpec15, MIB_FAMILY_PERDB, MIB_CACHE_GROUP, 10, 0),
    /* The three replication subtrees share the query of table 5 (subtree 16). */
    SERVED(16, kSpec16, MIB_FAMILY_REPLICATION, MIB_CACHE_TABLE, 4, 4),
    SERVED(17, kSpec17, MIB_FAMILY_REPLICATION, MIB_CACHE_TABLE, 5, 4),
    SERVED(18, kSpec18, MIB_FAMILY_REPLICATION, MIB_CACHE_TABLE, 6, 4),
    SERVED(19, kSpec19, MIB_FAMILY_DEFERRED, MIB_CACHE_TABLE, 7, 7),
    {20, &kSubtrees[19], nullptr, 0, MIB_FAMILY_EVENT, MIB_CACHE_NONE, 0, 0},
};

// The enterprise length of 8 leaves out the terminating zero. Lengths and varbind counts are
// written by hand in both trap records and must be changed together with the arrays.
const MibTrapDef qtamib_StateTrap = {1, kStateEnterprise, 8, 1, 1, kStateVarbinds};
// Ten varbinds, for columns 2 to 11 of subtree 20, with slot and specific number both different
// from those of the state trap.
const MibTrapDef qtamib_EventTrap = {2, kEventEnterprise, 9, 2, 10, kEventVarbinds};

// Compares addresses, not contents, so ops must point into kOps; a copy of a record with the same
// handlers is not found. The returned record is static and must not be freed.
const MibServed *qtamibfs_FindServed(const MibSubtreeOps *ops) {
  for (const MibServed &s : qtamib_Served)
    if (s.subtree->ops == ops) return &s;
  // Reached for a null ops as well, since every served subtree has a record. Callers have to test
  // the result before using it.
  return nullptr;
}

// Uses enterprise_length and not the terminating zero, so a zero component inside an identifier
// would be printed. For the event trap the text is "1.3.6.1.4.1.62017.12.2", 22 characters, so its
// buffer needs at least 23 bytes.
void qtamibeo_EnterpriseText(const MibTrapDef *trap, char *buf, size_t size) {
  std::string text;
  for (uint32_t i = 0; i < trap->enterprise_length; i++) {
    // The dot goes before each component but the first, which leaves none at either end; a length
    // of 0 gives empty text.
    if (i) text += '.';
    text += std::to_string(trap->enterprise[i]);
  }
  // Text too long for buf is cut off and still terminated, without any sign to the caller. With
  // size 0 nothing is written, not even the terminator.
  std::snprintf(buf, size, "%s", text.c_str());
}
