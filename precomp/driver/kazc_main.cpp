/*
** kazc: the embedded-SQL precompiler.
*/
#include "kz_driver.h"

int main(int argc, char **argv) {
  return kazc_main(argc, argv);
}
