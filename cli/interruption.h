#pragma once

// Ctrl-C and SIGTERM, caught: the run asks wasInterrupted() and ends in its own way.
void catchInterruptions();
bool wasInterrupted();
