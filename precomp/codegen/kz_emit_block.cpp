/*
** The statement block: the assignments to a local statement descriptor,
** the call into the run-time library, the status copies and WHENEVER tests,
** and the statement's entry in the cud array.
*/
#include <cstring>

#include "kz_codegen_internal.h"

namespace {

/* Whether the statement code writes no statement text. */
bool code_without_text(uint32_t low, const StatementDescriptor *d) {
  switch (low) {
    case 13: case 14: case 15: case 19: case 20: case 27: case 29: case 30: case 31: case 32:
      return true;
    case 17: case 24:
      return !d->text || !*d->text;
    default:
      return false;
  }
}

/*
** Cuts the leading pieces off text under literal limit L: while more than
** L bytes are left, a piece of L bytes, or L - r when the rest after a full
** piece would be shorter than the reserve r. Returns the offset of the
** final part; pieces receives (offset, length) of each leading piece.
*/
size_t split_text(const char *text, int32_t limit, std::vector<std::pair<size_t, size_t>> *pieces) {
  size_t L = static_cast<size_t>(limit);
  size_t r = L > 12 ? 12 : L - 8;
  size_t at = 0, left = std::strlen(text);
  while (left > L) {
    size_t piece = left - L < r ? L - r : L;
    if (pieces) pieces->emplace_back(at, piece);
    at += piece;
    left -= piece;
  }
  return at;
}

/* One value of the cud entry, wrapping at width 80. */
void cud_value(EmitterContext *e, int *column, int32_t v) {
  std::string t = std::to_string(v) + ",";
  int len = static_cast<int>(t.size());
  if (*column + len >= 80) {
    e->cud += "\n";
    *column = 0;
  }
  e->cud += t;
  *column += len;
}

/* The run-time call's context argument. */
std::string context_arg(const EmitterContext *e, const StatementDescriptor *d) {
  return (e->flags & EF_CONTEXT) ? "&" + d->context : "(void **)0";
}

}  // namespace

/*
** Writes the block of one statement in the layout the run-time library
** reads (indented by the statement's column), its literal host values to
** the output and its cud entry; advances the cud offset.
*/
void emit_statement_block(EmitterContext *e, StatementDescriptor *d) {
  std::string &s = e->cod;
  std::string I(d->column > 1 ? d->column - 1 : 0, ' ');
  uint32_t low = d->code & 0xff;
  int32_t host_count = static_cast<int32_t>(d->binds.size());
  if (host_count > e->stats.largest_host_count) e->stats.largest_host_count = host_count;
  s += "{\n";
  emit_printf(&s, "%s%s\n\n", I.c_str(), "struct sqlexd sqlstm;");
  bool threads = low >= 58 && low <= 60;
  if (e->extra_area == 1 && !threads) {
    if (e->flags & EF_CONTEXT) emit_printf(&s, "%ssqlzult(&%s, &sqlctx, &zulca);\n", I.c_str(), d->context.c_str());
    else emit_printf(&s, "%ssqlzult((void **)0, &sqlctx, &zulca);\n", I.c_str());
  }
  emit_printf(&s, "%ssqlstm.%s = %d;\n", I.c_str(), "sqlvsn", 8);
  emit_printf(&s, "%ssqlstm.%s = %d;\n", I.c_str(), "arrsiz", e->stats.largest_host_count);
  bool with_text = !code_without_text(low, d);
  const char *text = d->text ? d->text : "";
  if (with_text) {
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t final_at = (d->code & 0x1000) ? 0 : split_text(text, e->literal_limit, &pieces);
    for (const auto &p : pieces) {
      if (e->flags & EF_CONTEXT) emit_printf(&s, "%ssqlbuft(&%s, \n%s  \"", I.c_str(), d->context.c_str(), I.c_str());
      else emit_printf(&s, "%ssqlbuft((void **)0, \n%s  \"", I.c_str(), I.c_str());
      int c = static_cast<int>(d->column) + 3;
      for (size_t i = p.first; i < p.first + p.second; i++) {
        char ch = text[i];
        /* '?' too in the ANSI and C++ styles, where "??=" would be a trigraph */
        int need = (ch == '"' || ch == '\\' || (ch == '?' && (e->flags & EF_ANSI))) ? 2 : 1;
        if (c + need >= d->width - 2) {
          s += "\\\n";
          c = 1;
        }
        if (need == 2) s += '\\';
        s += ch;
        c += need;
      }
      s += "\");\n";
    }
    emit_printf(&s, "%ssqlstm.stmt = ", I.c_str());
    bool state_only = (e->status_targets & ST_SQLSTATE) && (e->status_targets & (ST_SQLCA | ST_SQLCODE));
    if (low == 9) {
      emit_printf(&s, "sq%04d;\n", d->number);
    } else if (threads && state_only) {
      s += "SQLSTATE;\n";
    } else {
      int c = static_cast<int>(d->column) + 16;
      emit_text_literal(e, &s, text + final_at, d->code, d->width, &c);
      s += ";\n";
    }
  }
  if (!d->iteration_text.empty())
    emit_printf(&s, "%ssqlstm.%s = (%s)%s;\n", I.c_str(), "iters", "unsigned int  ", d->iteration_text.c_str());
  else
    emit_printf(&s, "%ssqlstm.%s = (%s)%d;\n", I.c_str(), "iters", "unsigned int  ", d->iteration_count);
  emit_printf(&s, "%ssqlstm.%s = (%s)%d;\n", I.c_str(), "offset", "unsigned int  ", e->stats.offset);
  if (low == 4) emit_printf(&s, "%ssqlstm.%s = (%s)%d;\n", I.c_str(), "selerr", "unsigned short", d->select_error);
  emit_printf(&s, "%ssqlstm.cud = sqlcud%d;\n", I.c_str(), e->stats.array_number);
  uint8_t t = e->status_targets;
  const char *sqlest = (t & ST_SQLCA) ? "&sqlca" : (t & ST_SQLCODE) ? "&SQLCODE" : "SQLSTATE";
  int sqlety = (t & ST_SQLCA) ? ((threads && (t & ST_SQLSTATE)) ? 4 : 0)
               : (t & ST_SQLCODE) ? ((threads && (t & ST_SQLSTATE)) ? 3 : 1) : 2;
  emit_printf(&s, "%ssqlstm.%s = (%s *)%s;\n", I.c_str(), "sqlest", "unsigned char ", sqlest);
  emit_printf(&s, "%ssqlstm.%s = (%s)%d;\n", I.c_str(), "sqlety", "unsigned short", sqlety);
  for (size_t i = 0; i < d->binds.size(); i++) {
    const BindDescriptor &b = d->binds[i];
    int n = static_cast<int>(i);
    if (b.type == 10) continue;
    if (b.flags & 4 || b.flags & 2) {
      emit_printf(&s, "%ssqlstm.%s[%d] = (%s *)%s%s;\n", I.c_str(), "sqhstv", n, "unsigned char ",
                  (b.flags & 4) ? "" : "&", b.host.c_str());
    } else if (b.type == 1 || b.type == 3 || b.type == 4) {
      int lit = e->stats.literal_counter++;
      if (b.type == 1) emit_printf(&e->out, "\nstatic char sqh%03d[] = \"%s\";\n", lit, b.host.c_str());
      else emit_printf(&e->out, "\nstatic %s sqh%03d = %s;\n", b.type == 3 ? "int" : "float", lit, b.host.c_str());
      emit_printf(&s, "%ssqlstm.sqhstv[%d] = (unsigned char *)%ssqh%03d;\n", I.c_str(), n, b.type == 1 ? "" : "&",
                  lit);
    }
    emit_printf(&s, "%ssqlstm.%s[%d] = (%s)%d;\n", I.c_str(), "sqhstl", n, "unsigned int  ", b.length);
    if (b.has_indicator)
      emit_printf(&s, "%ssqlstm.%s[%d] = (%s *)%s%s;\n", I.c_str(), "sqindv", n, "         short",
                  (b.flags & 0x40) ? "" : "&", b.indicator.c_str());
    else
      emit_printf(&s, "%ssqlstm.%s[%d] = (%s *)%s%s;\n", I.c_str(), "sqindv", n, "         short", "", "0");
    emit_printf(&s, "%ssqlstm.%s[%d] = (%s)%d;\n", I.c_str(), "sqharm", n, "unsigned int  ",
                (low == 6 || low == 21) ? b.dimension : 0);
    if (b.dimension != 0) {
      if (!b.array_count.empty())
        emit_printf(&s, "%ssqlstm.%s[%d] = (%s *)%s%s;\n", I.c_str(), "sqharc", n, "unsigned int  ", "&",
                    b.array_count.c_str());
      else
        emit_printf(&s, "%ssqlstm.%s[%d] = (%s *)%s%s;\n", I.c_str(), "sqharc", n, "unsigned int  ", "", "0");
    }
  }
  if (!d->binds.empty()) {
    static const char *const kPairs[][2] = {
        {"sqphsv", "sqhstv"}, {"sqphsl", "sqhstl"}, {"sqpind", "sqindv"}, {"sqparm", "sqharm"}, {"sqparc", "sqharc"}};
    for (const auto &p : kPairs) emit_printf(&s, "%ssqlstm.%s = sqlstm.%s;\n", I.c_str(), p[0], p[1]);
  }
  std::string ctx = context_arg(e, d);
  if (low == 41 || low == 42) emit_printf(&s, "%ssqlcx2t(%s, &sqlctx, &sqlstm, &sqlfpn);\n", I.c_str(), ctx.c_str());
  else if (threads) emit_printf(&s, "%ssqlcxt((void **)0, &sqlctx, &sqlstm, &sqlfpn);\n", I.c_str());
  else emit_printf(&s, "%ssqlcxt(%s, &sqlctx, &sqlstm, &sqlfpn);\n", I.c_str(), ctx.c_str());
  if ((t & ST_SQLCA) && (t & ST_SQLCODE)) emit_printf(&s, "%sSQLCODE = sqlca.sqlcode;\n", I.c_str());
  if ((t & ST_SQLSTATE) && (t & (ST_SQLCA | ST_SQLCODE)) && !threads)
    emit_printf(&s, "%ssqlgs2t(%s, SQLSTATE);\n", I.c_str(), ctx.c_str());
  for (int w = 0; w < 3; w++) {
    const WheneverAction &a = d->whenever[w];
    if (a.code != 1 && a.code != 3 && a.code != 4 && a.code != 6) continue;
    std::string cond;
    if (t & (ST_SQLCA | ST_SQLCODE)) {
      const char *status = (t & ST_SQLCA) ? "sqlca.sqlcode" : "SQLCODE";
      if (w == 0) emit_printf(&cond, "%sif (%s == %d)", I.c_str(), status, (e->flags & 3) == 2 ? 1403 : 100);
      else if (w == 1) emit_printf(&cond, "%sif (%s < 0)", I.c_str(), status);
      else emit_printf(&cond, "%sif (sqlca.sqlwarn[0] == 'W')", I.c_str());
    } else {
      static const char *const kState[] = {"%sif ((SQLSTATE[0]=='0')&&(SQLSTATE[1]=='2'))",
                                           "%sif ((SQLSTATE[0]!='0')||(SQLSTATE[1]>'2'))",
                                           "%sif ((SQLSTATE[0]=='0')&&(SQLSTATE[1]=='1'))"};
      emit_printf(&cond, kState[w], I.c_str());
    }
    if (a.code == 1) emit_printf(&s, "%s return;\n", cond.c_str());
    else if (a.code == 3) emit_printf(&s, "%s goto %s;\n", cond.c_str(), a.text.c_str());
    else if (a.code == 4) emit_printf(&s, "%s %s;\n", cond.c_str(), a.text.c_str());
    else emit_printf(&s, "%s break;\n", cond.c_str());
  }
  s += "}\n";
  /* the cud entry */
  uint32_t code = d->code;
  for (const BindDescriptor &b : d->binds)
    if (b.type == 102 && low != 6) code |= 0x2000;
  int32_t text_length = 0;
  if (low != 27 && with_text) text_length = static_cast<int32_t>(std::strlen(text));
  int column = 0;
  int32_t before = e->stats.offset;
  int values = 0;
  auto value = [&](int32_t v) {
    cud_value(e, &column, v);
    values++;
  };
  value(before & 0x1fff);
  value(before >> 13);
  value(0);
  value(d->number);
  value(text_length & 0x1fff);
  value(text_length >> 13);
  value(static_cast<int32_t>(code & ~0x1000u));
  value(static_cast<int32_t>(d->line & 0x1fff));
  value(static_cast<int32_t>(d->line >> 13));
  bool at_host = (code & 0x400) != 0;
  value(host_count - (at_host ? 1 : 0));
  int32_t inputs = 0;
  for (const BindDescriptor &b : d->binds)
    if (low == 6 || (b.mode & 1)) inputs++;
  value(inputs - (at_host ? 1 : 0));
  value(0);
  value(d->at_number);
  if (at_host) {
    value(128);
  } else {
    value(static_cast<int32_t>(d->at_name.size()));
    for (unsigned char ch : d->at_name) value(ch);
  }
  for (const BindDescriptor &b : d->binds) {
    value(b.mode);
    value(b.type);
    value(b.precision);
    value(b.scale);
  }
  e->cud += "\n";
  e->stats.offset += values;
}

/*
** The static text of a cursor, to the output: the part of the query left
** after the leading pieces that the OPEN block sends with sqlbuft.
*/
void emit_cursor_text(EmitterContext *e, StatementDescriptor *d) {
  const char *text = d->text ? d->text : "";
  size_t final_at = split_text(text, e->literal_limit, nullptr);
  std::string I(d->column, ' ');
  emit_printf(&e->out, "%sstatic %schar *sq%04d = \n", I.c_str(), (e->flags & EF_ANSI) ? "const " : "", d->number);
  int c = 2 * static_cast<int>(d->column);
  emit_text_literal(e, &e->out, text + final_at, 9, 80, &c);
  e->out += ";\n";
}
