#pragma once

// The one usage text: every command, option and exit status (the statuses from source/ExitStatus.h). In a
// file of its own, below every command, so that a command's --help does not call back into the dispatch.
const char* UsageText();
