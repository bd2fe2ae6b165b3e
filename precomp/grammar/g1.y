/*
** The #if constant-expression grammar: the condition of an #if or #elif line.
**
** Grammar source for bison, which only computes the parse tables: there are
** no actions here (the precompiler's action routines are switched on rule
** numbers), mid-rule steps are empty rules mid_N placed just before their
** parent rule, and the tokens are declared in the parse engine's terminal
** order with their token codes, so bison's rule, terminal and nonterminal
** numbers are the engine's. The rule number of each rule is in its comment;
** grammar_pack checks the numbering against g1-rules.txt.
*/

/* Single-character tokens, terminals 3 to 28 (code = the character). */
%token ';' '{' '}' ',' '=' ':' '(' ')' '[' ']' '*' '?' '|'
%token '&' '<' '>' '+' '-' '/' '%' '~' '!' '.' '#' '@' '^'

/* Tokens with codes from 285. */
%token TIMES_EQ_              285
%token DIVIDE_EQ_             286
%token MOD_EQ_                287
%token PLUS_EQ_               288
%token MINUS_EQ_              289
%token SHFL_EQ_               290
%token SHFR_EQ_               291
%token AND_EQ_                292
%token OR_EQ_                 293
%token XOR_EQ_                294
%token TILDA_EQ_              295
%token COLON_EQ_              296
%token LOGOR_                 297
%token LOGAND_                298
%token EQ_                    299
%token NOTEQ_                 300
%token LTEQ_                  301
%token GTEQ_                  302
%token SHFTLFT_               303
%token SHFTRT_                304
%token INC_                   305
%token DEC_                   306
%token POINTS_                307
%token ETC_                   308
%token DBLDOT_                309
%token ANGLE_BRK_             310
%token DBLSTAR_               311
%token ARROW_                 312
%token AUTO_                  313
%token BREAK_                 314
%token CASE_                  315
%token CHAR_                  316
%token CONST_                 317
%token CONTINUE_              318
%token DEFAULT_               319
%token DEFINED_               320
%token DO_                    321
%token DOUBLE_                322
%token ELSE_                  323
%token ENUM_                  324
%token EXTERN_                325
%token FLOAT_                 326
%token FOR_                   327
%token GOTO_                  328
%token IF_                    329
%token INT_                   330
%token LONG_                  331
%token REGISTER_              332
%token RETURN_                333
%token SHORT_                 334
%token SIGNED_                335
%token SIZEOF_                336
%token SQL_CONTEXT_           337
%token SQL_CURSOR_            338
%token STATIC_                339
%token STRUCT_                340
%token SWITCH_                341
%token TYPEDEF_               342
%token UNION_                 343
%token UNSIGNED_              344
%token VARCHAR_               345
%token VOID_                  346
%token VOLATILE_              347
%token WHILE_                 348
%token id                     349
%token typedef__name          350
%token string                 351
%token const_                 352

%expect 0

%%

const__expr
  : logical__OR__expr                                            /* 2 */
  | logical__OR__expr '?' logical__OR__expr ':' logical__OR__expr /* 3 */
  ;

logical__OR__expr
  : logical__AND__expr                                           /* 4 */
  | logical__OR__expr LOGOR_ logical__AND__expr                  /* 5 */
  ;

logical__AND__expr
  : inclusive__OR__expr                                          /* 6 */
  | logical__AND__expr LOGAND_ inclusive__OR__expr               /* 7 */
  ;

inclusive__OR__expr
  : exclusive__OR__expr                                          /* 8 */
  | inclusive__OR__expr '|' exclusive__OR__expr                  /* 9 */
  ;

exclusive__OR__expr
  : AND__expr                                                    /* 10 */
  | exclusive__OR__expr '^' AND__expr                            /* 11 */
  ;

AND__expr
  : equality__expr                                               /* 12 */
  | AND__expr '&' equality__expr                                 /* 13 */
  ;

equality__op
  : EQ_                                                          /* 14 */
  | NOTEQ_                                                       /* 15 */
  ;

equality__expr
  : relational__expr                                             /* 16 */
  | equality__expr equality__op relational__expr                 /* 17 */
  ;

relational__op
  : '<'                                                          /* 18 */
  | '>'                                                          /* 19 */
  | LTEQ_                                                        /* 20 */
  | GTEQ_                                                        /* 21 */
  ;

relational__expr
  : shift__expr                                                  /* 22 */
  | relational__expr relational__op shift__expr                  /* 23 */
  ;

shift__op
  : SHFTLFT_                                                     /* 24 */
  | SHFTRT_                                                      /* 25 */
  ;

shift__expr
  : additive__expr                                               /* 26 */
  | shift__expr shift__op additive__expr                         /* 27 */
  ;

additive__op
  : '+'                                                          /* 28 */
  | '-'                                                          /* 29 */
  ;

additive__expr
  : multiplicative__expr                                         /* 30 */
  | additive__expr additive__op multiplicative__expr             /* 31 */
  ;

multiplicative__op
  : '*'                                                          /* 32 */
  | '/'                                                          /* 33 */
  | '%'                                                          /* 34 */
  ;

multiplicative__expr
  : unary__expr                                                  /* 35 */
  | multiplicative__expr multiplicative__op unary__expr          /* 36 */
  ;

unary__expr
  : postfix__expr                                                /* 37 */
  | unary__operator unary__expr                                  /* 38 */
  ;

unary__operator
  : '+'                                                          /* 39 */
  | '-'                                                          /* 40 */
  | '~'                                                          /* 41 */
  | '!'                                                          /* 42 */
  ;

postfix__expr
  : primary__expr                                                /* 43 */
  ;

primary__expr
  : id                                                           /* 44 */
  | const_                                                       /* 45 */
  | '(' const__expr ')'                                          /* 46 */
  | defined__expr                                                /* 47 */
  ;

defined__expr
  : defined__kw '(' id ')'                                       /* 48 */
  | defined__kw id                                               /* 49 */
  ;

defined__kw
  : DEFINED_                                                     /* 50 */
  ;
