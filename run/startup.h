// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The start-up every entry point runs before its own steps (the window program, the
// command line, the tools that drive them): what the program needs of the process, then
// the extension lists, then the computer's time zone rules.
void InitializeProgram();
