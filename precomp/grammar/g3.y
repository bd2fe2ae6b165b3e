/*
** The main grammar: host C with embedded SQL statements, KX/SQL blocks and
** DDL statements, in four sub-grammars. Rules 1-316 are host C, 317-346 the
** KX/SQL block, 347-807 SQL and 808-840 DDL; the rule list beside this file
** tags each rule with its sub-grammar. Two nonterminals of the KX/SQL block
** share their names with SQL ones and carry the suffix .kcpkxs here.
**
** Grammar source for bison, which only computes the parse tables: there are
** no actions here (the precompiler's action routines are switched on rule
** names, precomp/grammar/README.md), mid-rule steps are empty rules mid_N placed just before their
** parent rule, and the tokens are declared in the parse engine's terminal
** order with their token codes, so bison's rule, terminal and nonterminal
** numbers are the engine's. The rule number of each rule is in its comment;
** grammar_pack checks the numbering against g3-rules.txt.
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
%token IMMED_PREPROC_         353
%token AT_                    354
%token BEGIN_                 355
%token BIND_                  356
%token BY_                    357
%token CHARACTER_             358
%token CLOSE_                 359
%token COMMIT_                360
%token CONNECT_               361
%token CURSOR_                362
%token DATABASE_              363
%token DATE_                  364
%token DECIMAL_               365
%token DECLARE_               366
%token DEFINE_                367
%token DESCRIBE_              368
%token DESCRIPTOR_            369
%token DISPLAY_               370
%token END_                   371
%token ENDIF_                 372
%token END_EXEC_              373
%token EXEC_ZULMAR_           374
%token EXEC_ZULMAR_ELSE_      375
%token EXEC_ZULMAR_ENDIF_     376
%token EXEC_                  377
%token EXEC_SQL_              378
%token EXEC_SQL_BEGIN         379
%token EXEC_SQL_END           380
%token EXECUTE_               381
%token EXEC_SQL_TYPE_         382
%token EXEC_SQL_VAR_          383
%token FETCH_                 384
%token FOUND_                 385
%token GO_                    386
%token IDENTIFIED_            387
%token IFDEF_                 388
%token IFNDEF_                389
%token IMMEDIATE_             390
%token INDICATOR_             391
%token INTEGER_               392
%token INTO_                  393
%token LIST_                  394
%token NOT_                   395
%token NOTFOUND_              396
%token NULL_                  397
%token NUMBER_                398
%token OPEN_                  399
%token PRECISION_             400
%token PREPARE_               401
%token RAW_                   402
%token REAL_                  403
%token REFERENCE_             404
%token RELEASE_               405
%token ROLLBACK_              406
%token ROWID_                 407
%token SECTION_               408
%token SELECT_                409
%token SMALLINT_              410
%token SQL_                   411
%token SQLERROR_              412
%token SQLWARNING_            413
%token STATEMENT_             414
%token STOP_                  415
%token STRING_                416
%token TABLE_                 417
%token TO_                    418
%token UNDEF_                 419
%token USING_                 420
%token VARCHAR2_              421
%token VARIABLES_             422
%token VARNUM_                423
%token VARRAW_                424
%token WHENEVER_              425
%token WORK_                  426
%token ALL_                   427
%token ALTER_                 428
%token AND_                   429
%token ANY_                   430
%token AS_                    431
%token ASC_                   432
%token AUDIT_                 433
%token BETWEEN_               434
%token COMMENT_               435
%token COUNT_                 436
%token CREATE_                437
%token CURRENT_               438
%token DELETE_                439
%token DESC_                  440
%token DISTINCT_              441
%token DROP_                  442
%token ESCAPE_                443
%token EXCLUSIVE_             444
%token EXISTS_                445
%token FORCE_                 446
%token FROM_                  447
%token GET_                   448
%token GRANT_                 449
%token GROUP_                 450
%token HAVING_                451
%token UXF_                   452
%token IN_                    453
%token INSERT_                454
%token INTERSECT_             455
%token IS_                    456
%token LEVEL_                 457
%token LIKE_                  458
%token LOCK_                  459
%token MINUS_                 460
%token MOD_                   461
%token MODE_                  462
%token NOAUDIT_               463
%token NOWAIT_                464
%token OF_                    465
%token OPTION_                466
%token OR_                    467
%token ZULMAR_                468
%token ORDER_                 469
%token PRIOR_                 470
%token PUT_                   471
%token RENAME_                472
%token REM_                   473
%token REVOKE_                474
%token ROW_                   475
%token ROWNUM_                476
%token SET_                   477
%token SHARE_                 478
%token SOME_                  479
%token START_                 480
%token SYSDATE_               481
%token UID_                   482
%token UNIQUE_                483
%token UPDATE_                484
%token USER_                  485
%token VALIDATE_              486
%token VALUES_                487
%token WHERE_                 488
%token WITH_                  489
%token INCSQL                 490
%token random_terminal        496
%token ARRAYLEN_              497
%token FUNCTION_              498
%token PACKAGE_               499
%token PROCEDURE_             500
%token TOOLS_                 501
%token ALLOCATE_              502
%token CHARF_                 503
%token CHARZ_                 504
%token CONTEXT_               505
%token ENABLE_                506
%token FREE_                  507
%token MESSAGE_               508
%token SEGMENT_               509
%token THREADS_               510
%token USE_                   511
%token ALIEN_TOKEN            512
%token sql_hint               513
%token AVG_                   514
%token COMMITTED_             515
%token CURRVAL_               516
%token DECI_                  517
%token MAX_                   518
%token MIN_                   519
%token NEXTVAL_               520
%token NUMERIC_               521
%token ISOLATION_             522
%token ONLY_                  523
%token READ_                  524
%token SAVEPOINT_             525
%token SERIALIZABLE_          526
%token SUM_                   527
%token STDDEV_                528
%token TRANSACTION_           529
%token VARIANCE_              530
%token WRITE_                 531
%token ANALYZE_               539
%token EXPLAIN_               540
%token TRUNCATE_              541
%token ROLE_                  542
%token TRIGGER_               543
%token REPLACE_               544

/* Dangling else and a few keyword contexts, all resolved by shifting. */
%expect 13

%%

/* ---- sub-grammar kcpgrm (from rule 2) ---- */

comp__unit
  : translation__unit                                            /* 2 */
  | %empty                                                       /* 3 */
  ;

translation__unit
  : external__decl                                               /* 4 */
  | translation__unit external__decl                             /* 5 */
  ;

external__decl
  : function__definition                                         /* 6 */
  | IMMED_PREPROC_                                               /* 7 */
  | c_or_zul                                                     /* 8 */
  | init__decltr__list ';'                                       /* 9 */
  | sql__stmt                                                    /* 10 */
  ;

function__definition
  : decl__specs func__decltr opt__zul__decl__list compound__stmt /* 11 */
  | func__decltr opt__zul__decl__list compound__stmt             /* 12 */
  ;

typdef__body
  : decl__specs opt__init__decltr__list                          /* 13 */
  ;

zul_decl_section
  : decl_begin c_or_zul_list decl_end                            /* 14 */
  | decl_begin decl_end                                          /* 15 */
  ;

c_or_zul_list
  : c_or_zul_list c_or_zul                                       /* 16 */
  | c_or_zul                                                     /* 17 */
  ;

c_or_zul
  : c_decl                                                       /* 18 */
  | zul_decl_item                                                /* 19 */
  ;

zul_decl_item
  : datatype_equiv ';'                                           /* 20 */
  | sql_decl_stmt                                                /* 21 */
  | zul_decl_section                                             /* 22 */
  ;

c_decl
  : decl__specs opt__init__decltr__list ';'                      /* 23 */
  | TYPEDEF_ typdef__body ';'                                    /* 24 */
  | INCSQL                                                       /* 25 */
  ;

opt__zul__decl__list
  : %empty                                                       /* 26 */
  | c_or_zul_list                                                /* 27 */
  ;

decl__specs
  : storage__class__spec type__spec opt__type__qual              /* 28 */
  | storage__class__spec type__qualifier type__spec              /* 29 */
  | type__qualifier type__spec opt__storage__class__spec         /* 30 */
  | type__qualifier storage__class__spec type__spec              /* 31 */
  | type__spec storage__class__spec opt__type__qual              /* 32 */
  | type__spec type__qualifier opt__storage__class__spec         /* 33 */
  | type__spec                                                   /* 34 */
  | type__qualifier opt__storage__class__spec                    /* 35 */
  | storage__class__spec opt__type__qual                         /* 36 */
  ;

opt__storage__class__spec
  : storage__class__spec                                         /* 37 */
  | %empty                                                       /* 38 */
  ;

opt__type__qual
  : type__qualifier                                              /* 39 */
  | %empty                                                       /* 40 */
  ;

storage__class__spec
  : AUTO_                                                        /* 41 */
  | REGISTER_                                                    /* 42 */
  | STATIC_                                                      /* 43 */
  | EXTERN_                                                      /* 44 */
  ;

type__spec
  : VOID_                                                        /* 45 */
  | signed CHAR_                                                 /* 46 */
  | CHAR_ opt__signed                                            /* 47 */
  | short opt__signed                                            /* 48 */
  | INT_                                                         /* 49 */
  | INT_ short opt__signed                                       /* 50 */
  | INT_ signed opt__short                                       /* 51 */
  | short INT_ opt__signed                                       /* 52 */
  | signed INT_ opt__short                                       /* 53 */
  | short signed INT_                                            /* 54 */
  | signed short INT_                                            /* 55 */
  | FLOAT_                                                       /* 56 */
  | LONG_ FLOAT_                                                 /* 57 */
  | DOUBLE_                                                      /* 58 */
  | LONG_ DOUBLE_                                                /* 59 */
  | DOUBLE_ LONG_                                                /* 60 */
  | signed short                                                 /* 61 */
  | SIGNED_                                                      /* 62 */
  | UNSIGNED_                                                    /* 63 */
  | VARCHAR_                                                     /* 64 */
  | SQL_CONTEXT_                                                 /* 65 */
  | SQL_CURSOR_                                                  /* 66 */
  | struct__or__union__spec                                      /* 67 */
  | enum__spec                                                   /* 68 */
  | typedef__name                                                /* 69 */
  ;

opt__short
  : short                                                        /* 70 */
  | %empty                                                       /* 71 */
  ;

opt__signed
  : signed                                                       /* 72 */
  | %empty                                                       /* 73 */
  ;

short
  : SHORT_                                                       /* 74 */
  | LONG_                                                        /* 75 */
  | LONG_ LONG_                                                  /* 76 */
  ;

signed
  : SIGNED_                                                      /* 77 */
  | UNSIGNED_                                                    /* 78 */
  ;

type__qualifier
  : CONST_                                                       /* 79 */
  | VOLATILE_                                                    /* 80 */
  ;

struct__or__union__spec
  : struct__or__union opt__id '{' struct__decl__list '}'         /* 81 */
  | struct__or__union id                                         /* 82 */
  ;

struct__or__union
  : STRUCT_                                                      /* 83 */
  | UNION_                                                       /* 84 */
  ;

struct__decl__list
  : struct__decl                                                 /* 85 */
  | struct__decl__list struct__decl                              /* 86 */
  ;

opt__init__decltr__list
  : %empty                                                       /* 87 */
  | init__decltr__list                                           /* 88 */
  ;

init__decltr__list
  : init__decltr                                                 /* 89 */
  | init__decltr__list ',' init__decltr                          /* 90 */
  ;

init__decltr
  : decltr                                                       /* 91 */
  | decltr '=' initializer                                       /* 92 */
  ;

struct__decl
  : spec__qualifier opt__struct__decltr__list ';'                /* 93 */
  ;

spec__qualifier
  : type__spec opt__type__qual                                   /* 94 */
  | type__qualifier opt__type__spec                              /* 95 */
  ;

opt__type__spec
  : %empty                                                       /* 96 */
  | type__spec                                                   /* 97 */
  ;

opt__struct__decltr__list
  : %empty                                                       /* 98 */
  | struct__decltr__list                                         /* 99 */
  ;

struct__decltr__list
  : struct__decltr                                               /* 100 */
  | struct__decltr__list ',' struct__decltr                      /* 101 */
  ;

struct__decltr
  : decltr                                                       /* 102 */
  | opt__decltr ':' const__expr                                  /* 103 */
  ;

enum__spec
  : ENUM_ opt__id '{' enumerator__list '}'                       /* 104 */
  | ENUM_ opt__id '{' enumerator__list ',' '}'                   /* 105 */
  | ENUM_ id                                                     /* 106 */
  ;

enumerator__list
  : enumerator                                                   /* 107 */
  | enumerator__list ',' enumerator                              /* 108 */
  ;

enumerator
  : id                                                           /* 109 */
  | id '=' const__expr                                           /* 110 */
  ;

opt__decltr
  : %empty                                                       /* 111 */
  | decltr                                                       /* 112 */
  ;

decltr
  : opt__pointer direct__decltr                                  /* 113 */
  ;

func__decltr
  : opt__pointer direct__func__decltr                            /* 114 */
  ;

direct__func__decltr
  : direct__decltr '(' parm__type__list ')'                      /* 115 */
  | direct__decltr '(' opt__id__list ')'                         /* 116 */
  ;

direct__decltr
  : id                                                           /* 117 */
  | '(' decltr ')'                                               /* 118 */
  | direct__decltr '[' opt__const__expr ']'                      /* 119 */
  | direct__func__decltr                                         /* 120 */
  ;

opt__pointer
  : %empty                                                       /* 121 */
  | pointer                                                      /* 122 */
  ;

pointer
  : '*' opt__type__qualifier__list                               /* 123 */
  | '*' opt__type__qualifier__list pointer                       /* 124 */
  ;

opt__type__qualifier__list
  : %empty                                                       /* 125 */
  | type__qualifier__list                                        /* 126 */
  ;

type__qualifier__list
  : type__qualifier                                              /* 127 */
  | type__qualifier__list type__qualifier                        /* 128 */
  ;

opt__parm__type__list
  : %empty                                                       /* 129 */
  | parm__type__list                                             /* 130 */
  ;

parm__type__list
  : parm__list                                                   /* 131 */
  | parm__list ',' ETC_                                          /* 132 */
  ;

parm__list
  : parm__decl                                                   /* 133 */
  | parm__list ',' parm__decl                                    /* 134 */
  ;

parm__decl
  : decl__specs decltr                                           /* 135 */
  | decl__specs opt__abstract__decltr                            /* 136 */
  | decl_begin parm__type__list decl_end                         /* 137 */
  | datatype_equiv ';'                                           /* 138 */
  | sql_decl_stmt                                                /* 139 */
  ;

opt__id__list
  : %empty                                                       /* 140 */
  | id__list                                                     /* 141 */
  ;

id__list
  : id                                                           /* 142 */
  | id__list ',' id                                              /* 143 */
  ;

initializer
  : assignment__expr                                             /* 144 */
  | '{' initializer__list '}'                                    /* 145 */
  | '{' initializer__list ',' '}'                                /* 146 */
  ;

initializer__list
  : initializer                                                  /* 147 */
  | initializer__list ',' initializer                            /* 148 */
  ;

type__name
  : spec__qualifier opt__abstract__decltr                        /* 149 */
  ;

opt__abstract__decltr
  : %empty                                                       /* 150 */
  | abstract__decltr                                             /* 151 */
  ;

abstract__decltr
  : pointer                                                      /* 152 */
  | opt__pointer direct__abstract__decltr                        /* 153 */
  ;

opt__direct__abstract__decltr
  : %empty                                                       /* 154 */
  | direct__abstract__decltr                                     /* 155 */
  ;

direct__abstract__decltr
  : '(' abstract__decltr ')'                                     /* 156 */
  | opt__direct__abstract__decltr '[' opt__const__expr ']'       /* 157 */
  | '(' opt__parm__type__list ')'                                /* 158 */
  | direct__abstract__decltr '(' opt__parm__type__list ')'       /* 159 */
  ;

stmt
  : matched__stmt                                                /* 160 */
  | unmatched__stmt                                              /* 161 */
  ;

other__stmt
  : labeled__stmt                                                /* 162 */
  | expr__stmt                                                   /* 163 */
  | compound__stmt                                               /* 164 */
  | switch__stmt                                                 /* 165 */
  | iteration__stmt                                              /* 166 */
  | jump__stmt                                                   /* 167 */
  | sql__stmt                                                    /* 168 */
  ;

labeled__stmt
  : id ':' decl_or_stmt                                          /* 169 */
  | CASE_ const__expr ':' decl_or_stmt                           /* 170 */
  | DEFAULT_ ':' decl_or_stmt                                    /* 171 */
  ;

expr__stmt
  : opt__expr ';'                                                /* 172 */
  ;

compound__stmt
  : '{' opt__decl__stmt__list '}'                                /* 173 */
  ;

opt__decl__stmt__list
  : %empty                                                       /* 174 */
  | decl__stmt__list                                             /* 175 */
  ;

decl__stmt__list
  : decl_or_stmt                                                 /* 176 */
  | decl__stmt__list decl_or_stmt                                /* 177 */
  ;

decl_or_stmt
  : c_or_zul                                                     /* 178 */
  | stmt                                                         /* 179 */
  ;

unmatched__stmt
  : IF_ '(' c__expr ')' decl_or_stmt                             /* 180 */
  | IF_ '(' c__expr ')' matched__stmt ELSE_ unmatched__stmt      /* 181 */
  ;

matched__stmt
  : IF_ '(' c__expr ')' matched__stmt ELSE_ matched__stmt        /* 182 */
  | other__stmt                                                  /* 183 */
  ;

switch__stmt
  : SWITCH_ '(' c__expr ')' decl_or_stmt                         /* 184 */
  ;

iteration__stmt
  : WHILE_ '(' c__expr ')' decl_or_stmt                          /* 185 */
  | DO_ decl_or_stmt WHILE_ '(' c__expr ')' ';'                  /* 186 */
  | FOR_ '(' opt__expr ';' opt__expr ';' opt__expr ')' decl_or_stmt /* 187 */
  ;

jump__stmt
  : GOTO_ id ';'                                                 /* 188 */
  | CONTINUE_ ';'                                                /* 189 */
  | BREAK_ ';'                                                   /* 190 */
  | RETURN_ opt__expr ';'                                        /* 191 */
  ;

opt__expr
  : %empty                                                       /* 192 */
  | c__expr                                                      /* 193 */
  ;

c__expr
  : assignment__expr                                             /* 194 */
  | c__expr ',' assignment__expr                                 /* 195 */
  ;

assignment__expr
  : conditional__expr                                            /* 196 */
  | cast__expr assignment__operator assignment__expr             /* 197 */
  ;

assignment__operator
  : '='                                                          /* 198 */
  | TIMES_EQ_                                                    /* 199 */
  | DIVIDE_EQ_                                                   /* 200 */
  | MOD_EQ_                                                      /* 201 */
  | PLUS_EQ_                                                     /* 202 */
  | MINUS_EQ_                                                    /* 203 */
  | SHFL_EQ_                                                     /* 204 */
  | SHFR_EQ_                                                     /* 205 */
  | AND_EQ_                                                      /* 206 */
  | XOR_EQ_                                                      /* 207 */
  | OR_EQ_                                                       /* 208 */
  ;

conditional__expr
  : logical__OR__expr                                            /* 209 */
  | logical__OR__expr '?' c__expr ':' conditional__expr          /* 210 */
  ;

opt__const__expr
  : %empty                                                       /* 211 */
  | const__expr                                                  /* 212 */
  ;

const__expr
  : conditional__expr                                            /* 213 */
  ;

logical__OR__expr
  : logical__AND__expr                                           /* 214 */
  | logical__OR__expr LOGOR_ logical__AND__expr                  /* 215 */
  ;

logical__AND__expr
  : inclusive__OR__expr                                          /* 216 */
  | logical__AND__expr LOGAND_ inclusive__OR__expr               /* 217 */
  ;

inclusive__OR__expr
  : exclusive__OR__expr                                          /* 218 */
  | inclusive__OR__expr '|' exclusive__OR__expr                  /* 219 */
  ;

exclusive__OR__expr
  : AND__expr                                                    /* 220 */
  | exclusive__OR__expr '^' AND__expr                            /* 221 */
  ;

AND__expr
  : equality__expr                                               /* 222 */
  | AND__expr '&' equality__expr                                 /* 223 */
  ;

equality__op
  : EQ_                                                          /* 224 */
  | NOTEQ_                                                       /* 225 */
  ;

equality__expr
  : relational__expr                                             /* 226 */
  | equality__expr equality__op relational__expr                 /* 227 */
  ;

relational__op
  : '<'                                                          /* 228 */
  | '>'                                                          /* 229 */
  | LTEQ_                                                        /* 230 */
  | GTEQ_                                                        /* 231 */
  ;

relational__expr
  : shift__expr                                                  /* 232 */
  | relational__expr relational__op shift__expr                  /* 233 */
  ;

shift__op
  : SHFTLFT_                                                     /* 234 */
  | SHFTRT_                                                      /* 235 */
  ;

shift__expr
  : additive__expr                                               /* 236 */
  | shift__expr shift__op additive__expr                         /* 237 */
  ;

additive__op
  : '+'                                                          /* 238 */
  | '-'                                                          /* 239 */
  ;

additive__expr
  : multiplicative__expr                                         /* 240 */
  | additive__expr additive__op multiplicative__expr             /* 241 */
  ;

multiplicative__op
  : '*'                                                          /* 242 */
  | '/'                                                          /* 243 */
  | '%'                                                          /* 244 */
  ;

multiplicative__expr
  : cast__expr                                                   /* 245 */
  | multiplicative__expr multiplicative__op cast__expr           /* 246 */
  ;

cast__expr
  : unary__expr                                                  /* 247 */
  | '(' type__name ')' cast__expr                                /* 248 */
  ;

unary__expr
  : postfix__expr                                                /* 249 */
  | INC_ unary__expr                                             /* 250 */
  | DEC_ unary__expr                                             /* 251 */
  | unary__operator cast__expr                                   /* 252 */
  | SIZEOF_ unary__expr                                          /* 253 */
  | SIZEOF_ '(' type__name ')'                                   /* 254 */
  | ETC_                                                         /* 255 */
  ;

unary__operator
  : '&'                                                          /* 256 */
  | '*'                                                          /* 257 */
  | '+'                                                          /* 258 */
  | '-'                                                          /* 259 */
  | '~'                                                          /* 260 */
  | '!'                                                          /* 261 */
  | '^'                                                          /* 262 */
  ;

c__call__expr
  : postfix__expr '(' opt__argument__expr__list ')'              /* 263 */
  ;

postfix__expr
  : primary__expr                                                /* 264 */
  | c__call__expr                                                /* 265 */
  | c__struct__ref                                               /* 266 */
  | postfix__expr INC_                                           /* 267 */
  | postfix__expr DEC_                                           /* 268 */
  ;

c__struct__ref
  : postfix__expr '.' id                                         /* 269 */
  | postfix__expr POINTS_ id                                     /* 270 */
  | postfix__expr '[' c__expr ']'                                /* 271 */
  ;

primary__expr
  : id                                                           /* 272 */
  | const_                                                       /* 273 */
  | strings                                                      /* 274 */
  | '(' c__expr ')'                                              /* 275 */
  ;

strings
  : strings string                                               /* 276 */
  | string                                                       /* 277 */
  ;

opt__argument__expr__list
  : %empty                                                       /* 278 */
  | argument__expr__list                                         /* 279 */
  | type__name                                                   /* 280 */
  ;

argument__expr__list
  : assignment__expr                                             /* 281 */
  | argument__expr__list ',' assignment__expr                    /* 282 */
  ;

opt__id
  : %empty                                                       /* 283 */
  | id                                                           /* 284 */
  ;

mid_284
  : %empty                                                       /* 285 */
  ;

exec_zulmar_stmt
  : EXEC_ZULMAR_ mid_284 OPTION_ '(' zulmar_option ')' ';'       /* 286 */
  ;

mid_286
  : %empty                                                       /* 287 */
  ;

exec_zulmar_stmt
  : EXEC_ZULMAR_ mid_286 zulmar_preprocessor ';'                 /* 288 */
  ;

mid_288
  : %empty                                                       /* 289 */
  ;

zulmar_preprocessor
  : if_or_ifndef id mid_288 ';' opt__decl__stmt__list opt_zul_else EXEC_ZULMAR_ENDIF_ /* 290 */
  | DEFINE_ id                                                   /* 291 */
  ;

if_or_ifndef
  : IFDEF_                                                       /* 292 */
  | IFNDEF_                                                      /* 293 */
  ;

opt_zul_else
  : EXEC_ZULMAR_ELSE_ ';' opt__decl__stmt__list                  /* 294 */
  | %empty                                                       /* 295 */
  ;

zulmar_option
  : id '=' string_or_path                                        /* 296 */
  ;

string_or_path
  : string                                                       /* 297 */
  | path                                                         /* 298 */
  ;

path
  : path path_element                                            /* 299 */
  | path_element                                                 /* 300 */
  ;

path_element
  : id                                                           /* 301 */
  | const_                                                       /* 302 */
  | '/'                                                          /* 303 */
  | '.'                                                          /* 304 */
  | ':'                                                          /* 305 */
  | '['                                                          /* 306 */
  | ']'                                                          /* 307 */
  ;

/* Forms the C compiler reads, after the host-C rules above: designated
   initialisers and a declaration in a for statement's first clause (C99),
   and a statement expression (GNU C, as <assert.h> writes assert). */
initializer__list
  : designation initializer                                      /* 308 */
  | initializer__list ',' designation initializer                /* 309 */
  ;

designation
  : designator__list '='                                         /* 310 */
  ;

designator__list
  : designator                                                   /* 311 */
  | designator__list designator                                  /* 312 */
  ;

designator
  : '[' const__expr ']'                                          /* 313 */
  | '.' id                                                       /* 314 */
  ;

iteration__stmt
  : FOR_ '(' c_decl opt__expr ';' opt__expr ')' decl_or_stmt     /* 315 */
  ;

primary__expr
  : '(' compound__stmt ')'                                       /* 316 */
  ;

/* ---- sub-grammar kcpkxs (from rule 317) ---- */

kxsql_block
  : DECLARE_ block_list END_EXEC_                                /* 317 */
  | BEGIN_ block_list END_EXEC_                                  /* 318 */
  ;

block_list
  : block_list block_element                                     /* 319 */
  | %empty                                                       /* 320 */
  ;

kxsql_bind_var
  : add_bind_name.kcpkxs ':' id                                  /* 321 */
  ;

mid_6
  : %empty                                                       /* 322 */
  ;

kxsql_indic_var
  : add_bind_name.kcpkxs ':' mid_6 id                            /* 323 */
  ;

alien_block_list
  : alien_block_list1                                            /* 324 */
  | alien_block_list1 kxsql_bind_var opt_indicator.kcpkxs kxsql_indic_var /* 325 */
  | alien_block_list1 kxsql_bind_var                             /* 326 */
  ;

alien_block_list1
  : alien_block_list1 alien_block_element                        /* 327 */
  | %empty                                                       /* 328 */
  ;

alien_block_element
  : kxsql_bind_var opt_indicator.kcpkxs kxsql_indic_var id       /* 329 */
  | kxsql_bind_var opt_indicator.kcpkxs kxsql_indic_var random_terminal /* 330 */
  | kxsql_bind_var id                                            /* 331 */
  | kxsql_bind_var random_terminal                               /* 332 */
  | id                                                           /* 333 */
  | random_terminal                                              /* 334 */
  ;

block_element
  : kxsql_bind_var opt_indicator.kcpkxs kxsql_indic_var id       /* 335 */
  | kxsql_bind_var opt_indicator.kcpkxs kxsql_indic_var random_terminal /* 336 */
  | kxsql_bind_var opt_indicator.kcpkxs kxsql_indic_var ';'      /* 337 */
  | kxsql_bind_var id                                            /* 338 */
  | kxsql_bind_var random_terminal                               /* 339 */
  | kxsql_bind_var ';'                                           /* 340 */
  | id                                                           /* 341 */
  | random_terminal                                              /* 342 */
  | ';'                                                          /* 343 */
  ;

opt_indicator.kcpkxs
  : INDICATOR_                                                   /* 344 */
  | %empty                                                       /* 345 */
  ;

add_bind_name.kcpkxs
  : %empty                                                       /* 346 */
  ;

/* ---- sub-grammar kcpsql (from rule 347) ---- */

sql__stmt
  : exec_sql opt_at opt_for direct__sql_stmt ';'                 /* 347 */
  ;

mid_2
  : %empty                                                       /* 348 */
  ;

sql__stmt
  : EXEC_ mid_2 UXF_ uxf_stmt ';'                                /* 349 */
  ;

mid_4
  : %empty                                                       /* 350 */
  ;

sql__stmt
  : EXEC_ mid_4 TOOLS_ tools_stmt ';'                            /* 351 */
  ;

direct__sql_stmt
  : dynamic_sql                                                  /* 352 */
  | connect_sql                                                  /* 353 */
  | sql_command                                                  /* 354 */
  | close_sql                                                    /* 355 */
  | fetch_sql                                                    /* 356 */
  | open_sql                                                     /* 357 */
  | ddl_sql                                                      /* 358 */
  | alien_sql                                                    /* 359 */
  | allocate_sql                                                 /* 360 */
  | threads_sql                                                  /* 361 */
  ;

alien_sql
  : ALIEN_TOKEN alien_block_list                                 /* 362 */
  ;

allocate_sql
  : ALLOCATE_ host_bind_var                                      /* 363 */
  ;

threads_sql
  : ENABLE_ THREADS_                                             /* 364 */
  | CONTEXT_ ALLOCATE_ host_bind_var                             /* 365 */
  | CONTEXT_ FREE_ host_bind_var                                 /* 366 */
  | CONTEXT_ USE_ host_bind_var                                  /* 367 */
  ;

tools_stmt
  : GET_ field_name_list INTO_ host_var_list                     /* 368 */
  | SET_ field_name_list VALUES_ expr_list                       /* 369 */
  | SET_ CONTEXT_ host_bind_var opt_identified BY_ context_name  /* 370 */
  | GET_ CONTEXT_ context_name INTO_ host_bind_var               /* 371 */
  | MESSAGE_ message_text opt_severity                           /* 372 */
  ;

opt_identified
  : IDENTIFIED_                                                  /* 373 */
  | %empty                                                       /* 374 */
  ;

context_name
  : id                                                           /* 375 */
  | host_bind_var                                                /* 376 */
  ;

message_text
  : host_bind_var                                                /* 377 */
  | const_                                                       /* 378 */
  ;

opt_severity
  : host_bind_var                                                /* 379 */
  | const_                                                       /* 380 */
  | %empty                                                       /* 381 */
  ;

uxf_stmt
  : GET_ field_name_list INTO_ host_var_list                     /* 382 */
  | PUT_ field_name_list VALUES_ expr_list                       /* 383 */
  ;

field_name_list
  : field_name                                                   /* 384 */
  | field_name_list ',' field_name                               /* 385 */
  ;

field_name
  : host_var                                                     /* 386 */
  | expanded_n                                                   /* 387 */
  ;

dynamic_sql
  : describe_sql                                                 /* 388 */
  | execute_sql                                                  /* 389 */
  | prepare_sql                                                  /* 390 */
  ;

mid_45
  : %empty                                                       /* 391 */
  ;

sql_for_clause
  : FOR_ add_bind_name opt_colon mid_45 cast__expr               /* 392 */
  ;

opt_colon
  : ':'                                                          /* 393 */
  | %empty                                                       /* 394 */
  ;

opt_for
  : sql_for_clause                                               /* 395 */
  | %empty                                                       /* 396 */
  ;

sql_at_clause
  : AT_ identifier                                               /* 397 */
  | AT_ host_bind_var                                            /* 398 */
  ;

close_sql
  : CLOSE_ identifier                                            /* 399 */
  | CLOSE_ host_bind_var                                         /* 400 */
  ;

connect_sql
  : CONNECT_ username opt_connect_string                         /* 401 */
  ;

username
  : host_bind_var                                                /* 402 */
  | host_bind_var IDENTIFIED_ BY_ host_bind_var                  /* 403 */
  ;

opt_connect_string
  : %empty                                                       /* 404 */
  | opt_at USING_ host_bind_var                                  /* 405 */
  | sql_at_clause                                                /* 406 */
  ;

opt_dist_trans
  : COMMENT_ const_ opt_release                                  /* 407 */
  | opt_dist_trans_shared                                        /* 408 */
  ;

opt_dist_trans_shared
  : FORCE_ const_                                                /* 409 */
  | FORCE_ const_ ',' const_                                     /* 410 */
  | opt_release                                                  /* 411 */
  ;

opt_release
  : RELEASE_                                                     /* 412 */
  | %empty                                                       /* 413 */
  ;

declare_sql
  : declare_cursor                                               /* 414 */
  | declare_database                                             /* 415 */
  | declare_statement                                            /* 416 */
  | declare_table                                                /* 417 */
  | ARRAYLEN_ id '(' id ')'                                      /* 418 */
  ;

declare_cursor
  : DECLARE_ identifier CURSOR_ FOR_ cursor_body                 /* 419 */
  ;

cursor_body
  : identifier                                                   /* 420 */
  | query_expr query_opts                                        /* 421 */
  ;

declare_database
  : DECLARE_ identifier DATABASE_                                /* 422 */
  ;

declare_statement
  : DECLARE_ identifier STATEMENT_                               /* 423 */
  ;

declare_table
  : DECLARE_ link_expanded_n TABLE_ '(' column_list ')'          /* 424 */
  ;

column_list
  : column                                                       /* 425 */
  | column_list ',' column                                       /* 426 */
  ;

column
  : identifier sql_datatype column_spec                          /* 427 */
  ;

mid_82
  : %empty                                                       /* 428 */
  ;

sql_datatype
  : mid_82 sql_datatype__                                        /* 429 */
  ;

sql_datatype__
  : number_type                                                  /* 430 */
  | decimal_type                                                 /* 431 */
  | char_type                                                    /* 432 */
  | varchar_type                                                 /* 433 */
  | INTEGER_                                                     /* 434 */
  | INTEGER_ '(' const_ ')'                                      /* 435 */
  | SMALLINT_                                                    /* 436 */
  | REAL_                                                        /* 437 */
  | DOUBLE_ PRECISION_                                           /* 438 */
  | DATE_                                                        /* 439 */
  | ROWID_                                                       /* 440 */
  | float_type                                                   /* 441 */
  | STRING_                                                      /* 442 */
  | STRING_ '(' const_ ')'                                       /* 443 */
  | LONG_                                                        /* 444 */
  | LONG_ '(' const_ ')'                                         /* 445 */
  | LONG_ VARCHAR_                                               /* 446 */
  | LONG_ VARCHAR_ '(' const_ ')'                                /* 447 */
  | RAW_                                                         /* 448 */
  | RAW_ '(' const_ ')'                                          /* 449 */
  | LONG_ RAW_                                                   /* 450 */
  | LONG_ RAW_ '(' const_ ')'                                    /* 451 */
  | VARNUM_                                                      /* 452 */
  | VARNUM_ '(' const_ ')'                                       /* 453 */
  | UNSIGNED_                                                    /* 454 */
  | UNSIGNED_ '(' const_ ')'                                     /* 455 */
  | DISPLAY_ '(' const_ ')'                                      /* 456 */
  | DISPLAY_ '(' const_ ',' const_ ')'                           /* 457 */
  | VARRAW_                                                      /* 458 */
  | VARRAW_ '(' const_ ')'                                       /* 459 */
  | LONG_ VARRAW_                                                /* 460 */
  | LONG_ VARRAW_ '(' const_ ')'                                 /* 461 */
  | CHARZ_                                                       /* 462 */
  | CHARZ_ '(' const_ ')'                                        /* 463 */
  | CHARF_                                                       /* 464 */
  | CHARF_ '(' const_ ')'                                        /* 465 */
  ;

char_type
  : char_name                                                    /* 466 */
  | char_name '(' const_ ')'                                     /* 467 */
  ;

char_name
  : CHAR_                                                        /* 468 */
  | CHARACTER_                                                   /* 469 */
  ;

varchar_type
  : VARCHAR_ '(' const_ ')'                                      /* 470 */
  | VARCHAR2_ '(' const_ ')'                                     /* 471 */
  ;

float_type
  : FLOAT_                                                       /* 472 */
  | FLOAT_ '(' const_ ')'                                        /* 473 */
  | FLOAT_ '(' '*' ')'                                           /* 474 */
  ;

number_type
  : number_name                                                  /* 475 */
  | number_name '(' const_ ')'                                   /* 476 */
  | number_name '(' const_ ',' const_ ')'                        /* 477 */
  | number_name '(' '*' ')'                                      /* 478 */
  | number_name '(' '*' ',' const_ ')'                           /* 479 */
  ;

number_name
  : NUMBER_                                                      /* 480 */
  | NUMERIC_                                                     /* 481 */
  ;

decimal_name
  : DECIMAL_                                                     /* 482 */
  | DECI_                                                        /* 483 */
  ;

decimal_type
  : decimal_name                                                 /* 484 */
  | decimal_name '(' const_ ')'                                  /* 485 */
  | decimal_name '(' const_ ',' const_ ')'                       /* 486 */
  | decimal_name '(' '*' ')'                                     /* 487 */
  | decimal_name '(' '*' ',' const_ ')'                          /* 488 */
  ;

column_spec
  : default_exp                                                  /* 489 */
  | NOT_ NULL_ opt_with_def                                      /* 490 */
  | %empty                                                       /* 491 */
  ;

opt_with_def
  : WITH_ DEFAULT_                                               /* 492 */
  | %empty                                                       /* 493 */
  ;

default_exp
  : DEFAULT_ expr opt_null                                       /* 494 */
  ;

opt_null
  : %empty                                                       /* 495 */
  | NULL_                                                        /* 496 */
  | NOT_ NULL_                                                   /* 497 */
  ;

whenever_sql
  : WHENEVER_ when_cond when_action                              /* 498 */
  ;

when_cond
  : NOT_ FOUND_                                                  /* 499 */
  | NOTFOUND_                                                    /* 500 */
  | SQLERROR_                                                    /* 501 */
  | SQLWARNING_                                                  /* 502 */
  ;

when_action
  : CONTINUE_                                                    /* 503 */
  ;

mid_158
  : %empty                                                       /* 504 */
  ;

when_action
  : DO_ mid_158 call_or_assign                                   /* 505 */
  | GOTO_ opt_colon id                                           /* 506 */
  | GO_ TO_ opt_colon id                                         /* 507 */
  | STOP_                                                        /* 508 */
  | DO_ BREAK_                                                   /* 509 */
  ;

call_or_assign
  : c__call__expr                                                /* 510 */
  | id '=' c__call__expr                                         /* 511 */
  ;

opt_at
  : sql_at_clause                                                /* 512 */
  | %empty                                                       /* 513 */
  ;

describe_sql
  : DESCRIBE_ describe_what identifier INTO_ id                  /* 514 */
  ;

describe_what
  : BIND_ VARIABLES_ FOR_                                        /* 515 */
  | SELECT_ LIST_ FOR_                                           /* 516 */
  | %empty                                                       /* 517 */
  ;

execute_sql
  : EXECUTE_ identifier opt_using                                /* 518 */
  | EXECUTE_ IMMEDIATE_ immed_string                             /* 519 */
  | EXECUTE_ kxsql_block                                         /* 520 */
  ;

opt_using
  : exec_using                                                   /* 521 */
  | %empty                                                       /* 522 */
  ;

exec_using
  : USING_ using_clause                                          /* 523 */
  ;

using_clause
  : DESCRIPTOR_ id                                               /* 524 */
  | host_var_list                                                /* 525 */
  ;

host_var_list
  : host_var                                                     /* 526 */
  | host_var_list ',' host_var                                   /* 527 */
  ;

exp_host_var_list
  : exp_host_var                                                 /* 528 */
  | exp_host_var_list ',' exp_host_var                           /* 529 */
  ;

exp_host_var
  : exp_host_bind_var                                            /* 530 */
  | exp_host_bind_var opt_indicator host_bind_var                /* 531 */
  ;

host_var
  : host_bind_var                                                /* 532 */
  | host_bind_var opt_indicator host_bind_var                    /* 533 */
  ;

opt_indicator
  : INDICATOR_                                                   /* 534 */
  | %empty                                                       /* 535 */
  ;

add_bind_name
  : %empty                                                       /* 536 */
  ;

mid_191
  : %empty                                                       /* 537 */
  ;

exp_host_bind_var
  : add_bind_name ':' mid_191 cast__expr                         /* 538 */
  | add_bind_name id                                             /* 539 */
  ;

mid_194
  : %empty                                                       /* 540 */
  ;

host_bind_var
  : add_bind_name ':' mid_194 cast__expr                         /* 541 */
  ;

immed_string
  : host_bind_var                                                /* 542 */
  | string                                                       /* 543 */
  | const_                                                       /* 544 */
  | direct__sql_stmt                                             /* 545 */
  ;

fetch_sql
  : FETCH_ identifier where_fetch                                /* 546 */
  | FETCH_ host_bind_var where_fetch                             /* 547 */
  ;

where_fetch
  : INTO_ exp_host_var_list                                      /* 548 */
  | USING_ DESCRIPTOR_ identifier                                /* 549 */
  ;

open_sql
  : OPEN_ identifier opt_using                                   /* 550 */
  ;

prepare_sql
  : PREPARE_ identifier FROM_ immed_string                       /* 551 */
  ;

sql_decl_stmt
  : exec_sql opt_at declare_sql ';'                              /* 552 */
  | exec_sql whenever_sql ';'                                    /* 553 */
  | exec_zulmar_stmt                                             /* 554 */
  | exec_sql threads_sql ';'                                     /* 555 */
  ;

mid_210
  : %empty                                                       /* 556 */
  ;

sql_decl_stmt
  : EXEC_ mid_210 id alien_block_list ';'                        /* 557 */
  ;

exec_sql
  : EXEC_SQL_                                                    /* 558 */
  ;

mid_213
  : %empty                                                       /* 559 */
  ;

decl_begin
  : EXEC_SQL_BEGIN mid_213 DECLARE_ SECTION_ ';'                 /* 560 */
  ;

decl_end
  : EXEC_SQL_END DECLARE_ SECTION_ ';'                           /* 561 */
  ;

datatype_equiv
  : EXEC_SQL_VAR_ id_or_struct_ref IS_ sql_datatype              /* 562 */
  | EXEC_SQL_TYPE_ id IS_ sql_datatype opt_reference             /* 563 */
  ;

id_or_struct_ref
  : id                                                           /* 564 */
  | id POINTS_ id                                                /* 565 */
  | id '.' id                                                    /* 566 */
  ;

opt_reference
  : REFERENCE_                                                   /* 567 */
  | %empty                                                       /* 568 */
  ;

column_name
  : expanded_n                                                   /* 569 */
  ;

table_alias
  : identifier                                                   /* 570 */
  ;

select_alias
  : identifier                                                   /* 571 */
  | AS_ identifier                                               /* 572 */
  ;

table
  : link_expanded_n                                              /* 573 */
  ;

prefix
  : name                                                         /* 574 */
  ;

prefix_dot
  : prefix '.'                                                   /* 575 */
  ;

name
  : name_wo_idxed_cmpon                                          /* 576 */
  ;

name_wo_idxed_cmpon
  : identifier                                                   /* 577 */
  | selected_cmpon                                               /* 578 */
  ;

selected_cmpon
  : prefix_dot selector                                          /* 579 */
  ;

selector
  : identifier                                                   /* 580 */
  | const_                                                       /* 581 */
  | ALL_                                                         /* 582 */
  | ROWID_                                                       /* 583 */
  ;

sequence_ref
  : prefix_dot sequence_val                                      /* 584 */
  ;

sequence_val
  : CURRVAL_                                                     /* 585 */
  | NEXTVAL_                                                     /* 586 */
  ;

expr
  : expr '+' term                                                /* 587 */
  | expr '-' term                                                /* 588 */
  | expr LOGOR_ term                                             /* 589 */
  | term                                                         /* 590 */
  ;

term
  : term '*' factor                                              /* 591 */
  | term '/' factor                                              /* 592 */
  | factor                                                       /* 593 */
  ;

factor
  : sequence_ref                                                 /* 594 */
  | const_                                                       /* 595 */
  | NULL_                                                        /* 596 */
  | ROWNUM_                                                      /* 597 */
  | LEVEL_                                                       /* 598 */
  | SYSDATE_                                                     /* 599 */
  | UID_                                                         /* 600 */
  | USER_                                                        /* 601 */
  | host_var                                                     /* 602 */
  | function_ref                                                 /* 603 */
  | '(' expr ')'                                                 /* 604 */
  | '+' factor                                                   /* 605 */
  | '-' factor                                                   /* 606 */
  | PRIOR_ factor                                                /* 607 */
  ;

group_function
  : set_function_name '(' distinct_all_opt expr ')'              /* 608 */
  | COUNT_ '(' distinct_all_opt expr ')'                         /* 609 */
  | COUNT_ '(' '*' ')'                                           /* 610 */
  ;

function_args
  : '(' '+' ')'                                                  /* 611 */
  | sexpr                                                        /* 612 */
  ;

function_ref
  : name_wo_idxed_cmpon function_args                            /* 613 */
  | name_wo_idxed_cmpon '@' expanded_n                           /* 614 */
  | name_wo_idxed_cmpon '@' expanded_n function_args             /* 615 */
  | name                                                         /* 616 */
  | group_function                                               /* 617 */
  ;

set_function_name
  : AVG_                                                         /* 618 */
  | MAX_                                                         /* 619 */
  | MIN_                                                         /* 620 */
  | SUM_                                                         /* 621 */
  | STDDEV_                                                      /* 622 */
  | VARIANCE_                                                    /* 623 */
  ;

distinct_all
  : DISTINCT_                                                    /* 624 */
  | ALL_                                                         /* 625 */
  | UNIQUE_                                                      /* 626 */
  ;

distinct_all_opt
  : distinct_all                                                 /* 627 */
  | %empty                                                       /* 628 */
  ;

expr_list
  : '(' expr_list_one ')'                                        /* 629 */
  ;

expr_list_list
  : '(' expr_list_two ')'                                        /* 630 */
  ;

expr_list_one
  : expr                                                         /* 631 */
  | expr_list_one ',' expr                                       /* 632 */
  ;

expr_list_two
  : expr_list                                                    /* 633 */
  | expr_list_two ',' expr_list                                  /* 634 */
  ;

sexpr
  : expr_list                                                    /* 635 */
  ;

not_equal
  : NOTEQ_                                                       /* 636 */
  | XOR_EQ_                                                      /* 637 */
  | ANGLE_BRK_                                                   /* 638 */
  ;

equal_or_not
  : '='                                                          /* 639 */
  | not_equal                                                    /* 640 */
  ;

comparison
  : equal_or_not                                                 /* 641 */
  | '<'                                                          /* 642 */
  | LTEQ_                                                        /* 643 */
  | '>'                                                          /* 644 */
  | GTEQ_                                                        /* 645 */
  ;

like_comparison
  : LIKE_                                                        /* 646 */
  | NOT_ LIKE_                                                   /* 647 */
  ;

opt_escape_expr
  : ESCAPE_ expr                                                 /* 648 */
  | %empty                                                       /* 649 */
  ;

condition_expr
  : condition_expr OR_ condition_term                            /* 650 */
  | condition_term                                               /* 651 */
  ;

condition_term
  : condition_term AND_ condition                                /* 652 */
  | condition                                                    /* 653 */
  ;

condition
  : expr comparison expr                                         /* 654 */
  | expr comparison subquery                                     /* 655 */
  | expr_list equal_or_not expr_list_list                        /* 656 */
  | expr_list equal_or_not subquery                              /* 657 */
  | expr comparison any_or_all expr_list                         /* 658 */
  | expr comparison any_or_all subquery                          /* 659 */
  | expr_list equal_or_not any_or_all expr_list_list             /* 660 */
  | expr_list equal_or_not any_or_all subquery                   /* 661 */
  | expr not_opt IN_ expr_list                                   /* 662 */
  | expr not_opt IN_ subquery                                    /* 663 */
  | expr_list not_opt IN_ expr_list_list                         /* 664 */
  | expr_list not_opt IN_ subquery                               /* 665 */
  | expr not_opt BETWEEN_ expr AND_ expr                         /* 666 */
  | expr IS_ not_opt NULL_                                       /* 667 */
  | EXISTS_ subquery                                             /* 668 */
  | expr like_comparison expr opt_escape_expr                    /* 669 */
  | '(' condition_expr ')'                                       /* 670 */
  | NOT_ condition                                               /* 671 */
  ;

any_or_all
  : ANY_                                                         /* 672 */
  | ALL_                                                         /* 673 */
  | SOME_                                                        /* 674 */
  ;

not_opt
  : NOT_                                                         /* 675 */
  | %empty                                                       /* 676 */
  ;

select_item
  : expr select_alias_opt                                        /* 677 */
  | prefix_dot '*'                                               /* 678 */
  ;

select_alias_opt
  : select_alias                                                 /* 679 */
  | %empty                                                       /* 680 */
  ;

into_item
  : exp_host_var                                                 /* 681 */
  ;

set_operator
  : UNION_                                                       /* 682 */
  | UNION_ ALL_                                                  /* 683 */
  | MINUS_                                                       /* 684 */
  | INTERSECT_                                                   /* 685 */
  ;

query_expr
  : query_expr set_operator query_term                           /* 686 */
  | query_term                                                   /* 687 */
  ;

query_term
  : subquery                                                     /* 688 */
  | select_stmt                                                  /* 689 */
  ;

select_expr
  : select_expr set_operator query_term                          /* 690 */
  | select_stmt                                                  /* 691 */
  ;

opt_sql_hint
  : sql_hint                                                     /* 692 */
  | %empty                                                       /* 693 */
  ;

select_stmt
  : SELECT_ opt_sql_hint distinct_all_opt star_select_item_list into_opt from_clause where_opt connect_opt group_and_or_hav_opt /* 694 */
  ;

star_select_item_list
  : '*'                                                          /* 695 */
  | select_item_list                                             /* 696 */
  ;

select_item_list
  : select_item                                                  /* 697 */
  | select_item_list ',' select_item                             /* 698 */
  ;

into_opt
  : INTO_ into_item_list                                         /* 699 */
  | %empty                                                       /* 700 */
  ;

into_item_list
  : into_item                                                    /* 701 */
  | into_item_list ',' into_item                                 /* 702 */
  ;

mid_357
  : %empty                                                       /* 703 */
  ;

from_clause
  : FROM_ mid_357 table_ref_list                                 /* 704 */
  ;

table_ref_list
  : table_ref                                                    /* 705 */
  | table_ref_list ',' table_ref                                 /* 706 */
  ;

table_ref
  : table table_alias_opt                                        /* 707 */
  | subquery                                                     /* 708 */
  ;

table_alias_opt
  : table_alias                                                  /* 709 */
  | %empty                                                       /* 710 */
  ;

mid_365
  : %empty                                                       /* 711 */
  ;

where_opt
  : WHERE_ mid_365 condition_expr                                /* 712 */
  | %empty                                                       /* 713 */
  ;

connect_opt
  : START_ WITH_ condition_expr CONNECT_ BY_ condition_expr      /* 714 */
  | CONNECT_ BY_ condition_expr                                  /* 715 */
  | CONNECT_ BY_ condition_expr START_ WITH_ condition_expr      /* 716 */
  | %empty                                                       /* 717 */
  ;

group_and_or_hav_opt
  : GROUP_ BY_ expr_list_one                                     /* 718 */
  | GROUP_ BY_ expr_list_one HAVING_ condition_expr              /* 719 */
  | HAVING_ condition_expr                                       /* 720 */
  | HAVING_ condition_expr GROUP_ BY_ expr_list_one              /* 721 */
  | %empty                                                       /* 722 */
  ;

subquery
  : '(' query_expr ')'                                           /* 723 */
  ;

commit_command
  : COMMIT_ work_opt opt_dist_trans                              /* 724 */
  ;

work_opt
  : WORK_                                                        /* 725 */
  | %empty                                                       /* 726 */
  ;

delete_command
  : DELETE_ opt_sql_hint from_opt table table_alias_opt where_opt /* 727 */
  | DELETE_ opt_sql_hint from_opt table table_alias_opt WHERE_ CURRENT_ OF_ identifier /* 728 */
  ;

from_opt
  : FROM_                                                        /* 729 */
  | %empty                                                       /* 730 */
  ;

insert_command
  : insert_cols_value                                            /* 731 */
  | insert_cols_query                                            /* 732 */
  | insert_value                                                 /* 733 */
  | insert_query                                                 /* 734 */
  ;

insert_cols_value
  : INSERT_ INTO_ table '(' column_list_one ')' VALUES_ expr_list /* 735 */
  ;

insert_cols_query
  : INSERT_ INTO_ table '(' column_list_one ')' query_expr       /* 736 */
  ;

insert_value
  : INSERT_ INTO_ table VALUES_ expr_list                        /* 737 */
  ;

insert_query
  : INSERT_ INTO_ table query_expr                               /* 738 */
  ;

lock_command
  : LOCK_ TABLE_ table_list_one IN_ how_locked MODE_ nowait_opt  /* 739 */
  ;

table_list_one
  : table                                                        /* 740 */
  | table_list_one ',' table                                     /* 741 */
  ;

how_locked
  : ROW_ SHARE_                                                  /* 742 */
  | ROW_ EXCLUSIVE_                                              /* 743 */
  | SHARE_ UPDATE_                                               /* 744 */
  | SHARE_                                                       /* 745 */
  | SHARE_ ROW_ EXCLUSIVE_                                       /* 746 */
  | EXCLUSIVE_                                                   /* 747 */
  ;

nowait_opt
  : NOWAIT_                                                      /* 748 */
  | %empty                                                       /* 749 */
  ;

query_command
  : select_expr query_opts                                       /* 750 */
  ;

query_opts
  : query_opts query_clause                                      /* 751 */
  | %empty                                                       /* 752 */
  ;

query_clause
  : order_by_clause                                              /* 753 */
  | for_update_clause                                            /* 754 */
  ;

order_by_clause
  : ORDER_ BY_ order_item_list_one                               /* 755 */
  ;

order_item_list_one
  : order_item                                                   /* 756 */
  | order_item_list_one ',' order_item                           /* 757 */
  ;

order_item
  : expr direction_opt                                           /* 758 */
  ;

direction_opt
  : ASC_                                                         /* 759 */
  | DESC_                                                        /* 760 */
  | %empty                                                       /* 761 */
  ;

for_update_clause
  : FOR_ UPDATE_ OF_ for_update_item_list_one nowait_opt         /* 762 */
  | FOR_ UPDATE_ nowait_opt                                      /* 763 */
  ;

for_update_item_list_one
  : for_update_item                                              /* 764 */
  | for_update_item_list_one ',' for_update_item                 /* 765 */
  ;

for_update_item
  : link_expanded_n                                              /* 766 */
  ;

rollback_command
  : rollback_release                                             /* 767 */
  | rollback_savepoint                                           /* 768 */
  ;

rollback_release
  : ROLLBACK_ work_opt opt_dist_trans_shared                     /* 769 */
  ;

rollback_savepoint
  : ROLLBACK_ work_opt TO_ savepoint_opt save_id opt_dist_trans_shared /* 770 */
  ;

savepoint_opt
  : SAVEPOINT_                                                   /* 771 */
  | %empty                                                       /* 772 */
  ;

save_id
  : identifier                                                   /* 773 */
  ;

savepoint_command
  : SAVEPOINT_ identifier                                        /* 774 */
  ;

transaction_command
  : SET_ TRANSACTION_ READ_ ONLY_                                /* 775 */
  | SET_ TRANSACTION_ READ_ WRITE_                               /* 776 */
  | SET_ TRANSACTION_ USE_ ROLLBACK_ SEGMENT_ id                 /* 777 */
  | SET_ TRANSACTION_ ISOLATION_ LEVEL_ SERIALIZABLE_            /* 778 */
  | SET_ TRANSACTION_ ISOLATION_ LEVEL_ READ_ COMMITTED_         /* 779 */
  ;

update_command
  : UPDATE_ opt_sql_hint table table_alias_opt SET_ set_item_list_one where_opt /* 780 */
  | UPDATE_ opt_sql_hint table table_alias_opt SET_ set_item_list_one WHERE_ CURRENT_ OF_ identifier /* 781 */
  ;

set_item_list_one
  : set_item                                                     /* 782 */
  | set_item_list_one ',' set_item                               /* 783 */
  ;

set_item
  : column_name '=' expr                                         /* 784 */
  | column_name '=' subquery                                     /* 785 */
  | '(' column_list_one ')' '=' subquery                         /* 786 */
  ;

column_list_one
  : column_name                                                  /* 787 */
  | column_list_one ',' column_name                              /* 788 */
  ;

sql_command
  : transaction_sql                                              /* 789 */
  | dml_sql                                                      /* 790 */
  ;

transaction_sql
  : commit_command                                               /* 791 */
  | rollback_command                                             /* 792 */
  | savepoint_command                                            /* 793 */
  | transaction_command                                          /* 794 */
  | lock_command                                                 /* 795 */
  ;

dml_sql
  : delete_command                                               /* 796 */
  | insert_command                                               /* 797 */
  | update_command                                               /* 798 */
  | query_command                                                /* 799 */
  ;

identifier
  : id                                                           /* 800 */
  | string                                                       /* 801 */
  | set_function_name                                            /* 802 */
  | COUNT_                                                       /* 803 */
  ;

link_expanded_n
  : expanded_n                                                   /* 804 */
  | expanded_n '@' expanded_n                                    /* 805 */
  ;

expanded_n
  : identifier                                                   /* 806 */
  | expanded_n '.' identifier                                    /* 807 */
  ;

/* ---- sub-grammar kcpddl (from rule 808) ---- */

ddl_sql
  : ALTER_ terminal_list                                         /* 808 */
  | ANALYZE_ terminal_list                                       /* 809 */
  | AUDIT_ terminal_list                                         /* 810 */
  | SET_ ROLE_ terminal_list                                     /* 811 */
  | COMMENT_ terminal_list                                       /* 812 */
  | CREATE_ random_list                                          /* 813 */
  | CREATE_ TABLE_ terminal_list                                 /* 814 */
  | CREATE_ OR_ REPLACE_ package_hdr_tokens package_tokens END_EXEC_ /* 815 */
  | CREATE_ package_hdr_tokens package_tokens END_EXEC_          /* 816 */
  | DROP_ terminal_list                                          /* 817 */
  | EXPLAIN_ terminal_list                                       /* 818 */
  | GRANT_ terminal_list                                         /* 819 */
  | NOAUDIT_ terminal_list                                       /* 820 */
  | RENAME_ terminal_list                                        /* 821 */
  | REVOKE_ terminal_list                                        /* 822 */
  | TRUNCATE_ terminal_list                                      /* 823 */
  | VALIDATE_ terminal_list                                      /* 824 */
  ;

package_hdr_tokens
  : OR_                                                          /* 825 */
  | PACKAGE_                                                     /* 826 */
  | FUNCTION_                                                    /* 827 */
  | PROCEDURE_                                                   /* 828 */
  | TRIGGER_                                                     /* 829 */
  ;

package_tokens
  : package_tokens package_token                                 /* 830 */
  | %empty                                                       /* 831 */
  ;

package_token
  : arbitrary_terminal                                           /* 832 */
  | ';'                                                          /* 833 */
  ;

random_list
  : random_list arbitrary_terminal                               /* 834 */
  | %empty                                                       /* 835 */
  ;

terminal_list
  : terminal_list arbitrary_terminal                             /* 836 */
  | %empty                                                       /* 837 */
  ;

arbitrary_terminal
  : random_terminal                                              /* 838 */
  | package_hdr_tokens                                           /* 839 */
  | TABLE_                                                       /* 840 */
  ;
