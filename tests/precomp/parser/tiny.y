/*
** A small grammar for the parse engine's tests, in two sub-grammars: tya
** (declarations and labels) and tyb (a block of words that runs until a
** token its sub-grammar does not take). Built through bison and grammar_pack
** like the precompiler's grammars.
*/
%token ';' ':' '='
%token TYPE_ 300
%token LABEL_ 301
%token ID 302
%token BEGIN_ 303
%expect 0
%%
prog
  : prog item                     /* 2 */
  | %empty                        /* 3 */
  ;
item
  : TYPE_ decl ';'                /* 4 */
  | LABEL_ ':' ID ';'             /* 5 */
  | block                         /* 6 */
  ;
decl
  : ID '=' ID                     /* 7 */
  ;
block
  : BEGIN_ words                  /* 8 */
  ;
words
  : words ID                      /* 9 */
  | %empty                        /* 10 */
  ;
