// The update tool.
#pragma once

// The tool's main: parses the options, runs the update and returns the exit code.
int UpdateMain(int argc, char** argv);
