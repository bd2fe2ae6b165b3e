/*
** Reports received by zulconsole listen, as JSON lines, and the texts of
** statuses.
*/
#include <cstdio>
#include <cstring>

#include "conn_cache.h"
#include "event_registry.h"
#include "file_transfer.h"
#include "job_queue.h"
#include "nlerr.h"
#include "rpc_codecs.h"
#include "rpc_filestream.h"
#include "rpc_job_handlers.h"
#include "user_table.h"
#include "zulconsole.h"

// Turns decoded reports and registrations into one-line JSON objects, and status numbers into
// readable texts. The two handlers, reached through the procedure table, decode a call's
// arguments, print one line, send a status word back and then release the arguments. Those lines
// are put together member by member in a small builder, which escapes text values on the way.
// Output stream and line counter are globals shared by both handlers. The status functions are
// separate from this path: the job and event variants try their own codes first and fall back to
// the general one.
FILE *zcListenOut = stdout;
unsigned long zcListenPrinted = 0;

namespace {

/* Prints one report's line and counts it. */
void print_line(const std::string &line) {
  fprintf(zcListenOut, "%s\n", line.c_str());
  // Flushed per line, so that a reader behind a pipe or file gets each report at once and not when
  // the buffer fills.
  fflush(zcListenOut);
  zcListenPrinted++;
}

/* Length of the valid UTF-8 sequence at p (at most n bytes), 0 when invalid. */
size_t utf8_len(const unsigned char *p, size_t n) {
  // The lead byte alone gives the length. ASCII, stray continuation bytes and C0 or C1 give 0, so
  // callers must handle ASCII themselves, and n must be at least 1.
  size_t len = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 ? 2 : 0;
  // Comparing len with n comes before the loop, which would otherwise read past the end of a
  // sequence cut short. Leads above F4 lie beyond Unicode's range.
  if (len == 0 || p[0] > 0xF4 || len > n) return 0;
  for (size_t i = 1; i < len; i++)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (len == 3 && p[0] == 0xE0 && p[1] < 0xA0) return 0; /* overlong */
  if (len == 3 && p[0] == 0xED && p[1] >= 0xA0) return 0; /* surrogates */
  // Overlong again: F0 8F BF BF would be U+FFFF, which fits in three bytes.
  if (len == 4 && p[0] == 0xF0 && p[1] < 0x90) return 0;
  // F4 90 80 80 would be U+110000, just past the last code point.
  if (len == 4 && p[0] == 0xF4 && p[1] >= 0x90) return 0;
  return len;
}

// Builds one flat JSON object in s, members in call order. For example num("argc", 2) and then
// text("args", nullptr) give {"argc":2,"args":null} after done().
struct Obj {
  std::string s = "{";
  void key(const char *k) {
    // A size of 1 means only the opening brace is there, so the first member gets no comma. Key
    // names go in unescaped and must need no escaping.
    if (s.size() > 1) s += ",";
    s += "\"";
    s += k;
    s += "\":";
  }
  void text(const char *k, const char *v) {
    key(k);
    s += zcjson_String(v);
  }
  void num(const char *k, unsigned long v) {
    key(k);
    s += std::to_string(v);
  }
  void time(const ReportTime &t) {
    char buf[32];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    text("time", buf);
  }
  // Returns a closed copy; s itself stays open.
  std::string done() { return s + "}"; }
};

/* ReportJob: print the status, answer 0. */
int on_report_job(AgentContext *, ncrscctx *cc, ncrscall *call) {
  // Zeroed first because the release below also runs after a failed decode.
  JobStatus st{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmjst_MarshalJobStatus, &st);
  // A failed decode prints nothing, and its code goes back to the sender as the status word.
  uint32_t status = uint32_t(rc);
  if (rc == 0) {
    std::string line = zcjson_Job(&st);
    print_line(line);
  }
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &status);
  // Comes after the line is built, since the JSON is made from the texts held in st.
  ncrsget<NCRS_RELEASE>()(call, qtaxmjst_MarshalJobStatus, &st);
  return sent;
}

/* ReportEvent: print the occurrence, answer 0. */
int on_report_event(AgentContext *, ncrscctx *cc, ncrscall *call) {
  ReportEventArgs a{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmrva_MarshalReportEventArgs, &a);
  uint32_t status = uint32_t(rc);
  if (rc == 0) {
    std::string line = zcjson_Event(a.sender_host, &a.occurrence);
    print_line(line);
  }
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &status);
  // Runs on success and failure alike; sent is kept beforehand so that the reply's result is what
  // the caller gets.
  ncrsget<NCRS_RELEASE>()(call, qtaxmrva_MarshalReportEventArgs, &a);
  return sent;
}

}  // namespace

// Ties each report procedure to its handler; the row of zeros marks the end.
const RpcProcedureRow zcListenTable[] = {
    {RPC_REPORTJOB, &qtaxrd_ReportJob, on_report_job},
    {RPC_REPORTEVENT, &qtaxrd_ReportEvent, on_report_event},
    {0, nullptr, nullptr},
};

// Gives a quoted JSON string, or the bare word null for a null pointer, so that absent and empty
// texts stay distinct. Valid UTF-8 passes through unchanged, so the result is valid UTF-8 whatever
// bytes come in.
std::string zcjson_String(const char *text) {
  if (!text) return "null";
  std::string out = "\"";
  auto *p = reinterpret_cast<const unsigned char *>(text);
  size_t n = strlen(text);
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      i++;
    } else if (c < 0x20 || c == 0x7f) {
      const char *esc = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr;
      if (esc) {
        out += esc;
      } else {
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
      i++;
    } else if (c < 0x80) {
      out += char(c);
      i++;
    } else if (size_t len = utf8_len(p + i, n - i)) {
      out.append(text + i, len);
      i += len;
    } else {
      // Only one byte is skipped, so decoding picks up again at the next possible lead. The
      // surrogate ED A0 80 thus gives three replacement characters.
      out += "\\ufffd";
      i++;
    }
  }
  return out + "\"";
}

std::string zcjson_Job(const JobStatus *st) {
  Obj o;
  o.text("kind", "job");
  o.num("job_id", st->job_id);
  o.text("object", st->object);
  o.num("job_word", st->job_word);
  o.num("status", st->status);
  o.time(st->time);
  o.text("agent_host", st->agent_host);
  o.text("owner_name", st->owner.name);
  o.num("owner_word", st->owner.word);
  o.text("error_text", st->error_text);
  o.num("argc", st->argc);
  o.text("args", st->args);
  o.num("result_count", st->result_count);
  o.text("result_text", st->result_text);
  o.text("output_file", st->output_file);
  return o.done();
}

// The sender's host is passed separately because it is not part of the occurrence. The kind member
// tells these lines from job lines in the same stream.
std::string zcjson_Event(const char *sender_host, const EventOccurrence *occ) {
  Obj o;
  o.text("kind", "event");
  o.text("sender_host", sender_host);
  o.text("event_name", occ->event_name);
  o.num("registration_id", occ->registration_id);
  o.text("object", occ->object);
  o.time(occ->time);
  o.num("severity", occ->severity);
  o.text("owner_name", occ->owner.name);
  o.num("owner_word", occ->owner.word);
  o.text("message", occ->message);
  o.num("argc", occ->argc);
  o.text("args", occ->args);
  o.num("result_count", occ->result_count);
  o.text("results", occ->results);
  return o.done();
}

std::string zcjson_Registration(const RegistrationRow *row) {
  Obj o;
  o.num("registration_id", row->registration_id);
  o.num("interval", row->interval);
  o.num("fixit_job", row->fixit_job);
  o.num("flags", row->flags);
  o.text("owner_name", row->owner_name);
  o.text("event_name", row->event_name);
  o.text("object", row->object);
  return o.done();
}

// The order matters: the two lookup tables win over the cases below, and the runtime's own message
// is asked for last. A number none of them knows still gets a generic text, so the result is not
// empty for it.
std::string zcStatusText(int status) {
  if (const char *t = qtaxrtx_ResultText(status)) return t;
  if (const char *t = qtaftxt_ResultText(status)) return t;
  switch (status) {
    case QTAEU_ENOUSER: return "no such user, or no user name";
    case QTAEU_ETOOLONG: return "a text is longer than its limit";
    case QTAEU_EUSERID0: return "user id 0";
    case QTAEU_EADDRESS:
      return "the address names a protocol the agent cannot call (only tcp and ipc)";
    case NLE_NOFILE: return "no such file or directory";
    case NLE_FOPEN: return "the file cannot be opened";
    case NLE_FREAD: return "the file cannot be read";
    case NLE_FWRITE: return "the file cannot be written";
    default: break;
  }
  if (ncrsta2msg(status)) return ncrserrtxt(status);
  return "agent status";
}

// Job codes are matched before the general lookup, so a number known to both gets the job wording.
std::string zcJobStatusText(int status) {
  switch (status) {
    case QTAJQ_EQUEUE: return "no such job of this console, or the job queue failed";
    case QTAJQ_EPATH: return "a job file could not be written";
    case QTAJQ_ENOMEM: return "the agent is out of memory";
    case QTAJQ_ENOFILE: return "the library script or an input file is not there, or its name is not a plain name";
    case QTAJQ_EEMPTY: return "empty script or owner";
    case QTAJQ_ETOOLONG: return "a text is longer than its field";
    case QTAJQ_ESCHEDULE: return "the schedule cannot be parsed, or it has no run";
    case QTAJQ_EINPUTS: return "more than five inputs";
    case QTAJQ_EOWNER: return "the owner is not a console user (setuser first)";
    case QTAJQ_ERUNNING: return "the job is running (cancel it with --interrupt)";
    case SJ_REPLY_HELD_BACK: return "password checks of this account or console are held back after failures; try later";
    case QTAJQ_EACCOUNT: return "the operating-system account or its password was refused";
    case QTAJQ_ESTART: return "the job process could not be started";
    case QTAJQ_ENOSPACE: return "the agent's file system is nearly full: no job is scheduled or started";
    default: break;
  }
  return zcStatusText(status);
}

// Same scheme as for jobs, with the registration codes first.
std::string zcEventStatusText(int status) {
  switch (status) {
    case QTAEG_EQUEUE: return "no such registration of this console, or the registration queue failed";
    case QTAEG_ENAME: return "the event script was refused";
    case QTAEG_ENOMEM: return "the agent is out of memory, or the script path cannot be built";
    case QTAEG_EMONITOR: return "the event could not be put into the event monitor";
    case QTAEG_EDUP: return "the same event, object, arguments and owner are registered already";
    case QTAEG_EEMPTY: return "empty event name or owner";
    case QTAEG_ETOOLONG: return "a text is longer than its field";
    case QTAEG_ENOOWNER: return "the owner is not a console user (setuser first)";
    case QTAEG_EFIXITDUP: return "another owner registered this event with another fixit job";
    case QTAEG_ENOFIXIT: return "the fixit job is not one of this console's jobs";
    case QTAEG_EINTERVAL: return "the interval is below 30 seconds";
    case QTAEG_EBADNAME: return "the event name is not a plain name";
    default: break;
  }
  return zcStatusText(status);
}
