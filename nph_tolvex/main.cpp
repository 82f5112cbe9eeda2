// nph-tolvex1: the search program (see run/program_entry.h).
#include "nph_tolvex/run/program_entry.h"

int main(int argc, char** argv) { return vendrax::runSearchProgram(argc, argv); }
