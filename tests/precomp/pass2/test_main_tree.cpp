// The main tree that pass 2 builds for small programs, as outlines: host C
// declarations and expressions, declare sections, conditionals, and the
// embedded statement families. Each outline was checked against what the
// statement means; a change in any node, attribute or text shows here.
#include <gtest/gtest.h>

#include "kz_actions_common.h"
#include "pass2_harness.h"

namespace {

std::string joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

TEST(MainTree, ProgramsGiveTheirTrees) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string program;
    std::string tree;
  } cases[] = {
      // bare and pointer-array declarators; unsigned char and long unsigned int
      {"declarations",
       {"parse=full"},
       "int a, *b[3];\nunsigned char c;\nlong unsigned int d;\n",
       "T_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='a'}}} "
       "T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ARR_D{A_BOUND=T_CONSTE{A_EXPR=T_NUMERI{L_NUMREP='3'}} "
       "A_NAME=T_ID{L_SYMREP='b'}} A_POINT=T_PNTR{AS_TYQL=[]}}}] L_ENDCOL=13 "
       "L_ENDLIN=1}\nT_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_UCH A_TYPE=T_TY_UCH} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='c'}}}] L_ENDCOL=16 "
       "L_ENDLIN=2}\nT_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_ULO A_TYPE=T_TY_ULO} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='d'}}}] L_ENDCOL=20 L_ENDLIN=3}"},
      // a name used before its typedef is an identifier, after it a typedef name
      {"typedef_after_use",
       {"parse=full"},
       "int f(void) { return t(1); }\ntypedef int t;\nt x;\n",
       "T_S_BODY{A_BODY=T_COMPND{AS_LIST=[T_RETURN{AS_EXPR=[T_F_CALL{A_NAME=T_ID{L_SYMREP='t'} "
       "AS_ARGS=[T_NUMERI{L_NUMREP='1'}]}]}]} A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "A_DECLTR=T_DECLTR{A_NAME=T_FUNC_D{A_NAME=T_ID{L_SYMREP='f'} "
       "A_PARM_T=TS_PARMS{AS_PDCL=[T_P_ABSD{A_DECL=T_TYPE_D{A_ORIG=T_TY_VOI A_TYPE=T_TY_VOI}}]}}} "
       "AS_DCL=[]}\nT_TYPDEF{A_TYPE=T_TY_SIN "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='t'}}}]}\nT_DECL{A_DECL=T_TYPE_D{"
       "A_ORIG=T_TY_TYP{L_SYMREP='t'} A_TYPE=T_TY_TYP{L_SYMREP='t'}} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='x'}}}] L_ENDCOL=4 L_ENDLIN=3}"},
      // a**b in C is a times the object b points to
      {"double_star",
       {"parse=full"},
       "int f(int a, int *b) { return a**b; }\n",
       "T_S_BODY{A_BODY=T_COMPND{AS_LIST=[T_RETURN{AS_EXPR=[T_BINARY{A_LEFT=T_ID{L_SYMREP='a'} "
       "A_OP=T_U_MULT A_RIGHT=T_UN_EXP{A_EXPR=T_ID{L_SYMREP='b'} A_OP=T_U_PNT}}]}]} "
       "A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "A_DECLTR=T_DECLTR{A_NAME=T_FUNC_D{A_NAME=T_ID{L_SYMREP='f'} "
       "A_PARM_T=TS_PARMS{AS_PDCL=[T_P_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='a'}}} T_P_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN "
       "A_TYPE=T_TY_SIN} A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='b'} "
       "A_POINT=T_PNTR{AS_TYQL=[]}}}]}}} AS_DCL=[]}"},
      // struct and union tags share the "struct " prefix
      {"struct_and_union_tags",
       {"parse=full"},
       "struct s { int a; } v;\nunion u w;\n",
       "T_DECL{A_DECL=T_TYPE_D{A_ORIG=T_STR_S{A_ID=T_ID{L_SYMREP='struct s'} "
       "AS_COMP=[T_STRDCL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "AS_STDCL=[T_S_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='a'}}}] L_ENDCOL=17 L_ENDLIN=1}]} "
       "A_TYPE=T_STR_S{A_ID=T_ID{L_SYMREP='struct s'} "
       "AS_COMP=[T_STRDCL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "AS_STDCL=[T_S_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='a'}}}] L_ENDCOL=17 L_ENDLIN=1}]}} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='v'}}}] L_ENDCOL=22 "
       "L_ENDLIN=1}\nT_DECL{A_DECL=T_TYPE_D{A_ORIG=T_UNI_S{A_ID=T_ID{L_SYMREP='struct u'}} "
       "A_TYPE=T_UNI_S{A_ID=T_ID{L_SYMREP='struct u'}}} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='w'}}}] L_ENDCOL=10 L_ENDLIN=2}"},
      // with mode=ansi declarations inside a declare section are marked, outside not
      {"declare_section_marked",
       {"parse=full", "mode=ansi"},
       "EXEC SQL BEGIN DECLARE SECTION;\nVARCHAR n[20];\nEXEC SQL END DECLARE SECTION;\nint "
       "outside;\n",
       "T_ZULDCL{A_BEG=SQ_IGNOR{L_ENDCOL=31 L_ENDLIN=1} A_END=SQ_IGNOR{L_ENDCOL=29 L_ENDLIN=3} "
       "AS_DCL=[T_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_VAR A_TYPE=T_TY_VAR} "
       "AS_LIST=[T_C_DECL{A_ANSIOK=1 "
       "A_DECLTR=T_DECLTR{A_NAME=T_ARR_D{A_BOUND=T_CONSTE{A_EXPR=T_NUMERI{L_NUMREP='20'}} "
       "A_NAME=T_ID{L_SYMREP='n'}}}}] L_ENDCOL=14 "
       "L_ENDLIN=2}]}\nT_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='outside'}}}] L_ENDCOL=12 "
       "L_ENDLIN=4}"},
      // an untagged short-and-char-array structure is a VARCHAR when varchar=yes
      {"varchar_struct",
       {"parse=full", "varchar=yes"},
       "struct { short len; char arr[80]; } v;\n",
       "T_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_MVC{A_LENGTH=T_NUMERI{L_NUMREP='80'}} "
       "A_TYPE=T_TY_MVC{A_LENGTH=T_NUMERI{L_NUMREP='80'}}} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='v'}}}] L_ENDCOL=38 L_ENDLIN=1}"},
      // #if 0, then the first true #elif with defined(...) is read
      {"if_elif_defined",
       {"parse=full"},
       "#define D 1\n#if 0\nint a;\n#elif defined(D) && D\nint b;\n#elif 1\nint c;\n#else\nint "
       "d;\n#endif\n",
       "T_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='b'}}}] L_ENDCOL=6 L_ENDLIN=5}"},
      // binds in reduction order; the WHERE bind has scope 1
      {"select_into",
       {"parse=full"},
       "void g(void) { EXEC SQL SELECT a INTO :x, :y:yi FROM t WHERE b = :z; }\n",
       "T_S_BODY{A_BODY=T_COMPND{AS_LIST=[T_SQL_ST{A_STMT=SQ_QCOMM{A_QUERY=SQ_QUERY{A_SELLIS=SQ_S_"
       "LIS{AS_SLIST=[SQ_SELIT{A_SEXPR=T_ID{L_SYMREP='a'}}]} A_WHERE=SQ_BCOMP{A_COMP=SQ_EQ "
       "A_SLEFT=T_ID{L_SYMREP='b'} A_SRIGHT=SQ_HOST{A_HOST=SQ_BIND{A_EXPR=T_ID{L_SYMREP='z'} "
       "A_SCOPE=1 L_SYMREP='b3'}}} AS_FROM=[SQ_TBALS{A_TABLE=T_ID{L_SYMREP='t'}}] "
       "AS_INTO=[SQ_HOST{A_HOST=SQ_BIND{A_EXPR=T_ID{L_SYMREP='x'} L_SYMREP='b0'}} "
       "SQ_HOST{A_HOST=SQ_BIND{A_EXPR=T_ID{L_SYMREP='y'} L_SYMREP='b1'} "
       "A_INDIC=SQ_BIND{A_EXPR=T_ID{L_SYMREP='yi'} L_SYMREP='b2'}}]} AS_QOPTS=[]} L_ENDCOL=68 "
       "L_ENDLIN=1}]} A_DECL=T_TYPE_D{A_ORIG=T_TY_VOI A_TYPE=T_TY_VOI} "
       "A_DECLTR=T_DECLTR{A_NAME=T_FUNC_D{A_NAME=T_ID{L_SYMREP='g'} "
       "A_PARM_T=TS_PARMS{AS_PDCL=[T_P_ABSD{A_DECL=T_TYPE_D{A_ORIG=T_TY_VOI A_TYPE=T_TY_VOI}}]}}} "
       "AS_DCL=[]}"},
      // cursor names upper-cased; HAVING before GROUP BY; INTO names without colons
      {"cursor",
       {"parse=full"},
       "void g(void) {\nEXEC SQL DECLARE repair_cur CURSOR FOR SELECT rider FROM repair HAVING 1 = "
       "1 "
       "GROUP BY rider;\nEXEC SQL OPEN repair_cur;\nEXEC SQL FETCH repair_cur INTO x, y;\nEXEC SQL "
       "CLOSE repair_cur;\n}\n",
       "T_S_BODY{A_BODY=T_COMPND{AS_LIST=[T_SQL_ST{A_STMT=SQ_D_CUR{A_BODY=SQ_QCOMM{A_QUERY=SQ_"
       "QUERY{A_HAVING=SQ_BCOMP{A_COMP=SQ_EQ A_SLEFT=SQ_CONST{L_VAL='1'} "
       "A_SRIGHT=SQ_CONST{L_VAL='1'}} "
       "A_SELLIS=SQ_S_LIS{AS_SLIST=[SQ_SELIT{A_SEXPR=T_ID{L_SYMREP='rider'}}]} "
       "AS_FROM=[SQ_TBALS{A_TABLE=T_ID{L_SYMREP='repair'}}] AS_GROUP=[T_ID{L_SYMREP='rider'}]} "
       "AS_QOPTS=[]} A_ID=T_ID{L_SYMREP='REPAIR_CUR'}} L_ENDCOL=92 L_ENDLIN=2} "
       "T_SQL_ST{A_STMT=SQ_OPEN{A_ID=T_ID{L_SYMREP='REPAIR_CUR'}} L_ENDCOL=25 L_ENDLIN=3} "
       "T_SQL_ST{A_STMT=SQ_FETCH{A_F_IN=SQ_INTO{AS_INTO=[SQ_HOST{A_HOST=SQ_BIND{A_EXPR=T_ID{L_"
       "SYMREP='x'} L_SYMREP='b0'}} SQ_HOST{A_HOST=SQ_BIND{A_EXPR=T_ID{L_SYMREP='y'} "
       "L_SYMREP='b1'}}]} A_ID=T_ID{L_SYMREP='REPAIR_CUR'}} L_ENDCOL=36 L_ENDLIN=4} "
       "T_SQL_ST{A_STMT=SQ_CLOSE{A_ID=T_ID{L_SYMREP='REPAIR_CUR'}} L_ENDCOL=26 L_ENDLIN=5}]} "
       "A_DECL=T_TYPE_D{A_ORIG=T_TY_VOI A_TYPE=T_TY_VOI} "
       "A_DECLTR=T_DECLTR{A_NAME=T_FUNC_D{A_NAME=T_ID{L_SYMREP='g'} "
       "A_PARM_T=TS_PARMS{AS_PDCL=[T_P_ABSD{A_DECL=T_TYPE_D{A_ORIG=T_TY_VOI A_TYPE=T_TY_VOI}}]}}} "
       "AS_DCL=[]}"},
      // WHENEVER NOTFOUND DO a call; WHENEVER SQLERROR GOTO
      {"whenever",
       {"parse=full"},
       "EXEC SQL WHENEVER NOTFOUND DO f(1);\nEXEC SQL WHENEVER SQLERROR GOTO l;\n",
       "T_SQL_ST{A_STMT=SQ_WHEN{A_W_ACT=SQ_WDO{A_EXPR=T_F_CALL{A_NAME=T_ID{L_SYMREP='f'} "
       "AS_ARGS=[T_NUMERI{L_NUMREP='1'}]}} A_W_COND=SQ_WNOTF} L_ENDCOL=35 "
       "L_ENDLIN=1}\nT_SQL_ST{A_STMT=SQ_WHEN{A_W_ACT=SQ_WGOTO{A_ID=T_ID{L_SYMREP='l'}} "
       "A_W_COND=SQ_WERR} L_ENDCOL=34 L_ENDLIN=2}"},
      // CONNECT with IDENTIFIED BY, AT and USING; the database name upper-cased
      {"connect_at_using",
       {"parse=full"},
       "EXEC SQL CONNECT :u IDENTIFIED BY :p AT db USING :s;\n",
       "T_SQL_ST{A_STMT=SQ_CNNCT{A_LOGON=SQ_LOGON{A_PASS=SQ_BIND{A_EXPR=T_ID{L_SYMREP='p'} "
       "L_SYMREP='b1'} A_USER=SQ_BIND{A_EXPR=T_ID{L_SYMREP='u'} L_SYMREP='b0'}} "
       "A_USING=SQ_DBUSE{A_ATDB=SQ_AT{A_ATID=T_ID{L_SYMREP='DB'}} "
       "A_DBSTR=SQ_BIND{A_EXPR=T_ID{L_SYMREP='s'} L_SYMREP='b2'}}} L_ENDCOL=52 L_ENDLIN=1}"},
      // PREPARE from a literal (unquoted), EXECUTE IMMEDIATE a host variable, EXECUTE USING
      {"dynamic_sql",
       {"parse=full"},
       "EXEC SQL PREPARE s FROM 'select 1 from dual';\nEXEC SQL EXECUTE IMMEDIATE :stmt;\nEXEC SQL "
       "EXECUTE s USING :a;\n",
       "T_SQL_ST{A_STMT=SQ_PREP{A_ID=T_ID{L_SYMREP='S'} A_STRING=SQ_STRNG{L_VAL='select 1 from "
       "dual'}} L_ENDCOL=45 "
       "L_ENDLIN=1}\nT_SQL_ST{A_STMT=SQ_EXECI{A_STRING=SQ_BIND{A_EXPR=T_ID{L_SYMREP='stmt'} "
       "L_SYMREP='b0'}} L_ENDCOL=33 "
       "L_ENDLIN=2}\nT_SQL_ST{A_STMT=SQ_EXEC{A_DESCRP=SQ_EXINT{AS_INTO=[SQ_HOST{A_HOST=SQ_BIND{A_"
       "EXPR=T_ID{L_SYMREP='a'} L_SYMREP='b0'}}]} A_ID=T_ID{L_SYMREP='S'}} L_ENDCOL=28 "
       "L_ENDLIN=3}"},
      // a KX/SQL block: host variables with indicators joined as :a:i, with or without INDICATOR
      {"kxsql_block",
       {"parse=full"},
       "EXEC SQL EXECUTE BEGIN x := :a :i; y := :b INDICATOR :j; END; END-EXEC;\n",
       "T_SQL_ST{A_STMT=SQ_EXECP{A_BLOCK=SQ_KXS_B{AS_MAP=[SQ_MAP{L_BUFCOL=1} SQ_MAP{L_BUFCOL=2} "
       "SQ_MAP{L_BUFCOL=5} SQ_MAP{L_BUFCOL=7} SQ_MAP{L_BUFCOL=8} SQ_MAP{L_BUFCOL=9} "
       "SQ_MAP{L_BUFCOL=10} SQ_MAP{L_BUFCOL=12} SQ_MAP{L_BUFCOL=14} SQ_MAP{L_BUFCOL=17} "
       "SQ_MAP{L_BUFCOL=19} SQ_MAP{L_BUFCOL=20} SQ_MAP{L_BUFCOL=21} SQ_MAP{L_BUFCOL=22} "
       "SQ_MAP{L_BUFCOL=24} SQ_MAP{L_BUFCOL=28}] "
       "AS_VARS=[SQ_HOST{A_HOST=SQ_BIND{A_EXPR=T_ID{L_SYMREP='a'} L_SYMREP='b0'} "
       "A_INDIC=SQ_BIND{A_EXPR=T_ID{L_SYMREP='i'} L_SYMREP='b1'}} "
       "SQ_HOST{A_HOST=SQ_BIND{A_EXPR=T_ID{L_SYMREP='b'} L_SYMREP='b2'} "
       "A_INDIC=SQ_BIND{A_EXPR=T_ID{L_SYMREP='j'} L_SYMREP='b3'}}] L_VAL='x := :a:i ; y := :b:j ; "
       "END ;'}} L_ENDCOL=71 L_ENDLIN=1 L_TEXT='x := :a:i ; y := :b:j ; END ;'}"},
      // CREATE OR REPLACE PACKAGE keeps the semicolons of its body in its text
      {"create_package",
       {"parse=full"},
       "EXEC SQL CREATE OR REPLACE PACKAGE p AS PROCEDURE q; END; END-EXEC;\n",
       "T_SQL_ST{A_STMT=SQ_CORKXS{L_VAL='OR REPLACE PACKAGE p AS PROCEDURE q ; END ;'} L_ENDCOL=67 "
       "L_ENDLIN=1 L_TEXT='OR REPLACE PACKAGE p AS PROCEDURE q ; END ;'}"},
      // DROP is a DDL statement with its text
      {"drop",
       {"parse=full"},
       "EXEC SQL DROP TABLE t;\n",
       "T_SQL_ST{A_STMT=SQ_DROP{L_VAL='TABLE t'} L_ENDCOL=22 L_ENDLIN=1 L_TEXT='TABLE t'}"},
      // EXEC SQL TYPE makes a typedef name when parsing is not full
      {"sql_type_partial",
       {"parse=partial"},
       "EXEC SQL BEGIN DECLARE SECTION;\nEXEC SQL TYPE t IS VARCHAR(20);\nt v;\nEXEC SQL END "
       "DECLARE SECTION;\n",
       "T_ZULDCL{A_BEG=SQ_IGNOR{L_ENDCOL=31 L_ENDLIN=1} A_END=SQ_IGNOR{L_ENDCOL=29 L_ENDLIN=4} "
       "AS_DCL=[T_SQL_ST{A_STMT=SQ_TYPE{A_ID=T_ID{L_SYMREP='t'} A_SQTYPE=SQ_DTVC{L_SIZE='20'}} "
       "L_ENDCOL=31 L_ENDLIN=2} T_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_TYP{L_SYMREP='t'} "
       "A_TYPE=T_TY_TYP{L_SYMREP='t'}} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='v'}}}] L_ENDCOL=4 L_ENDLIN=3}]}"},
      // EXEC SQL VAR with a sized datatype
      {"sql_var",
       {"parse=full"},
       "EXEC SQL VAR x IS STRING(10);\n",
       "T_SQL_ST{A_STMT=SQ_VAR{A_SQTYPE=SQ_DTSTR{L_SIZE='10'} A_VAR=T_ID{L_SYMREP='x'}} "
       "L_ENDCOL=29 L_ENDLIN=1}"},
      // with sqlcheck=none an unknown statement word is ALIEN, its host variables kept
      {"alien",
       {"parse=full", "sqlcheck=none"},
       "EXEC SQL UNKNOWNWORD a :b c;\n",
       "T_SQL_ST{A_STMT=SQ_ALIEN{AS_VARS=[SQ_HOST{A_HOST=SQ_BIND{A_EXPR=T_ID{L_SYMREP='b'} "
       "L_SYMREP='b0'}}] L_VAL='UNKNOWNWORD a :b c'} L_ENDCOL=28 L_ENDLIN=1 L_TEXT='UNKNOWNWORD a "
       ":b c'}"},
      // EXEC ZULMAR IFDEF keeps both branches with three ignored ranges
      {"zulmar_ifdef",
       {"parse=full"},
       "EXEC ZULMAR IFDEF X;\nint a;\nEXEC ZULMAR ELSE;\nint b;\nEXEC ZULMAR ENDIF;\n",
       "SQ_Z_PRE{A_KIND=SQ_Z_IFD{A_END=SQ_IGNOR{L_ENDCOL=18 L_ENDLIN=5} A_ID=T_ID{L_SYMREP='X'} "
       "A_ZIFDEF=SQ_IGNOR{L_ENDCOL=20 L_ENDLIN=1} A_ZRELSE=SQ_ZRELSE{A_ELSE=SQ_IGNOR{L_ENDCOL=17 "
       "L_ENDLIN=3} AS_ELSE=[T_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='b'}}}] L_ENDCOL=6 L_ENDLIN=4}]} "
       "AS_LIST=[T_DECL{A_DECL=T_TYPE_D{A_ORIG=T_TY_SIN A_TYPE=T_TY_SIN} "
       "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='a'}}}] L_ENDCOL=6 L_ENDLIN=2}]} "
       "L_ENDCOL=18 L_ENDLIN=5}"},
      // an unquoted OPTION path is joined and unquoted
      {"zulmar_option_path",
       {"parse=full"},
       "EXEC ZULMAR OPTION (include=/usr/incl);\n",
       "SQ_OPTIO{A_OPTION=SQ_Z_OPT{A_OPT=T_ID{L_SYMREP='include'} L_VAL='/usr/incl'} L_ENDCOL=39 "
       "L_ENDLIN=1}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    p2::Pass2 t(c.args);
    std::string tree = joined(t.declarations(c.program));
    EXPECT_EQ(t.pass2_status, PARSE_CLEAN);
    EXPECT_EQ(t.main.status, 0);
    EXPECT_EQ(tree, c.tree);
    EXPECT_TRUE(t.main.pushed.empty() && t.main.node_stack.empty()) << "everything read";
    EXPECT_EQ(t.main.clause_depth, 0);
  }
}

// With full parsing EXEC SQL TYPE makes no typedef name: the C declaration
// that uses the name is a syntax error at the name (with the hint that
// follows the first syntax error in host C of a full parse).
TEST(MainTree, SqlTypeMakesNoTypedefNameInFullParsing) {
  p2::Pass2 t({"parse=full"});
  t.run("EXEC SQL TYPE t IS VARCHAR(20);\nt v;\n");
  EXPECT_EQ(t.main.status, PASS2_SYNTAX_STATUS);
  EXPECT_EQ(t.diagnostics(), (std::vector<std::string>{"S2201", "I2213"}));
}

// Identifiers longer than a token record's 63 characters keep their whole
// text: a block's statement text and its host variable, a SELECT's column,
// table and INTO variable.
TEST(MainTree, LongIdentifiersKeepTheirWholeText) {
  const std::string column = "c" + std::string(69, 'q'), host = "h" + std::string(199, 'v');
  struct Case {
    std::string program;
    std::vector<std::string> parts; /* texts the tree holds */
  } cases[] = {
      {"EXEC SQL EXECUTE BEGIN " + column + " := :" + host + "; END; END-EXEC;\n",
       {"L_VAL='" + column + " := :" + host + " ; END ;'", "T_ID{L_SYMREP='" + host + "'}"}},
      {"EXEC SQL SELECT " + column + " INTO :" + host + " FROM " + column + ";\n",
       {"A_SEXPR=T_ID{L_SYMREP='" + column + "'}", "A_TABLE=T_ID{L_SYMREP='" + column + "'}",
        "A_EXPR=T_ID{L_SYMREP='" + host + "'}"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    p2::Pass2 t({"parse=full"});
    std::string tree = joined(t.declarations(c.program));
    EXPECT_EQ(t.main.status, 0);
    for (const std::string &part : c.parts) EXPECT_NE(tree.find(part), std::string::npos) << part << "\n" << tree;
  }
}

// A rule's family is the first set of the row that holds it; a rule in no
// set, or outside the numbers the sets hold, has none.
TEST(RuleFamilies, TheFirstSetHoldingARuleNamesItsFamily) {
  constexpr int16_t first[] = {3, 7};
  constexpr int16_t second[] = {7, 9, 1023};
  constexpr RuleSet sets[] = {RuleSet(first), RuleSet(second)};
  constexpr RuleFamilies families(sets);
  const struct {
    int rule;
    int family;
  } cases[] = {{3, 1}, {7, 1}, {9, 2}, {1023, 2}, {0, 0}, {8, 0}, {-1, 0}, {1024, 0}, {70000, 0}};
  for (const auto &c : cases) EXPECT_EQ(families.family(c.rule), c.family) << c.rule;
  static_assert(families.family(7) == 1, "made at compile time");
}

}  // namespace
