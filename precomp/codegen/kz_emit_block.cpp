/*
** The statement block: the assignments to a local statement descriptor,
** the call into the run-time library, the status copies and WHENEVER tests,
** and the statement's entry in the cud array.
*/
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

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

/*
** The text of one cud entry, made in a buffer with room for every value
** (at most 12 characters and a line break each) and appended whole: each
** value with its comma, a line break first when the value would reach
** column 80.
*/
class CudEntry {
 public:
  explicit CudEntry(size_t values) {
    size_t need = values * 13 + 1;
    if (need > sizeof stack_) {
      heap_.reset(new char[need]);
      start_ = heap_.get();
    }
    at_ = start_;
  }
  void value(int32_t v) {
    char *from = at_;
    if (static_cast<uint32_t>(v) < 10) *at_++ = static_cast<char>('0' + v);
    else at_ = std::to_chars(at_, at_ + 11, v).ptr;
    *at_++ = ',';
    int len = static_cast<int>(at_ - from);
    if (column_ + len >= 80) {
      std::memmove(from + 1, from, static_cast<size_t>(len));
      *from = '\n';
      at_++;
      column_ = 0;
    }
    column_ += len;
    count_++;
  }
  /* Appends the entry and its closing line break; returns the number of values. */
  int finish(BlockText *to) {
    *at_++ = '\n';
    to->append(start_, static_cast<size_t>(at_ - start_));
    return count_;
  }

 private:
  char stack_[512];
  std::unique_ptr<char[]> heap_;
  char *start_ = stack_;
  char *at_ = nullptr;
  int column_ = 0;
  int count_ = 0;
};

/* Appends text pieces and numbers to a block text in order: the lines of
** a statement block are written piece by piece with no format to read.
** With a mark (a line directive), the mark follows each line break. */
struct Put {
  BlockText &s;
  std::string_view mark;
  __attribute__((always_inline)) Put &operator<<(std::string_view t) {
    if (mark.empty()) s.append(t);
    else marked(t);
    return *this;
  }
  void marked(std::string_view t) {
    for (size_t nl; (nl = t.find('\n')) != std::string_view::npos; t.remove_prefix(nl + 1)) {
      s.append(t.substr(0, nl + 1));
      s.append(mark);
    }
    s.append(t);
  }
  __attribute__((always_inline)) Put &operator<<(long long v) {
    s.append_int(v);
    return *this;
  }
};

/* Whether the block passes its statement's runtime context: with threads=yes,
** once a CONTEXT USE made one current (before that, the default one). */
bool passes_context(const EmitterContext *e, const StatementDescriptor *d) {
  return (e->flags & EF_CONTEXT) && !d->context.empty();
}

/* The run-time call's context argument, appended. */
void context_arg(Put &o, const EmitterContext *e, const StatementDescriptor *d) {
  if (passes_context(e, d)) o << "&" << d->context;
  else o << "(void **)0";
}

/* The largest offset sqlexd.offset (unsigned short) holds. */
constexpr int32_t kMaxCudOffset = 0xffff;

/* Spaces for the indentation of a block. */
constexpr char kSpaces[] = "                                                                ";

/* The fixed texts of a statement block that repeat in every block: with
** the indentation, and joined with the end of the line before them where
** that is fixed too, so that each takes one append. */
enum BlockLine : size_t {
  BL_OPEN, BL_VSN_ARRSIZ, BL_ITERS, BL_OFFSET, BL_SELERR, BL_CUD, BL_SQLEST, BL_SQLETY,
  BL_HSTV, BL_HSTL, BL_INDV, BL_HARM, BL_HARC, BL_PAIRS, BL_STMT, BL_SQLCXT, BL_COUNT
};

/* The fixed texts at indentation I, made once a unit for each indentation met. */
const std::vector<std::string> &block_lines(EmitterContext *e, size_t indent, std::string_view I) {
  if (indent >= e->block_lines.size()) e->block_lines.resize(indent + 1);
  std::vector<std::string> &l = e->block_lines[indent];
  if (!l.empty()) return l;
  std::string i(I);
  l.resize(BL_COUNT);
  l[BL_OPEN] = "{\n" + i + "struct sqlexd sqlstm;\n\n";
  l[BL_VSN_ARRSIZ] = i + "sqlstm.sqlvsn = 8;\n" + i + "sqlstm.arrsiz = ";
  l[BL_ITERS] = i + "sqlstm.iters = (unsigned int  )";
  l[BL_OFFSET] = ";\n" + i + "sqlstm.offset = (unsigned int  )";
  l[BL_SELERR] = ";\n" + i + "sqlstm.selerr = (unsigned short)";
  l[BL_CUD] = ";\n" + i + "sqlstm.cud = sqlcud";
  l[BL_SQLEST] = ";\n" + i + "sqlstm.sqlest = (unsigned char  *)";
  l[BL_SQLETY] = ";\n" + i + "sqlstm.sqlety = (unsigned short)";
  l[BL_HSTV] = i + "sqlstm.sqhstv[";
  l[BL_HSTL] = i + "sqlstm.sqhstl[";
  l[BL_INDV] = i + "sqlstm.sqindv[";
  l[BL_HARM] = i + "sqlstm.sqharm[";
  l[BL_HARC] = i + "sqlstm.sqharc[";
  static const char *const kPairs[][2] = {
      {"sqphsv", "sqhstv"}, {"sqphsl", "sqhstl"}, {"sqpind", "sqindv"}, {"sqparm", "sqharm"}, {"sqparc", "sqharc"}};
  for (const auto &p : kPairs) l[BL_PAIRS] += i + "sqlstm." + p[0] + " = sqlstm." + p[1] + ";\n";
  l[BL_STMT] = i + "sqlstm.stmt = ";
  l[BL_SQLCXT] = i + "sqlcxt(";
  return l;
}

}  // namespace

/*
** Writes the block of one statement in the layout the run-time library
** reads (indented by the statement's column), its literal host values to
** the output and its cud entry; advances the cud offset.
*/
void emit_statement_block(EmitterContext *e, StatementDescriptor *d) {
  BlockText &s = e->cod;
  /* each line break but the block's last goes through o, which marks it;
  ** the continuation lines of a literal take no directive */
  Put o{s, d->line_mark};
  size_t indent = d->column > 1 ? d->column - 1 : 0;
  std::string wide_indent;
  if (indent >= sizeof kSpaces) wide_indent.assign(indent, ' ');
  const std::string_view I = indent < sizeof kSpaces ? std::string_view(kSpaces, indent) : wide_indent;
  uint32_t low = d->code & 0xff;
  int32_t host_count = static_cast<int32_t>(d->binds.size());
  if (host_count > e->stats.largest_host_count) e->stats.largest_host_count = host_count;
  const std::vector<std::string> &L = block_lines(e, indent, I);
  /* the block names its entry by an offset of 16 bits: an entry that would
  ** start past them goes into a new array */
  if (e->stats.offset > kMaxCudOffset) emit_next_cud_array(e);
  o << L[BL_OPEN];
  bool threads = low >= 58 && low <= 60;
  if (e->extra_area == 1 && !threads) {
    if (passes_context(e, d)) o << I << "sqlzult(&" << d->context << ", &sqlctx, &zulca);\n";
    else o << I << "sqlzult((void **)0, &sqlctx, &zulca);\n";
  }
  o << L[BL_VSN_ARRSIZ] << e->stats.largest_host_count << ";\n";
  bool with_text = !code_without_text(low, d);
  const char *text = d->text ? d->text : "";
  if (with_text) {
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t final_at = (d->code & 0x1000) ? 0 : split_text(text, e->literal_limit, &pieces);
    for (const auto &p : pieces) {
      if (passes_context(e, d)) o << I << "sqlbuft(&" << d->context << ", \n" << I << "  \"";
      else o << I << "sqlbuft((void **)0, \n" << I << "  \"";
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
      o << "\");\n";
    }
    o << L[BL_STMT];
    bool state_only = (e->status_targets & ST_SQLSTATE) && (e->status_targets & (ST_SQLCA | ST_SQLCODE));
    if (low == 9) {
      s += "sq";
      s.append_int_padded(d->number, 4);
      o << ";\n";
    } else if (threads && state_only) {
      o << "SQLSTATE;\n";
    } else {
      int c = static_cast<int>(d->column) + 16;
      emit_text_literal(e, &s, text + final_at, d->code, d->width, &c);
      o << ";\n";
    }
  }
  o << L[BL_ITERS];
  if (!d->iteration_text.empty()) o << d->iteration_text;
  else o << d->iteration_count;
  o << L[BL_OFFSET] << e->stats.offset;
  if (low == 4) o << L[BL_SELERR] << d->select_error;
  o << L[BL_CUD] << e->stats.array_number;
  uint8_t t = e->status_targets;
  const char *sqlest = (t & ST_SQLCA) ? "&sqlca" : (t & ST_SQLCODE) ? "&SQLCODE" : "SQLSTATE";
  int sqlety = (t & ST_SQLCA) ? ((threads && (t & ST_SQLSTATE)) ? 4 : 0)
               : (t & ST_SQLCODE) ? ((threads && (t & ST_SQLSTATE)) ? 3 : 1) : 2;
  o << L[BL_SQLEST] << sqlest << L[BL_SQLETY] << sqlety << ";\n";
  for (size_t i = 0; i < d->binds.size(); i++) {
    const BindDescriptor &b = d->binds[i];
    long long n = static_cast<long long>(i);
    if (b.type == 10) continue;
    if (b.flags & 4 || b.flags & 2) {
      o << L[BL_HSTV] << n << "] = (unsigned char  *)" << ((b.flags & 4) ? "" : "&") << b.host << ";\n";
    } else if (b.type == 1 || b.type == 3 || b.type == 4) {
      int lit = e->stats.literal_counter++;
      if (b.type == 1) emit_printf(&e->out, "\nstatic char sqh%03d[] = \"%s\";\n", lit, b.host.c_str());
      else emit_printf(&e->out, "\nstatic %s sqh%03d = %s;\n", b.type == 3 ? "int" : "float", lit, b.host.c_str());
      o << L[BL_HSTV] << n << "] = (unsigned char *)" << (b.type == 1 ? "" : "&") << "sqh";
      s.append_int_padded(lit, 3);
      o << ";\n";
    }
    o << L[BL_HSTL] << n << "] = (unsigned int  )" << b.length << ";\n";
    o << L[BL_INDV] << n << "] = (         short *)";
    if (b.has_indicator) o << ((b.flags & 0x40) ? "" : "&") << b.indicator << ";\n";
    else o << "0;\n";
    o << L[BL_HARM] << n << "] = (unsigned int  )" << ((low == 6 || low == 21) ? b.dimension : 0)
      << ";\n";
    if (b.dimension != 0) {
      o << L[BL_HARC] << n << "] = (unsigned int   *)";
      if (!b.array_count.empty()) o << "&" << b.array_count << ";\n";
      else o << "0;\n";
    }
  }
  if (!d->binds.empty()) o << L[BL_PAIRS];
  if (low == 41 || low == 42) {
    o << I << "sqlcx2t(";
    context_arg(o, e, d);
    o << ", &sqlctx, &sqlstm, &sqlfpn);\n";
  } else if (threads) {
    o << I << "sqlcxt((void **)0, &sqlctx, &sqlstm, &sqlfpn);\n";
  } else {
    o << L[BL_SQLCXT];
    context_arg(o, e, d);
    o << ", &sqlctx, &sqlstm, &sqlfpn);\n";
  }
  if ((t & ST_SQLCA) && (t & ST_SQLCODE)) o << I << "SQLCODE = sqlca.sqlcode;\n";
  if ((t & ST_SQLSTATE) && (t & (ST_SQLCA | ST_SQLCODE)) && !threads) {
    o << I << "sqlgs2t(";
    context_arg(o, e, d);
    o << ", SQLSTATE);\n";
  }
  for (int w = 0; w < 3; w++) {
    const WheneverAction &a = d->whenever[w];
    if (a.code != 1 && a.code != 3 && a.code != 4 && a.code != 6) continue;
    o << I;
    if (t & (ST_SQLCA | ST_SQLCODE)) {
      const char *status = (t & ST_SQLCA) ? "sqlca.sqlcode" : "SQLCODE";
      if (w == 0) o << "if (" << status << " == " << ((e->flags & 3) == 2 ? 1403 : 100) << ")";
      else if (w == 1) o << "if (" << status << " < 0)";
      else o << "if (sqlca.sqlwarn[0] == 'W')";
    } else {
      static const char *const kState[] = {"if ((SQLSTATE[0]=='0')&&(SQLSTATE[1]=='2'))",
                                           "if ((SQLSTATE[0]!='0')||(SQLSTATE[1]>'2'))",
                                           "if ((SQLSTATE[0]=='0')&&(SQLSTATE[1]=='1'))"};
      o << kState[w];
    }
    if (a.code == 1) o << " return;\n";
    else if (a.code == 3) o << " goto " << a.text << ";\n";
    else if (a.code == 4) o << " " << a.text << ";\n";
    else o << " break;\n";
  }
  s += "}\n";
  /* the cud entry */
  uint32_t code = d->code;
  for (const BindDescriptor &b : d->binds)
    if (b.type == 102 && low != 6) code |= 0x2000;
  int32_t text_length = 0;
  if (low != 27 && with_text) text_length = static_cast<int32_t>(std::strlen(text));
  int32_t before = e->stats.offset;
  bool at_host = (code & 0x400) != 0;
  CudEntry entry(13 + (at_host ? 1 : 1 + d->at_name.size()) + 4 * d->binds.size());
  auto value = [&](int32_t v) { entry.value(v); };
  value(before & 0x1fff);
  value(before >> 13);
  value(0);
  /* the low 16 bits, as a short: a cursor's or statement name's number is
  ** at most 65,535 (larger ones are refused), another statement's names
  ** nothing at run time */
  value(static_cast<int16_t>(d->number & 0xFFFF));
  value(text_length & 0x1fff);
  value(text_length >> 13);
  value(static_cast<int32_t>(code & ~0x1000u));
  value(static_cast<int32_t>(d->line & 0x1fff));
  value(static_cast<int32_t>(d->line >> 13));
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
  e->stats.offset += entry.finish(&e->cud);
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
