/*
** kazc: the embedded-SQL precompiler.
*/
#include "kz_driver.h"
#include "product_version.h"

int main(int argc, char **argv) {
  /* --version is no input file name either. */
  if (ProductVersionAsked(argc, argv, "kazc")) return 0;
  /* Catalogues and headers without a home: from the installation. */
  kazc_UseOwnPlaces();
  return kazc_main(argc, argv);
}
