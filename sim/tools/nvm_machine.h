// The image tool's view of whole machines and of every family's model: a machine's NVM as its models
// see it (the files a run reads and writes, or the image a model makes when there is none yet), and the
// new image of any model with the keys a description would give it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hwasim::tools {

// Prints the NVM of every function of the machine (a folder holding machine.toml, or a description):
// for each store its file and what it holds, in the model's words. The machine is loaded from a copy, so
// nothing of it changes. 0, or 2 with "<tool>: <what is wrong>" on standard error.
int ShowMachineNvm(const std::string& tool, const std::string& path);

// The NVM image (the function's "nvm" store) a new board of `model` starts with, the model's keys given
// as TOML lines ("chip = \"t104\""). False with `*error` when the model or a key is refused.
bool MakeModelImage(const std::string& model, const std::vector<std::string>& keys,
                    std::vector<std::uint8_t>* image, std::string* error);

} // namespace hwasim::tools
