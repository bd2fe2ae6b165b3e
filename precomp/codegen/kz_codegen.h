/*
** Code generation: the second half of a precompile run. Walks the main tree
** that pass 2 built, copies the source with every embedded statement
** commented out, and writes the generated C file.
*/
#ifndef KZ_CODEGEN_H
#define KZ_CODEGEN_H

#include <cstdint>
#include <string>
#include <vector>

#include "kz_pass2.h"
#include "kz_run_context.h"

/* Result of generate_unit. */
enum class CodegenResult : int { Ok = 0, Failed = 1 };

/*
** Generates the C file of the unit: output name, consistency of the options,
** prologue, source copy with statement blocks, header, cud array, and the
** file written whole into a temporary file in the output's directory and
** renamed into place. sqlca is non-zero when the source includes the SQL
** communications area. Returns Ok, or Failed with the diagnostics queued
** (error_number, when given, receives the unit's error number).
*/
CodegenResult generate_unit(DriverContext *driver, const MainTreeResult *tree, int sqlca,
                            int32_t *error_number);

/* The output file name of the run (option 24, else the input's name with the
** extension of the code style). */
std::string output_file_name(OptionSet *options);

/* name without its extension; a name whose only '.' is its first character
** keeps it. */
std::string strip_extension(const std::string &name);

/* The compile step's code-generation phase: generate_unit and the exit
** status; non-zero when the unit failed. */
int codegen_run(DriverContext *driver, const MainTreeResult *tree);

#endif /* KZ_CODEGEN_H */
