#pragma once

#include "clioptions.h"

// varnel-cli --recover: lists the recordings in the recovery folder that no running Varnel is
// writing, or writes each to the output (its {name}: the recording's file name without its
// extension) and removes it once written. Returns the exit status.
int runRecoverCommand(const CliOptions& options);
