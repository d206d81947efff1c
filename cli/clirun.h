#pragma once

#include "camerarecorder.h"

// The whole of a varnel-cli run: reads the command line and does what it asks. `openCamera`
// opens the camera for --camera. Returns the exit status.
int runCli(int argc, char* argv[], const CameraOpener& openCamera);
