#pragma once

#include "clioptions.h"

// varnel-cli join PIECE... -o OUT: checks that the pieces --part made are the parts of one strip,
// each once, and writes that strip (and its band table with --times). Returns the exit status:
// 0 written, 1 refused or failed, 130 interrupted.
int runJoinCommand(const CliOptions& options);
