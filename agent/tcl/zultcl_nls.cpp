/*
** zultcl_nls.cpp - the national-language commands: message files (openmsg,
** closemsg, getmsg), character-set conversion (cvtcharset), and the
** character-wise variants of format, scan, string and regsub.
**
** Tcl keeps every string in its own UTF-8 form, where no byte of a
** multibyte character equals an ASCII byte such as "%", so format, scan and
** string work in whole characters there. nls_format, nls_scan and nls_regsub
** therefore hand their words to Tcl's own command procedures (no buffers of
** ours a format could overflow); nls_scan adds the limit of 20 fields.
*/
#include "agent_context.h"
#include "glossa32_chars.h"
#include "zultcl_internal.h"

#include <algorithm>
#include <clocale>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Append(Tcl_Interp* interp, const std::string& text) {
  Tcl_AppendResult(interp, text.c_str(), static_cast<char*>(nullptr));
}

int WrongArgs(Tcl_Interp* interp, const char* name, const char* usage) {
  Append(interp, std::string("wrong # args: ") + name + usage);
  return TCL_ERROR;
}

/* Tcl's own form of the argument-count message. */
int TclWrongArgs(Tcl_Interp* interp, const char* name, const char* usage) {
  Append(interp, std::string("wrong # args: should be \"") + name + usage + "\"");
  return TCL_ERROR;
}

AgentContext* Ctx(ClientData cd) { return static_cast<AgentContext*>(cd); }

/* The index of a message-file handle "msg<digits...>", or -1. */
int MessageIndex(const char* handle) {
  if (std::strlen(handle) <= 3 || std::strncmp(handle, "msg", 3) != 0 ||
      !std::isdigit(static_cast<unsigned char>(handle[3])))
    return -1;
  long n = std::strtol(handle + 3, nullptr, 10);
  return n > INT32_MAX ? -1 : static_cast<int>(n);
}

/* Call the command procedure Tcl registered under name with these words
** (the first word stays the caller's own name, so Tcl's messages name it). */
int CallTclCommand(Tcl_Interp* interp, const char* name, int objc, Tcl_Obj* const objv[]) {
  Tcl_CmdInfo info;
  std::string global = std::string("::") + name;
  if (!Tcl_GetCommandInfo(interp, global.c_str(), &info) || !info.objProc) {
    Append(interp, std::string("Tcl command ") + name + " is not available");
    return TCL_ERROR;
  }
  return info.objProc(info.objClientData, interp, objc, objv);
}

/* Fields a scan format converts: each "%" that is not "%%" nor "%*...". */
int ScanFields(const char* format) {
  int fields = 0;
  for (const char* p = format; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    const char* q = p + 1;
    while (std::isdigit(static_cast<unsigned char>(*q))) q++;
    if (*q != '*') fields++;
  }
  return fields;
}

/* The runtime's name of a character-set name; an unknown name stands for
** US7ASCII, and the text says so. */
std::string SetName(const char* name) {
  const char* known = lxcsname(name);
  return known ? std::string(known) : std::string("US7ASCII (the set an unknown name stands for)");
}

/* "U+00E9": a code point in the form that shows any character safely. */
std::string CodePoint(long cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04lX", static_cast<unsigned long>(cp));
  return buf;
}

/* "0xFF": a byte of the text, shown as a number. */
std::string Byte(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

/* Why a conversion from set from to set to failed, naming the first
** character that did not convert and its index in the text (in characters,
** from 0, as string index counts). */
std::string ConversionFailure(const LxConvFault& f, const char* from, const char* to) {
  std::string at = " at index " + std::to_string(f.index) + " of the text";
  switch (f.kind) {
    case LXCF_NOFORM:
      return "the character " + CodePoint(f.code_point) + at + " has no form in character set " +
             SetName(to);
    case LXCF_BADTEXT:
      return "the byte " + Byte(f.byte) + at + " begins no character of character set " +
             SetName(from);
    case LXCF_CUTOFF:
      return "the text ends inside a character of character set " + SetName(from) + " (byte " +
             Byte(f.byte) + at + ")";
    case LXCF_NOROOM:
      return "the text grows too long when converted into character set " + SetName(to);
    case LXCF_NOPAIR:
      return "there is no conversion from character set " + SetName(from) + " to character set " +
             SetName(to);
    default:
      return "the text does not convert from character set " + SetName(from) +
             " to character set " + SetName(to);
  }
}

}  // namespace

int Zultcl_OpenmsgCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  if (argc != 3) return WrongArgs(interp, argv[0], " product facility");
  int index = 0;
  if (qtanopm_OpenMessages(Ctx(cd), argv[1], argv[2], &index) != 0) {
    Append(interp, std::string(argv[0]) + ": Fail to open message file");
    return TCL_ERROR;
  }
  std::string handle = "msg" + std::to_string(index);
  Tcl_SetResult(interp, const_cast<char*>(handle.c_str()), TCL_VOLATILE);
  return TCL_OK;
}

int Zultcl_ClosemsgCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  if (argc != 2) return WrongArgs(interp, argv[0], " msgid");
  int index = MessageIndex(argv[1]);
  if (index < 0 || qtanclm_CloseMessages(Ctx(cd), index) != 0) {
    Append(interp, std::string(argv[0]) + ": Invalid msgid " + argv[1]);
    return TCL_ERROR;
  }
  return TCL_OK;
}

int Zultcl_GetmsgCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  if (argc != 3) return WrongArgs(interp, argv[0], " msgid errorCode");
  int index = MessageIndex(argv[1]);
  const char* text = nullptr;
  if (index < 0 || qtangmt_GetMessageText(Ctx(cd), index, std::atoi(argv[2]), &text) != 0) {
    Append(interp, std::string(argv[0]) + ": Invalid msgid " + argv[1]);
    return TCL_ERROR;
  }
  Tcl_SetResult(interp, const_cast<char*>(text), TCL_VOLATILE);
  return TCL_OK;
}

/* cvtcharset src dest text: the text converted, or a failure that names the
** set and the first character that did not convert. */
int Zultcl_CvtcharsetCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  if (argc != 4) return WrongArgs(interp, argv[0], " src_charset dest_charset string");
  char* out = nullptr;
  LxConvFault fault{};
  int rc = qtancvt_ConvertCharset(Ctx(cd), argv[1], argv[2], argv[3], &out, &fault);
  std::string converted = out ? out : "";
  std::free(out);
  switch (rc) {
    case 0:
      Tcl_SetObjResult(interp, Tcl_NewStringObj(converted.data(), static_cast<int>(converted.size())));
      return TCL_OK;
    case 1:
      Append(interp, std::string(argv[0]) + ": Invalid source character set " + argv[1]);
      return TCL_ERROR;
    case 2:
      Append(interp, std::string(argv[0]) + ": Invalid destination character set " + argv[2]);
      return TCL_ERROR;
    default:
      Append(interp, std::string(argv[0]) + ": " + ConversionFailure(fault, argv[1], argv[2]));
      return TCL_ERROR;
  }
}

int Zultcl_NlsFormatCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2) return TclWrongArgs(interp, Tcl_GetString(objv[0]), " formatString ?arg arg ...?");
  return CallTclCommand(interp, "format", objc, objv);
}

int Zultcl_NlsScanCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 3)
    return TclWrongArgs(interp, Tcl_GetString(objv[0]), " string format ?varName varName ...?");
  if (ScanFields(Tcl_GetString(objv[2])) > 20) {
    Append(interp, "too many fields to scan");
    return TCL_ERROR;
  }
  return CallTclCommand(interp, "scan", objc, objv);
}

int Zultcl_NlsRegsubCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return CallTclCommand(interp, "regsub", objc, objv);
}

int Zultcl_NlsStringCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const char* name = Tcl_GetString(objv[0]);
  if (objc < 2) return TclWrongArgs(interp, name, " option arg ?arg ...?");
  std::string opt = Tcl_GetString(objv[1]);
  auto is = [&](const char* full, size_t min) {
    return opt.size() >= min && std::strncmp(full, opt.c_str(), opt.size()) == 0;
  };
  int len = 0;
  if (is("compare", 1)) {
    if (objc != 4) return TclWrongArgs(interp, name, " compare string1 string2");
    int c = std::strcoll(Tcl_GetString(objv[2]), Tcl_GetString(objv[3]));
    Tcl_SetObjResult(interp, Tcl_NewIntObj(c < 0 ? -1 : c > 0 ? 1 : 0));
    return TCL_OK;
  }
  if (is("first", 1) || is("last", 2)) {
    bool last = opt[0] == 'l';
    if (objc != 4)
      return TclWrongArgs(interp, name, last ? " last string1 string2" : " first string1 string2");
    Tcl_UniChar* needle = Tcl_GetUnicodeFromObj(objv[2], &len);
    int hay_len = 0;
    Tcl_UniChar* hay = Tcl_GetUnicodeFromObj(objv[3], &hay_len);
    int found = -1;
    if (len > 0 && len <= hay_len) {
      for (int i = 0; i + len <= hay_len; i++) {
        if (std::equal(needle, needle + len, hay + i)) {
          found = i;
          if (!last) break;
        }
      }
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(found));
    return TCL_OK;
  }
  if (is("length", 2)) {
    if (objc != 3) return TclWrongArgs(interp, name, " length string");
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Tcl_GetCharLength(objv[2])));
    return TCL_OK;
  }
  if (is("range", 1)) {
    if (objc != 5) return TclWrongArgs(interp, name, " range string first last");
    int chars = Tcl_GetCharLength(objv[2]);
    int first = 0, lastc = 0;
    if (Tcl_GetIntFromObj(interp, objv[3], &first) != TCL_OK) return TCL_ERROR;
    std::string l = Tcl_GetString(objv[4]);
    if (!l.empty() && l[0] == 'e' && std::strncmp("end", l.c_str(), l.size()) == 0) {
      lastc = chars - 1;
    } else if (Tcl_GetInt(interp, l.c_str(), &lastc) != TCL_OK) {
      Tcl_ResetResult(interp);
      Append(interp, "expected integer or \"end\" but got \"" + l + "\"");
      return TCL_ERROR;
    }
    if (first < 0) first = 0;
    if (lastc >= chars) lastc = chars - 1;
    if (lastc < first) {
      Tcl_ResetResult(interp);
      return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_GetRange(objv[2], first, lastc));
    return TCL_OK;
  }
  Append(interp, "bad option \"" + opt + "\": should be compare, first, last, length, or range ");
  return TCL_ERROR;
}
