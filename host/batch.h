// A batch: many inputs rendered into one folder, each in a process of its
// own, with one summary line per file and a total.
#pragma once

#include "host/jobs.h"

#include <string>
#include <vector>

// Where a batch writes `input`: DIR/NAME, with `type` as its extension
// when one is given.
std::string batchOutput(const std::string& outdir, const std::string& input, const std::string& type);

// Renders each input into `outdir` in a child process of its own, at most
// `jobs` at once, and prints the children's lines in the inputs' order.
// The plug-in is one module per process, as in a player, so renders run
// side by side as processes, not threads.
int renderBatch(const std::vector<std::string>& inputs, const std::string& outdir, const RenderOptions& o, int jobs);
