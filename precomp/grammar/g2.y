/*
** The preprocessor grammar: a source file as tokens, directives and
** embedded-statement markers, with every conditional kept whole.
**
** Grammar source for bison, which only computes the parse tables: there are
** no actions here (the precompiler's action routines are switched on rule
** numbers), mid-rule steps are empty rules mid_N placed just before their
** parent rule, and the tokens are declared in the parse engine's terminal
** order with their token codes, so bison's rule, terminal and nonterminal
** numbers are the engine's. The rule number of each rule is in its comment;
** grammar_pack checks the numbering against g2-rules.txt.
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
%token DOUBLE_POUND           313
%token id                     314
%token string                 315
%token const_                 316
%token KGP_NEWLINE_           317
%token id_paren               318
%token sql_string             319
%token unknown_punct_         320
%token DUMMY_NEWLINE          321
%token DEFINE_TOK             322
%token ELIF_TOK               323
%token ELSE_TOK               324
%token ENDIF_TOK              325
%token ERROR_TOK              326
%token IF_TOK                 327
%token IFDEF_TOK              328
%token IFNDEF_TOK             329
%token INCLUDE_TOK            330
%token LINE_TOK               331
%token PRAGMA_TOK             332
%token UNDEF_TOK              333
%token EXEC_TOK               334
%token SQL_TOK                335
%token BEGIN_TOK              336
%token END_TOK                337
%token VAR_TOK                338
%token TYPE_TOK               339
%token ZULMAR_TOK             340
%token IMMED_TOK              341
%token RANDOM_TOK             342
%token EXEC_SQL_TOK           343
%token EXEC_SQL_INCLUDE_TOK   344
%token EXEC_SQL_VAR_TOK       345
%token EXEC_SQL_BEGIN_TOK     346
%token EXEC_SQL_END_TOK       347
%token END_EXEC_TOK           348
%token EXEC_SQL_TYPE_TOK      349
%token EXEC_ZUL_TOK           350
%token EXEC_ZUL_ELSE_TOK      351
%token EXEC_ZUL_ENDIF_TOK     352
%token sql_hint               353
%token CREATE_TOK             354
%token FUNCTION_TOK           355
%token PACKAGE_TOK            356
%token PROCEDURE_TOK          357
%token TRIGGER_TOK            358
%token OR_TOK                 359
%token REPLACE_TOK            360
%token CPP_TOK                361

%expect 0

%%

source
  : token_sequence                                               /* 2 */
  ;

token_sequence
  : token_sequence token                                         /* 3 */
  | token_sequence control_line                                  /* 4 */
  | %empty                                                       /* 5 */
  | token_sequence EXEC_SQL_TOK                                  /* 6 */
  | token_sequence EXEC_SQL_BEGIN_TOK                            /* 7 */
  | token_sequence EXEC_SQL_END_TOK                              /* 8 */
  | token_sequence END_EXEC_TOK                                  /* 9 */
  | token_sequence EXEC_SQL_VAR_TOK                              /* 10 */
  | token_sequence EXEC_SQL_TYPE_TOK                             /* 11 */
  | token_sequence EXEC_ZUL_TOK                                  /* 12 */
  | token_sequence EXEC_ZUL_ELSE_TOK                             /* 13 */
  | token_sequence EXEC_ZUL_ENDIF_TOK                            /* 14 */
  ;

mid_14
  : %empty                                                       /* 15 */
  ;

control_line
  : '#' mid_14 control_body                                      /* 16 */
  ;

mid_16
  : %empty                                                       /* 17 */
  ;

control_line
  : EXEC_SQL_INCLUDE_TOK mid_16 sql_filename ';'                 /* 18 */
  ;

mid_18
  : %empty                                                       /* 19 */
  ;

control_body
  : DEFINE_TOK mid_18 rest_define_prod                           /* 20 */
  | UNDEF_TOK identifier KGP_NEWLINE_                            /* 21 */
  ;

mid_21
  : %empty                                                       /* 22 */
  ;

control_body
  : INCLUDE_TOK mid_21 rest_include_prod                         /* 23 */
  | LINE_TOK const_ opt_filename KGP_NEWLINE_                    /* 24 */
  | LINE_TOK id_list_no_comma KGP_NEWLINE_                       /* 25 */
  | const_ opt_filename opt_const_ KGP_NEWLINE_                  /* 26 */
  | ERROR_TOK opt_token_sequence KGP_NEWLINE_                    /* 27 */
  | PRAGMA_TOK opt_token_sequence KGP_NEWLINE_                   /* 28 */
  | if_line KGP_NEWLINE_ token_sequence '#' elif_parts opt_else_part ENDIF_TOK token_sequence KGP_NEWLINE_ /* 29 */
  | IMMED_TOK opt_token_sequence KGP_NEWLINE_                    /* 30 */
  | RANDOM_TOK opt_token_sequence KGP_NEWLINE_                   /* 31 */
  | KGP_NEWLINE_                                                 /* 32 */
  ;

rest_define_prod
  : id_with_args opt_token_sequence KGP_NEWLINE_                 /* 33 */
  | identifier opt_token_sequence KGP_NEWLINE_                   /* 34 */
  | KGP_NEWLINE_                                                 /* 35 */
  ;

rest_include_prod
  : path_filename KGP_NEWLINE_                                   /* 36 */
  | KGP_NEWLINE_                                                 /* 37 */
  ;

if_line
  : IF_TOK const_expr                                            /* 38 */
  | IFDEF_TOK identifier token_sequence                          /* 39 */
  | IFNDEF_TOK identifier token_sequence                         /* 40 */
  ;

elif_parts
  : elif_line token_sequence '#' elif_parts                      /* 41 */
  | %empty                                                       /* 42 */
  ;

elif_line
  : ELIF_TOK const_expr KGP_NEWLINE_                             /* 43 */
  ;

opt_else_part
  : ELSE_TOK opt_token_sequence KGP_NEWLINE_ token_sequence '#'  /* 44 */
  | %empty                                                       /* 45 */
  ;

id_with_args
  : id_paren opt_id_list ')'                                     /* 46 */
  ;

id_list_no_comma
  : id_list_no_comma id                                          /* 47 */
  | id                                                           /* 48 */
  ;

opt_id_list
  : id_list                                                      /* 49 */
  | %empty                                                       /* 50 */
  ;

id_list
  : id_list ',' identifier                                       /* 51 */
  | identifier                                                   /* 52 */
  ;

identifier
  : id                                                           /* 53 */
  | overlap_token                                                /* 54 */
  ;

path_filename
  : '<' filename '>'                                             /* 55 */
  | string                                                       /* 56 */
  | filename                                                     /* 57 */
  ;

sql_filename
  : filename                                                     /* 58 */
  | string                                                       /* 59 */
  ;

filename
  : file_components                                              /* 60 */
  ;

file_components
  : file_components file_component                               /* 61 */
  | file_component                                               /* 62 */
  ;

file_component
  : identifier                                                   /* 63 */
  | const_                                                       /* 64 */
  | '.'                                                          /* 65 */
  | '/'                                                          /* 66 */
  | ':'                                                          /* 67 */
  | '['                                                          /* 68 */
  | ']'                                                          /* 69 */
  | '+'                                                          /* 70 */
  ;

opt_filename
  : string                                                       /* 71 */
  | %empty                                                       /* 72 */
  ;

opt_const_
  : %empty                                                       /* 73 */
  | const_                                                       /* 74 */
  ;

const_expr
  : token_seq                                                    /* 75 */
  ;

opt_token_sequence
  : token_seq                                                    /* 76 */
  | %empty                                                       /* 77 */
  ;

token_seq
  : token_seq macro_token                                        /* 78 */
  | macro_token                                                  /* 79 */
  ;

macro_token
  : token                                                        /* 80 */
  | stringize                                                    /* 81 */
  | concat                                                       /* 82 */
  ;

token
  : DUMMY_NEWLINE                                                /* 83 */
  | RANDOM_TOK                                                   /* 84 */
  | IMMED_TOK                                                    /* 85 */
  | string                                                       /* 86 */
  | id                                                           /* 87 */
  | const_                                                       /* 88 */
  | sql_string                                                   /* 89 */
  | unknown_punct_                                               /* 90 */
  | punctuation                                                  /* 91 */
  | CPP_TOK                                                      /* 92 */
  | sql_hint                                                     /* 93 */
  | overlap_token                                                /* 94 */
  ;

overlap_token
  : IF_TOK                                                       /* 95 */
  | ELSE_TOK                                                     /* 96 */
  | EXEC_TOK                                                     /* 97 */
  | SQL_TOK                                                      /* 98 */
  | BEGIN_TOK                                                    /* 99 */
  | END_TOK                                                      /* 100 */
  | ERROR_TOK                                                    /* 101 */
  | PRAGMA_TOK                                                   /* 102 */
  | LINE_TOK                                                     /* 103 */
  | DEFINE_TOK                                                   /* 104 */
  | UNDEF_TOK                                                    /* 105 */
  | INCLUDE_TOK                                                  /* 106 */
  | IFDEF_TOK                                                    /* 107 */
  | IFNDEF_TOK                                                   /* 108 */
  | ENDIF_TOK                                                    /* 109 */
  | VAR_TOK                                                      /* 110 */
  | TYPE_TOK                                                     /* 111 */
  | ZULMAR_TOK                                                   /* 112 */
  | CREATE_TOK                                                   /* 113 */
  | FUNCTION_TOK                                                 /* 114 */
  | PACKAGE_TOK                                                  /* 115 */
  | PROCEDURE_TOK                                                /* 116 */
  | TRIGGER_TOK                                                  /* 117 */
  | OR_TOK                                                       /* 118 */
  | REPLACE_TOK                                                  /* 119 */
  ;

concat
  : token DOUBLE_POUND token                                     /* 120 */
  ;

stringize
  : '#' token                                                    /* 121 */
  ;

punctuation
  : ';'                                                          /* 122 */
  | '{'                                                          /* 123 */
  | '}'                                                          /* 124 */
  | ','                                                          /* 125 */
  | '='                                                          /* 126 */
  | ':'                                                          /* 127 */
  | '('                                                          /* 128 */
  | ')'                                                          /* 129 */
  | '['                                                          /* 130 */
  | ']'                                                          /* 131 */
  | '*'                                                          /* 132 */
  | '?'                                                          /* 133 */
  | '|'                                                          /* 134 */
  | '&'                                                          /* 135 */
  | '<'                                                          /* 136 */
  | '>'                                                          /* 137 */
  | '+'                                                          /* 138 */
  | '-'                                                          /* 139 */
  | '/'                                                          /* 140 */
  | '%'                                                          /* 141 */
  | '~'                                                          /* 142 */
  | '!'                                                          /* 143 */
  | '^'                                                          /* 144 */
  | '.'                                                          /* 145 */
  | TIMES_EQ_                                                    /* 146 */
  | DIVIDE_EQ_                                                   /* 147 */
  | MOD_EQ_                                                      /* 148 */
  | PLUS_EQ_                                                     /* 149 */
  | MINUS_EQ_                                                    /* 150 */
  | SHFL_EQ_                                                     /* 151 */
  | SHFR_EQ_                                                     /* 152 */
  | AND_EQ_                                                      /* 153 */
  | XOR_EQ_                                                      /* 154 */
  | OR_EQ_                                                       /* 155 */
  | LOGOR_                                                       /* 156 */
  | LOGAND_                                                      /* 157 */
  | EQ_                                                          /* 158 */
  | NOTEQ_                                                       /* 159 */
  | LTEQ_                                                        /* 160 */
  | GTEQ_                                                        /* 161 */
  | SHFTLFT_                                                     /* 162 */
  | SHFTRT_                                                      /* 163 */
  | INC_                                                         /* 164 */
  | DEC_                                                         /* 165 */
  | POINTS_                                                      /* 166 */
  | ETC_                                                         /* 167 */
  | DBLDOT_                                                      /* 168 */
  | '@'                                                          /* 169 */
  | ANGLE_BRK_                                                   /* 170 */
  | DBLSTAR_                                                     /* 171 */
  | TILDA_EQ_                                                    /* 172 */
  | COLON_EQ_                                                    /* 173 */
  | ARROW_                                                       /* 174 */
  ;
